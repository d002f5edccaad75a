#!/usr/bin/env python3
"""End-to-end comparison of hkconv with iconv(1) and uconv(1) on large files.

Usage: bench/e2e.py BUILD_DIR [--mib N] [--runs N] [--work DIR]

Writes a generated file of about N MiB of UTF-8 (the benchmark's CJK mix:
mostly Traditional Chinese, some ASCII) and its Big5-HKSCS encoding with
`hk_bench --write-text`, the same text with one character in 10,000 that
Big5-HKSCS-2008 lacks, and as much Simplified-Chinese text with 8% of its
characters lacking (bench/e2e_inputs.py), then times whole processes, each
reading a file and writing its output file: UTF-8 to Big5-HKSCS, and
Big5-HKSCS to UTF-8. The
commands run in turn (the order rotated each round) after one warm-up round;
the table gives each command's median wall time, its median CPU time (user
and system) and its largest peak resident set, and the ratios are the medians
of the per-round ratios of wall times, so that a drift of the machine's speed
cancels. Peak memory of hkconv is also taken on a tenth of the file, to show
that it does not grow with the input.

Transliteration needs the library at its fixed path. When it is not installed
and this runs as root, the script runs itself again in a private mount
namespace (unshare -m) with the build's library laid over that path, so that
nothing outside the run sees it.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

import e2e_inputs


TIME = "/usr/bin/time"  # GNU time (Debian package time)


def run(cmd, report):
    """Runs cmd; returns (exit status, wall seconds, cpu seconds, peak KiB, stderr).

    GNU time starts the command and writes its CPU time and peak resident set
    to the file `report`: a child forked from this Python process would count
    Python's own pages."""
    t0 = time.perf_counter()
    p = subprocess.run([TIME, "-o", report, "-f", "%U %S %M"] + cmd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - t0
    with open(report) as f:
        last = f.read().split("\n")
    fields = [ln for ln in last if ln and ln[0].isdigit()][-1].split()
    user, system, peak = float(fields[0]), float(fields[1]), int(fields[2])
    return p.returncode, wall, user + system, peak, p.stderr.decode(errors="replace").strip()


def measure(commands, runs, report):
    """commands: list of (label, argv). Returns {label: dict} with the samples."""
    res = {label: dict(wall=[], cpu=[], rss=[], status=None, err="") for label, _ in commands}
    for r in range(runs + 1):
        order = commands[r % len(commands):] + commands[:r % len(commands)]
        for label, cmd in order:
            status, wall, cpu, rss, err = run(cmd, report)
            e = res[label]
            if status != 0:
                e["status"], e["err"] = status, err.splitlines()[-1] if err else ""
            if r == 0:  # warm-up
                continue
            e["wall"].append(wall)
            e["cpu"].append(cpu)
            e["rss"].append(rss)
    return res


def ratio(res, peer, ours):
    """Median over the rounds of peer wall time / our wall time."""
    return statistics.median(p / o for p, o in zip(res[peer]["wall"], res[ours]["wall"]))


def same_bytes(a, b):
    if not (os.path.exists(a) and os.path.exists(b)):
        return "missing"
    if os.path.getsize(a) != os.path.getsize(b):
        return "differs (%d vs %d bytes)" % (os.path.getsize(a), os.path.getsize(b))
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return "differs"
            if not x:
                return "same bytes"


def translit_path(hkconv):
    """Where the module looks for the transliteration library, and whether it is there."""
    out = subprocess.run([hkconv, "-l"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    m = re.search(r"^transliteration library: (/\S+) \((.*)\)$", out, re.M)
    return (m.group(1), m.group(2) == "installed") if m else (None, False)


def lay_over(path, lib, work):
    """In this (private) mount namespace: `lib` at `path`, through an overlay
    on the deepest directory of `path` that exists."""
    top = os.path.dirname(path)
    while not os.path.isdir(top):
        top = os.path.dirname(top)
    upper, scratch = os.path.join(work, "overlay", "upper"), os.path.join(work, "overlay", "work")
    shutil.rmtree(os.path.join(work, "overlay"), ignore_errors=True)
    dest = os.path.join(upper, os.path.relpath(path, top))
    os.makedirs(os.path.dirname(dest))
    os.makedirs(scratch)
    shutil.copy(lib, dest)
    subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                    "lowerdir=%s,upperdir=%s,workdir=%s" % (top, upper, scratch), top], check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--mib", type=int, default=100)
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--work")
    ap.add_argument("--laid-over", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    work = os.path.abspath(a.work or os.path.join(build, "e2e"))
    os.makedirs(work, exist_ok=True)
    report = os.path.join(work, "time.out")
    hkconv = os.path.join(build, "bin", "hkconv")
    lib_path, installed = translit_path(hkconv)
    built_lib = os.path.join(build, "lib", "glyphfold", "glyphfold.so.1")
    if a.laid_over:
        lay_over(lib_path, built_lib, work)
        lib_path, installed = translit_path(hkconv)
    elif lib_path and not installed and os.path.exists(built_lib) and os.geteuid() == 0 and shutil.which("unshare"):
        os.execvp("unshare", ["unshare", "-m", sys.executable] + sys.argv + ["--laid-over"])
    utf8, big5 = os.path.join(work, "text.utf8"), os.path.join(work, "text.big5")
    nbsp, zh_cn = os.path.join(work, "text-nbsp.utf8"), os.path.join(work, "zh_CN.utf8")
    stamp = os.path.join(work, "text.mib")
    if not (os.path.exists(stamp) and open(stamp).read() == str(a.mib) and os.path.exists(nbsp) and
            os.path.exists(zh_cn)):
        out = subprocess.run([os.path.join(build, "bench", "hk_bench"), "--write-text", work, str(a.mib)], check=True,
                             stdout=subprocess.PIPE).stdout.decode()
        sys.stderr.write(out)
        m = re.search(r"(\d+) bytes, (\d+) characters", out)
        turned = e2e_inputs.with_nbsp(utf8, nbsp, int(m.group(1)) / int(m.group(2)))
        sys.stderr.write("%s: %d spaces turned into U+00A0\n" % (nbsp, turned))
        here = os.path.dirname(os.path.abspath(__file__))
        fixture = os.path.join(here, "..", "tests", "glyphfold", "corpus", "zh_CN.txt")
        chars, lacking = e2e_inputs.simplified(hkconv, fixture, zh_cn, a.mib << 20)
        sys.stderr.write("%s: %d characters, %d (%.1f%%) lacking\n" % (zh_cn, chars, lacking, 100.0 * lacking / chars))
        with open(stamp, "w") as f:
            f.write(str(a.mib))
    # A tenth of the file, cut at a line end, for the memory figure.
    small = os.path.join(work, "text-tenth.utf8")
    with open(utf8, "rb") as f:
        head = f.read(os.path.getsize(utf8) // 10)
    with open(small, "wb") as f:
        f.write(head[: head.rfind(b"\n") + 1])

    def out(name):
        return os.path.join(work, name)

    # (title, commands, targets as (peer, ours, want), outputs to compare)
    groups = [
        ("UTF-8 -> Big5", [
            ("hkconv -f UTF-8", [hkconv, "-f", "UTF-8", utf8, "-o", out("hkconv.big5")]),
            ("iconv -c -f UTF-8 -t BIG5-HKSCS", ["iconv", "-c", "-f", "UTF-8", "-t", "BIG5-HKSCS", utf8, "-o",
                                                 out("iconv.big5")]),
            ("uconv -f UTF-8 -t big5-hkscs", ["uconv", "-f", "UTF-8", "-t", "big5-hkscs", utf8, "-o",
                                              out("uconv.big5")]),
        ], [(1, 0, 4.0), (2, 0, 3.0)], ("hkconv.big5", "iconv.big5", "uconv.big5")),
        ("UTF-8 -> Big5, 1 in 10,000 lacking", [
            ("hkconv -f UTF-8 (1 in 10,000)", [hkconv, "-f", "UTF-8", nbsp, "-o", out("hkconv-nbsp.big5")]),
            ("hkconv -f UTF-8 (clean text)", [hkconv, "-f", "UTF-8", utf8, "-o", out("hkconv.big5")]),
            ("iconv -c -f UTF-8 -t BIG5-HKSCS", ["iconv", "-c", "-f", "UTF-8", "-t", "BIG5-HKSCS", nbsp, "-o",
                                                 out("iconv-nbsp.big5")]),
            ("uconv -c -f UTF-8 -t big5-hkscs", ["uconv", "-c", "-f", "UTF-8", "-t", "big5-hkscs", nbsp, "-o",
                                                 out("uconv-nbsp.big5")]),
        ], [(1, 0, 0.95), (2, 0, 4.5), (3, 0, 3.5)], None),
        ("Simplified Chinese, 8% lacking", [
            ("hkconv -f UTF-8", [hkconv, "-f", "UTF-8", zh_cn, "-o", out("hkconv-zh.big5")]),
            ("iconv -c -f UTF-8 -t BIG5-HKSCS", ["iconv", "-c", "-f", "UTF-8", "-t", "BIG5-HKSCS", zh_cn, "-o",
                                                 out("iconv-zh.big5")]),
            ("hkconv -f UTF-8 --unmappable=transliterate", [hkconv, "-f", "UTF-8", "--unmappable=transliterate", zh_cn,
                                                            "-o", out("hkconv-zh-translit.big5")]),
            ("iconv -f UTF-8 -t BIG5-HKSCS//TRANSLIT", ["iconv", "-f", "UTF-8", "-t", "BIG5-HKSCS//TRANSLIT", zh_cn,
                                                        "-o", out("iconv-zh-translit.big5")]),
        ], [(1, 0, 3.0), (3, 2, 2.5)], None),
        ("Big5 -> UTF-8", [
            ("hkconv -f BIG5-HKSCS2008 -t UTF-8", [hkconv, "-f", "BIG5-HKSCS2008", "-t", "UTF-8", big5, "-o",
                                                   out("hkconv.utf8")]),
            ("iconv -f BIG5-HKSCS -t UTF-8", ["iconv", "-f", "BIG5-HKSCS", "-t", "UTF-8", big5, "-o",
                                              out("iconv.utf8")]),
            ("uconv -f big5-hkscs -t UTF-8", ["uconv", "-f", "big5-hkscs", "-t", "UTF-8", big5, "-o",
                                              out("uconv.utf8")]),
        ], [(1, 0, 3.5), (2, 0, 3.0)], ("hkconv.utf8", "iconv.utf8", "uconv.utf8")),
    ]
    print("End to end: %s (%d bytes UTF-8), %s (%d bytes), %s (%d bytes), %s (%d bytes); %d runs after a warm-up; "
          "CPU: %d online; transliteration library %s%s" %
          (utf8, os.path.getsize(utf8), big5, os.path.getsize(big5), nbsp, os.path.getsize(nbsp), zh_cn,
           os.path.getsize(zh_cn), a.runs, os.cpu_count(), lib_path, (" (the build's, laid over it for this run)"
                                                                      if a.laid_over else
                                                                      "" if installed else " (not installed)")))
    print()
    print("| conversion | command | wall s | cpu s | peak MiB | x |")
    print("|---|---|---:|---:|---:|---:|")
    targets = []
    for title, cmds, wants, check in groups:
        res = measure(cmds, a.runs, report)
        for i, (label, _) in enumerate(cmds):
            e = res[label]
            if e["status"] is not None:
                print("| %s | %s | failed (exit %d: %s) | | | |" % (title if i == 0 else "", label, e["status"], e["err"]))
                continue
            print("| %s | %s | %.3f | %.3f | %.1f | |" %
                  (title if i == 0 else "", label, statistics.median(e["wall"]), statistics.median(e["cpu"]),
                   max(e["rss"]) / 1024))
        for peer, ours, want in wants:
            po, oo = cmds[peer][0], cmds[ours][0]
            what = "%s: %s x %s" % (title, oo, po)
            ok = res[po]["status"] is None and res[oo]["status"] is None
            value = ratio(res, po, oo) if ok else None
            targets.append((what, value, want))
            if ok:
                print("|  | %s over %s | | | | %.2fx |" % (po, oo, value))
        if check and res[cmds[0][0]]["status"] is None:
            print("|  | hkconv output against iconv's: %s, against uconv's: %s | | | | |" %
                  (same_bytes(out(check[0]), out(check[1])), same_bytes(out(check[0]), out(check[2]))))
            if title == "UTF-8 -> Big5":
                full = max(res[cmds[0][0]]["rss"])
                _, _, _, tenth, _ = run([hkconv, "-f", "UTF-8", small, "-o", out("hkconv-tenth.big5")], report)
                targets.append(("%s: hkconv peak memory, whole file over a tenth" % title, full / tenth, -1.25))
                print("|  | hkconv peak on a tenth of the file: %.1f MiB | | | | |" % (tenth / 1024))
    print()
    print("targets (end to end, same run):")
    missed = 0
    for what, value, want in targets:
        at_most = want < 0
        want = abs(want)
        if value is None:
            print("%-4s %-90s not measured" % ("MISS", what))
            missed += 1
            continue
        good = value <= want if at_most else value >= want
        missed += not good
        print("%-4s %-90s %.2f (%s %.2f)" % ("met" if good else "MISS", what, value, "<=" if at_most else ">=", want))
    print("%d end-to-end target(s) missed" % missed)


if __name__ == "__main__":
    main()
