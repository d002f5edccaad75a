"""Archives at scale: hkconv on every core of one large file, hkconv -r on a
tree, Dask workers on many files, and what the codec's start-up hook costs
a Python program that never uses it.

The text is real: Debian's Traditional Chinese documentation and message
catalogues (tests/glyphfold/corpus, zh_TW), repeated to the size asked for.
Everything is read from and written to tmpfs (/dev/shm), so the runs are
CPU-bound; each time is the best of three runs. On a machine with fewer than
four processors the rows that need four are not measured, and the table says
so.

Usage: python3 bench/scale.py BUILD [--size-mb 1024] [--tree-files 10000]
"""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
CORPUS = [ROOT / "tests" / "glyphfold" / "corpus" / n for n in ("zh_TW-doc.txt", "zh_TW-zh_HK-msg.txt")]
MiB = 1 << 20


def cores():
    return len(os.sched_getaffinity(0))


def best(cmd, runs=3, stdout=None, env=None, shell=False, fresh=None):
    """The shortest wall time of `runs` runs of cmd, in seconds. `fresh`: a
    file removed before each run (untimed), so that no run pays for freeing
    the last one's output."""
    times = []
    for _ in range(runs):
        for f in (fresh, stdout):
            if f and os.path.exists(f):
                os.unlink(f)
        out = open(stdout, "wb") if stdout else subprocess.DEVNULL
        t = time.perf_counter()
        subprocess.run(cmd, stdout=out, check=True, env=env, shell=shell)
        times.append(time.perf_counter() - t)
        if stdout:
            out.close()
    return min(times)


def peak_kib(cmd):
    """Peak resident memory of cmd (GNU time), KiB."""
    r = subprocess.run(["/usr/bin/time", "-f", "%M", *cmd], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       check=True)
    return int(r.stderr.decode().split()[-1])


def make_text(path, size):
    """Real text repeated to `size` bytes, cut at a line's end."""
    unit = b"".join(p.read_bytes() for p in CORPUS)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            piece = unit[:left]
            if len(piece) < len(unit):
                piece = piece[:piece.rfind(b"\n") + 1] or piece
            f.write(piece)
            left -= len(piece)
            if len(piece) < len(unit):
                break


def split_lines(data, count):
    """data cut into `count` pieces at line ends, about equal."""
    pieces, at, step = [], 0, len(data) // count
    for i in range(count):
        end = len(data) if i == count - 1 else data.find(b"\n", at + step) + 1 or len(data)
        pieces.append(data[at:end])
        at = end
    return pieces


def row(label, values, target=""):
    print("%-34s%12s%12s   %s" % (label, *values, target))


def one_file(hkconv, work, size):
    n = cores()
    utf8, big5 = work / "text.utf8", work / "text.big5"
    make_text(utf8, size)
    subprocess.run([hkconv, "-s", "-f", "UTF-8", str(utf8), "-o", str(big5)], check=True)
    out = str(work / "out")
    runs = {"encode": ["-f", "UTF-8", str(utf8)], "decode": ["-f", "BIG5-HKSCS2008", "-t", "UTF-8", str(big5)]}
    t = {k: {} for k in runs}
    for k, args in runs.items():
        src = args[-1]
        t[k]["cat"] = best(["cat", src], stdout=out)
        for j in ("1", "4", str(n)):
            t[k][j] = best([hkconv, "-s", "-j", j, *args, "-o", out], fresh=out) if int(j) <= n or j == "1" else None
        for j in ("1", "4"):  # the conversion alone, its output discarded
            t[k]["null" + j] = best([hkconv, "-s", "-j", j, *args, "-o", "/dev/null"]) if int(j) <= n else None
        t[k]["mem"] = peak_kib([hkconv, "-s", "-j", "8", *args, "-o", out]) if shutil.which("/usr/bin/time") else None
    os.unlink(out)
    print("One file: %d MiB of real text (UTF-8; %d MiB as Big5-HKSCS-2008), %d processors, best of 3"
          % (size // MiB, big5.stat().st_size // MiB, n))
    row("", ("encode", "decode"))
    row("cat FILE > OUT", ["%.3f s" % t[k]["cat"] for k in runs])
    row("hkconv -j 1", ["%.3f s" % t[k]["1"] for k in runs])
    if n >= 4:
        row("hkconv -j 4", ["%.3f s" % t[k]["4"] for k in runs])
    row("hkconv (default: -j %d)" % n, ["%.3f s" % t[k][str(n)] for k in runs])
    row("  default / cat", ["%.2f" % (t[k][str(n)] / t[k]["cat"]) for k in runs], "target <= 1.3")
    if n >= 4:
        row("  -j 4 speed-up over -j 1", ["%.2f" % (t[k]["1"] / t[k]["4"]) for k in runs], "target >= 3.5")
        row("hkconv -j 1 -o /dev/null", ["%.3f s" % t[k]["null1"] for k in runs])
        row("hkconv -j 4 -o /dev/null", ["%.3f s" % t[k]["null4"] for k in runs])
        row("  -j 4 speed-up, output discarded", ["%.2f" % (t[k]["null1"] / t[k]["null4"]) for k in runs])
    else:
        print("  -j 4 speed-up over -j 1: not measured (%d processors; it needs 4)" % n)
    if t["encode"]["mem"]:
        row("  peak memory, -j 8", ["%.1f MiB" % (t[k]["mem"] / 1024) for k in runs], "target < 64 MiB")
    return utf8


def tree(hkconv, work, utf8, files, total):
    n = cores()
    data = open(utf8, "rb").read(total)
    data = data[:data.rfind(b"\n") + 1]
    src, cat = work / "tree", work / "tree.cat"
    per_dir = 100
    for i, piece in enumerate(split_lines(data, files)):
        d = src / ("d%03d" % (i // per_dir))
        if i % per_dir == 0:
            d.mkdir(parents=True)
        (d / ("f%05d.txt" % i)).write_bytes(piece)
    cat.write_bytes(data)
    loop_out, tree_out = work / "loop", work / "tree-out"
    for d in src.iterdir():
        (loop_out / d.name).mkdir(parents=True, exist_ok=True)
    # What one does without -r: hkconv once a file.
    loop = ('cd %s && for f in */*; do %s -s -f UTF-8 "$f" -o %s/"$f"; done' % (src, hkconv, loop_out))
    t_loop = best(loop, runs=1, shell=True)
    t_tree = best([hkconv, "-s", "-f", "UTF-8", "-r", str(src), "--output-dir", str(tree_out)])
    t_cat = best([hkconv, "-s", "-f", "UTF-8", str(cat), "-o", str(work / "cat.out")])
    print()
    print("A tree: %d files, %d MiB in all (%d directories), %d processors" % (files, len(data) // MiB,
                                                                              (files + per_dir - 1) // per_dir, n))
    row("shell loop, hkconv a file", ("%.3f s" % t_loop, ""), "(one run)")
    row("hkconv -r (default -j)", ("%.3f s" % t_tree, ""))
    row("hkconv on the concatenation", ("%.3f s" % t_cat, ""))
    row("  loop / -r", ("%.2f" % (t_loop / t_tree), ""), "target >= 4" + ("" if n >= 4 else " (needs 4 processors)"))
    row("  -r / concatenation", ("%.2f" % (t_tree / t_cat), ""), "target <= 1.5")
    for p in (src, loop_out, tree_out):
        shutil.rmtree(p)
    os.unlink(cat)
    os.unlink(work / "cat.out")


def dask_files(build, hkconv, work, utf8, count):
    try:
        import distributed  # noqa: F401
    except ImportError:
        print("\nDask: not measured (python3-distributed is not installed)")
        return
    n = cores()
    sys.path.insert(0, str(build / "python"))
    os.environ["PYTHONPATH"] = str(build / "python")  # for the workers
    from hkscs2008 import cluster
    data = utf8.read_bytes()
    src = work / "dask-src"
    src.mkdir()
    for i, piece in enumerate(split_lines(data, count)):
        (src / ("%02d.txt" % i)).write_bytes(piece)
    t = {}
    for w in (1, 4):
        if w > n:
            continue
        with distributed.LocalCluster(n_workers=w, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as lc, distributed.Client(lc) as client:
            runs = []
            for _ in range(3):
                dst = work / "dask-out"
                start = time.perf_counter()
                reports = cluster.convert([str(src)], str(dst), client=client, options=["-f", "UTF-8", "-s"],
                                          hkconv=hkconv)
                runs.append(time.perf_counter() - start)
                assert cluster.worst_status(reports) == 0
                shutil.rmtree(dst)
            t[w] = min(runs)
    shutil.rmtree(src)
    print()
    print("Dask: %d files, %d MiB in all, local worker processes (one thread each), best of 3" % (count,
                                                                                              len(data) // MiB))
    row("1 worker", ("%.3f s" % t[1], ""))
    if 4 in t:
        row("4 workers", ("%.3f s" % t[4], ""))
        row("  speed-up", ("%.2f" % (t[1] / t[4]), ""), "target >= 3")
    else:
        print("  4 workers: not measured (%d processors; it needs 4)" % n)


def startup(build, work):
    """python3 -c pass with the start-up hook installed and without."""
    prefix = work / "py"
    r = subprocess.run(["cmake", "--install", str(build), "--component", "python", "--prefix", str(prefix)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pth = list(prefix.rglob("hkscs2008.pth"))
    if r.returncode != 0 or not pth:
        print("\nStart-up: not measured (the Python codec is not built)")
        return
    import sysconfig
    # Two user site directories with the package, one with hkscs2008.pth:
    # the difference is the hook's alone, not a site directory's.
    bases = {}
    for k in ("with", "without"):
        user = work / ("user-" + k)
        site = pathlib.Path(sysconfig.get_path("purelib", "posix_user", {"userbase": str(user)}))
        site.mkdir(parents=True)
        (site / "hkscs2008").symlink_to(pth[0].parent / "hkscs2008")
        if k == "with":
            (site / "hkscs2008.pth").symlink_to(pth[0])
        bases[k] = str(user)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH",)}
    py = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    times = {"with": [], "without": []}
    for _ in range(7):  # interleaved, so that drift hits both
        for k, base in bases.items():
            t = time.perf_counter()
            for _ in range(20):
                subprocess.run([py, "-c", "pass"], env=dict(env, PYTHONUSERBASE=base), check=True)
            times[k].append((time.perf_counter() - t) / 20)
    w, wo = statistics.median(times["with"]), statistics.median(times["without"])
    print()
    print("Python start-up, python3 -c pass (median of 7 rounds of 20)")
    row("without hkscs2008.pth", ("%.2f ms" % (wo * 1000), ""))
    row("with hkscs2008.pth", ("%.2f ms" % (w * 1000), ""))
    row("  difference", ("%+.2f ms" % ((w - wo) * 1000), ""),
        "(spread of the rounds: %.2f ms)" % ((max(times["without"]) - min(times["without"])) * 1000))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--size-mb", type=int, default=1024)
    ap.add_argument("--tree-files", type=int, default=10000)
    ap.add_argument("--tree-mb", type=int, default=100)
    ap.add_argument("--dask-files", type=int, default=64)
    a = ap.parse_args()
    build = pathlib.Path(a.build).resolve()
    hkconv = str(build / "bin" / "hkconv")
    base = pathlib.Path("/dev/shm") if os.path.isdir("/dev/shm") else pathlib.Path("/tmp")
    work = base / ("hk-scale-%d" % os.getpid())
    work.mkdir()
    try:
        utf8 = one_file(hkconv, work, a.size_mb * MiB)
        tree(hkconv, work, utf8, a.tree_files, a.tree_mb * MiB)
        dask_files(build, hkconv, work, utf8, a.dask_files)
        startup(build, work)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
