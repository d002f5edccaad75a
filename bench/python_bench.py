#!/usr/bin/env python3
"""The Python codec big5-hkscs-2008 against Python's big5hkscs and hkconv.

Usage: /usr/bin/python3 bench/python_bench.py BUILD_DIR [--mib N] [--runs N] [--work DIR] [--no-memory]

BUILD_DIR is a Release build with hk_python, hkconv and hk_bench (bench/run.sh
makes build-release). hk_bench --write-text writes about N MiB of UTF-8 (the
benchmarks' CJK mix, mostly Traditional Chinese) and its Big5-HKSCS-2008
encoding; then, each the minimum of --runs runs on the same machine:

  encode / decode   the whole text in one call: big5-hkscs-2008, big5hkscs
                    (errors='replace': it lacks some of the characters), and
                    the hkconv process converting the file into a file
  16 characters     str.encode of 200,000 strings of 16 characters, one call each
  1 in 20 lacking   the text with every 20th character replaced by one without a
                    code (U+20AC), errors='replace', against the clean text
  open() memory     peak resident set of a process reading a ~1 GB file with
                    open(encoding='big5-hkscs-2008') line by line, against one
                    reading a tenth of it (--no-memory leaves it out)
"""
import argparse
import os
import subprocess
import sys
import time


def pair(ours, theirs, runs):
    """Minimum times of two functions run in turn, so that a change in the
    machine's load falls on both."""
    a, b = [], []
    for _ in range(runs):
        for fn, times in ((ours, a), (theirs, b)):
            t0 = time.perf_counter()
            fn()
            times.append(time.perf_counter() - t0)
    return min(a), min(b)


def process(cmd):
    return lambda: subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


# The peak from /proc (VmHWM starts again at exec; ru_maxrss would keep the
# forking parent's).
READER = r"""
import sys
sys.path.insert(0, sys.argv[1])
import hkscs2008
n = 0
with open(sys.argv[2], encoding="big5-hkscs-2008") as f:
    for line in f:
        n += len(line)
peak = [l for l in open("/proc/self/status") if l.startswith("VmHWM:")][0].split()[1]
print(n, peak)
"""


def peak_reading(pydir, path):
    out = subprocess.run([sys.executable, "-c", READER, pydir, path], check=True, stdout=subprocess.PIPE).stdout
    chars, kib = out.split()
    return int(chars), int(kib)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--mib", type=int, default=100)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default="/tmp/hk-python-bench")
    ap.add_argument("--no-memory", action="store_true")
    a = ap.parse_args()
    pydir = os.path.join(a.build, "python")
    sys.path.insert(0, pydir)
    import hkscs2008  # noqa: F401
    codec = "big5-hkscs-2008"
    os.makedirs(a.work, exist_ok=True)
    subprocess.run([os.path.join(a.build, "bench", "hk_bench"), "--write-text", a.work, str(a.mib)], check=True,
                   stdout=subprocess.DEVNULL)
    utf8, big5 = os.path.join(a.work, "text.utf8"), os.path.join(a.work, "text.big5")
    with open(utf8, encoding="utf-8") as f:
        text = f.read()
    with open(big5, "rb") as f:
        data = f.read()
    assert text.encode(codec) == data
    hkconv = os.path.join(a.build, "bin", "hkconv")
    out = os.path.join(a.work, "out")
    mb = len(text.encode("utf-8")) / 1e6
    rows = []

    def row(what, ours, theirs, their_name):
        rows.append((what,) + pair(ours, theirs, a.runs) + (their_name,))

    enc, dec = (lambda: text.encode(codec)), (lambda: data.decode(codec))
    row("encode %.0f MB" % mb, enc, lambda: text.encode("big5hkscs", "replace"), "big5hkscs")
    row("encode %.0f MB" % mb, enc, process([hkconv, "-s", "-f", "UTF-8", utf8, "-o", out]), "hkconv")
    row("decode %.0f MB" % mb, dec, lambda: data.decode("big5hkscs", "replace"), "big5hkscs")
    row("decode %.0f MB" % mb, dec, process([hkconv, "-s", "-f", "BIG5-HKSCS2008", "-t", "UTF-8", big5, "-o", out]),
        "hkconv")

    shorts = [text[i:i + 16] for i in range(0, 16 * 200000, 16)]
    shorts = [s for s in shorts if len(s) == 16]

    def each(name, errors):
        def run():
            for s in shorts:
                s.encode(name, errors)
        return run
    row("16 chars x %d" % len(shorts), each(codec, "strict"), each("big5hkscs", "replace"), "big5hkscs")

    lossy = "".join(text[i:i + 19] + "\u20ac" for i in range(0, len(text), 20))[:len(text)]
    row("1 in 20 lacking, replace", lambda: lossy.encode(codec, "replace"), lambda: text.encode(codec, "replace"),
        "same, clean text")

    print("| what | big5-hkscs-2008 | other | other | speed-up |")
    print("|---|---:|---|---:|---:|")
    for what, ours, theirs, name in rows:
        print("| %s | %.3f s | %s | %.3f s | %.2f |" % (what, ours, name, theirs, theirs / ours))

    if not a.no_memory:
        big = os.path.join(a.work, "big.big5")
        copies = max(1, (1 << 30) // len(data))
        with open(big, "wb") as f:
            for _ in range(copies):
                f.write(data)
        small = os.path.join(a.work, "small.big5")
        with open(small, "wb") as f:
            f.write(data * max(1, copies // 10))
        n_big, kib_big = peak_reading(pydir, big)
        n_small, kib_small = peak_reading(pydir, small)
        print()
        print("| open() reading | size | characters | peak RSS |")
        print("|---|---:|---:|---:|")
        print("| %s | %.0f MB | %d | %.1f MB |" % ("whole file", os.path.getsize(big) / 1e6, n_big, kib_big / 1024))
        print("| %s | %.0f MB | %d | %.1f MB |" % ("a tenth", os.path.getsize(small) / 1e6, n_small, kib_small / 1024))
        os.remove(big)
        os.remove(small)


if __name__ == "__main__":
    main()
