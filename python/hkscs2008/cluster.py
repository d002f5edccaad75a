"""Converting files on a Dask cluster, each file by hkconv on some worker.

``convert(sources, destination)`` converts every regular file under the
given paths into the same relative path under ``destination``, as
``hkconv -r SOURCES --output-dir DESTINATION`` does, with a task a file on
the caller's ``distributed.Client``, one at ``scheduler``, or a
``LocalCluster`` of ``workers`` processes that it starts and shuts down.
Each worker runs hkconv itself, so the bytes, the exit statuses and the
per-file reports are hkconv's: the list returned holds one dict a file with
the fields of ``hkconv --report``, in the walk's order.
"""
import json
import os
import shutil
import stat as s
import subprocess

__all__ = ["convert", "find_hkconv", "walk"]

# hkconv's report fields, for the entries that never reach a worker.
_FIELDS = ("path", "output", "status", "bytes_in", "bytes_out", "characters", "unmappable", "transliterated",
           "illegal", "non_identical", "first_unmappable", "first_unmappable_at", "first_illegal",
           "first_illegal_at", "error", "skipped")


def find_hkconv(hkconv=None):
    """The hkconv to run: the one given, $HKCONV, or hkconv on PATH."""
    found = hkconv or os.environ.get("HKCONV") or shutil.which("hkconv")
    if not found:
        raise FileNotFoundError("hkconv not found (install hkiconv, or pass hkconv= or set HKCONV)")
    return found


def _entry(path, **fields):
    r = dict.fromkeys(_FIELDS)
    r.update(path=path, status=0, bytes_in=0, bytes_out=0, characters=0, unmappable=0, transliterated=0, illegal=0,
             non_identical=0)
    r.update(fields)
    return r


def walk(sources, destination, follow_symlinks=False):
    """(input, output directory) for each regular file under the sources, and
    the report entries of what is not converted (links, unreadable
    directories), in hkconv -r's order: each root in turn, names in byte
    order, a directory's files before its next name."""
    skip = set()
    try:
        st = os.stat(destination)
        skip.add((st.st_dev, st.st_ino))
    except OSError:
        pass

    def walk_dir(top, out, above):
        try:
            names = sorted(os.listdir(top), key=os.fsencode)
        except OSError as e:
            yield None, _entry(top, status=1, error="cannot read directory %s: %s" % (top, e.strerror))
            return
        for name in names:
            path = os.path.join(top, name)
            try:
                st = os.stat(path) if follow_symlinks else os.lstat(path)
            except OSError as e:
                yield None, _entry(path, status=1, error="cannot open %s: %s" % (path, e.strerror))
                continue
            if s.S_ISLNK(st.st_mode):
                yield None, _entry(path, skipped="symbolic link")
            elif s.S_ISDIR(st.st_mode):
                key = (st.st_dev, st.st_ino)
                if key in skip:
                    continue
                if key in above:
                    yield None, _entry(path, status=1, error="cannot read directory %s: a symbolic link loop" % path)
                    continue
                yield from walk_dir(path, os.path.join(out, name), above | {key})
            elif s.S_ISREG(st.st_mode):
                yield (path, out), None
            else:
                yield None, _entry(path, skipped="not a regular file")

    for root in sources:
        try:
            st = os.stat(root)
        except OSError as e:
            yield None, _entry(root, status=1, error="cannot open %s: %s" % (root, e.strerror))
            continue
        if s.S_ISDIR(st.st_mode):
            yield from walk_dir(root, destination, {(st.st_dev, st.st_ino)})
        elif s.S_ISREG(st.st_mode):
            yield (root, destination), None
        else:
            yield None, _entry(root, skipped="not a regular file")


def convert_file(path, out_dir, hkconv, options):
    """One file on this worker: hkconv -r on it alone, its report line."""
    cmd = [hkconv, "-j1", *options, "-r", path, "--output-dir", out_dir, "--report", "-"]
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = p.stdout.splitlines()
    if len(lines) != 1:  # hkconv refused the options: no report at all
        return _entry(path, status=p.returncode or 2, error=os.fsdecode(p.stderr).strip().replace("hkconv: ", "", 1))
    return json.loads(lines[0])


def convert(sources, destination, *, client=None, scheduler=None, workers=None, options=(), skip_existing=False,
            follow_symlinks=False, hkconv=None):
    """Converts the files under `sources` (paths of files or directories)
    into the same relative paths under `destination` on a Dask cluster.

    `options` are hkconv's conversion options, e.g. ``["-f", "UTF-8",
    "--unmappable=error"]``. Returns the per-file reports (dicts with the
    fields of ``hkconv --report``) in the walk's order; the worst "status"
    is what hkconv -r would exit with.
    """
    import distributed

    if isinstance(sources, (str, bytes, os.PathLike)):
        sources = [sources]
    sources = [os.fspath(s) for s in sources]
    destination = os.fspath(destination)
    hkconv = find_hkconv(hkconv)
    options = list(options)
    if skip_existing:
        options.append("--skip-existing")
    if follow_symlinks:
        options.append("--follow-symlinks")
    os.makedirs(destination, exist_ok=True)
    plan = list(walk(sources, destination, follow_symlinks))
    # Two inputs for one output: the first wins, as in hkconv -r.
    seen = set()
    for i, (job, _) in enumerate(plan):
        if job:
            out = os.path.join(job[1], os.path.basename(job[0]))
            if out in seen:
                plan[i] = (None, _entry(job[0], status=1, error="%s: %s is the output of an earlier input" % (job[0], out)))
            seen.add(out)

    own = []
    if client is None:
        if scheduler:
            client = distributed.Client(scheduler)
        else:
            cluster = distributed.LocalCluster(n_workers=workers or os.cpu_count(), threads_per_worker=1,
                                               processes=True, dashboard_address=None)
            own.append(cluster)
            client = distributed.Client(cluster)
        own.insert(0, client)
    try:
        jobs = [job for job, _ in plan if job]
        futures = client.map(convert_file, [j[0] for j in jobs], [j[1] for j in jobs], hkconv=hkconv, options=options,
                             pure=False)
        done = iter(client.gather(futures))
        return [next(done) if job else entry for job, entry in plan]
    finally:
        for c in own:
            c.close()


def worst_status(reports):
    return max((r["status"] for r in reports), default=0)


def write_report(reports, path):
    """The reports as hkconv writes them: JSON Lines, UTF-8, names that are
    no UTF-8 as their \\udcXX escapes."""
    with open(path, "wb") as f:
        for r in reports:
            f.write(json.dumps(r, ensure_ascii=False, separators=(",", ":")).encode("utf-8", "backslashreplace") + b"\n")
