"""python3 -m hkscs2008 convert [--workers N | --scheduler ADDRESS] SRC... DST

Converts every file under the SRC paths into the same relative paths under
DST on a Dask cluster, a file a task, each by hkconv (see
hkscs2008.cluster): the same bytes, statuses and report lines as
``hkconv -r SRC... --output-dir DST``. Exits with the worst status.
"""
import argparse
import sys

from . import cluster


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m hkscs2008")
    sub = ap.add_subparsers(dest="command", required=True)
    c = sub.add_parser("convert", help="convert files or trees on a Dask cluster")
    where = c.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, help="local worker processes to start (default: the processors)")
    where.add_argument("--scheduler", metavar="ADDRESS", help="an existing cluster's scheduler, e.g. tcp://host:8786")
    c.add_argument("-f", "--from-code", help="input encoding (hkconv -f)")
    c.add_argument("-t", "--to-code", help="output encoding (hkconv -t)")
    c.add_argument("--illegal", help="hkconv's --illegal policy")
    c.add_argument("--unmappable", help="hkconv's --unmappable policy")
    c.add_argument("--skip-existing", action="store_true", help="leave outputs that exist")
    c.add_argument("--follow-symlinks", action="store_true", help="follow symbolic links")
    c.add_argument("--report", metavar="FILE", help="one JSON line per input, as hkconv --report")
    c.add_argument("--hkconv", metavar="PATH", help="the hkconv each worker runs (default: $HKCONV, then PATH)")
    c.add_argument("paths", nargs="+", metavar="SRC... DST")
    a = ap.parse_args(argv)
    if len(a.paths) < 2:
        ap.error("convert needs at least one SRC and a DST")
    options = []
    for flag, value in (("--from-code", a.from_code), ("--to-code", a.to_code), ("--illegal", a.illegal),
                        ("--unmappable", a.unmappable)):
        if value:
            options.append(flag + "=" + value)
    reports = cluster.convert(a.paths[:-1], a.paths[-1], scheduler=a.scheduler, workers=a.workers, options=options,
                              skip_existing=a.skip_existing, follow_symlinks=a.follow_symlinks, hkconv=a.hkconv)
    if a.report:
        cluster.write_report(reports, a.report)
    failed = [r for r in reports if r["status"]]
    for r in failed:
        print("hkconv: %s" % r["error"], file=sys.stderr)
    converted = sum(1 for r in reports if not r["status"] and not r["skipped"])
    print("%d files: %d converted, %d skipped, %d failed" % (len(reports), converted,
          len(reports) - converted - len(failed), len(failed)), file=sys.stderr)
    return cluster.worst_status(reports)


if __name__ == "__main__":
    sys.exit(main())
