#!/usr/bin/env python3
"""The Python codec big5-hkscs-2008 against Python's big5hkscs and hkconv.

Usage: /usr/bin/python3 bench/python_bench.py BUILD_DIR [--mib N] [--runs N] [--work DIR] [--no-memory]
                                             [--only-real]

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
                    reading a tenth of it, and the peak above the input of
                    decoding 300 MB of ASCII in one call, against big5hkscs
                    (--no-memory leaves them out)

Then where Python users meet the codec, on real text, each row the median of
--runs against big5hkscs with its target (big5hkscs's time over ours):

  zh_TW messages    the translations in this machine's zh_TW message catalogues
                    (/usr/share/locale/zh_TW/LC_MESSAGES/*.mo; about half CJK),
                    lines both codecs take, repeated to about 20 MB
  manual pages      the zh_TW manual pages (apt-get install manpages-zh; about
                    three quarters ASCII), the same way
  one call          encode and decode of the whole text
  open() lines      iterating over a file's lines with open(encoding=...)
  open() write      2,000,000 write() calls of one line each
  16 characters     200,000 str.encode / bytes.decode of 16 characters each
  ignore, lossy     errors='ignore' on text where every second character has
                    no code in either codec
"""
import argparse
import glob
import gzip
import os
import struct
import subprocess
import sys
import time


def pair(ours, theirs, runs, pick=min):
    """Times of two functions run in turn, so that a change in the
    machine's load falls on both: the minimum, or `pick` of them."""
    a, b = [], []
    for _ in range(runs):
        for fn, times in ((ours, a), (theirs, b)):
            t0 = time.perf_counter()
            fn()
            times.append(time.perf_counter() - t0)
    return pick(a), pick(b)


def median(times):
    return sorted(times)[len(times) // 2]


def mo_strings(path):
    """The translations (msgstr) of a GNU message catalogue."""
    data = open(path, "rb").read()
    order = "<" if struct.unpack("<I", data[:4])[0] == 0x950412DE else ">"
    n, _, table = struct.unpack(order + "3I", data[8:20])
    out = []
    for i in range(1, n):  # entry 0 is the catalogue's header
        length, at = struct.unpack(order + "2I", data[table + 8 * i:table + 8 * i + 8])
        out.extend(data[at:at + length].split(b"\0"))
    return out


def real_texts():
    """(name, text) of the real texts this machine has: lines that both
    codecs take strictly, repeated to about 20 MB of UTF-8."""
    found = []
    lines = []
    for path in sorted(glob.glob("/usr/share/locale/zh_TW/LC_MESSAGES/*.mo")):
        for raw in mo_strings(path):
            try:
                lines.extend(raw.decode("utf-8").splitlines())
            except UnicodeDecodeError:
                pass
    found.append(("zh_TW messages", lines))
    lines = []
    for path in sorted(glob.glob("/usr/share/man/zh_TW/man*/*.gz")):
        with gzip.open(path, "rb") as f:
            lines.extend(f.read().decode("utf-8", "replace").splitlines())
    found.append(("manual pages", lines))
    out = []
    for name, lines in found:
        kept = []
        for line in lines:
            try:
                line.encode("big5-hkscs-2008")
                line.encode("big5hkscs")
            except UnicodeEncodeError:
                continue
            kept.append(line)
        text = "\n".join(kept) + "\n"
        if len(text) < 10000:
            print("(no %s on this machine: its rows are left out)" % name, file=sys.stderr)
            continue
        size = len(text.encode("utf-8"))
        out.append((name, text * max(1, 20_000_000 // size)))
    return out


# Where Python users meet the codec: (row, target), big5hkscs's time over ours.
TARGETS = {
    "one-call encode, zh_TW messages": 2.0, "one-call decode, zh_TW messages": 2.0,
    "one-call encode, manual pages": 2.5, "one-call decode, manual pages": 2.0,
    "open() line iteration": 2.0, "open() write, 2,000,000 lines": 1.5,
    "16-character encode x 200,000": 1.5, "16-character decode x 200,000": 1.2,
    "errors='ignore', every second character lacking": 1.0,
}


def real_rows(work, runs):
    """The rows of TARGETS: (what, ours, theirs)."""
    theirs_name, codec = "big5hkscs", "big5-hkscs-2008"
    rows = []

    def row(what, ours, theirs):
        rows.append((what,) + pair(ours, theirs, runs, median))

    texts = real_texts()
    for name, text in texts:
        data = text.encode(codec)
        assert data.decode(codec) == text
        row("one-call encode, " + name, lambda: text.encode(codec), lambda: text.encode(theirs_name))
        row("one-call decode, " + name, lambda: data.decode(codec), lambda: data.decode(theirs_name))
    if not texts:
        return rows
    text = texts[0][1]
    path = os.path.join(work, "lines.txt")
    with open(path, "w", encoding=codec) as f:
        f.write(text)

    def lines(name):
        def run():
            with open(path, encoding=name) as f:
                for _ in f:
                    pass
        return run
    row("open() line iteration", lines(codec), lines(theirs_name))
    some = [ln + "\n" for ln in text.splitlines()[:2000]]
    some = (some * (2_000_000 // len(some) + 1))[:2_000_000]
    out = os.path.join(work, "written.txt")

    def write(name):
        def run():
            with open(out, "w", encoding=name) as f:
                for ln in some:
                    f.write(ln)
        return run
    row("open() write, 2,000,000 lines", write(codec), write(theirs_name))
    shorts = [text[i:i + 16] for i in range(0, 16 * 200000, 16)]
    shorts = [t for t in shorts if len(t) == 16]
    blobs = [t.encode(codec) for t in shorts]

    def encode_each(name):
        def run():
            for t in shorts:
                t.encode(name)
        return run

    def decode_each(name):
        def run():
            for b in blobs:
                b.decode(name)
        return run
    row("16-character encode x %d" % len(shorts) if len(shorts) != 200000 else "16-character encode x 200,000",
        encode_each(codec), encode_each(theirs_name))
    row("16-character decode x %d" % len(blobs) if len(blobs) != 200000 else "16-character decode x 200,000",
        decode_each(codec), decode_each(theirs_name))
    # U+20AC: no code in either.
    lossy = "".join(c + "\u20ac" for c in text[:len(text) // 2])
    row("errors='ignore', every second character lacking", lambda: lossy.encode(codec, "ignore"),
        lambda: lossy.encode(theirs_name, "ignore"))
    os.remove(path)
    os.remove(out)
    return rows


def print_real(rows):
    print("| where users meet it (median) | big5-hkscs-2008 | big5hkscs | speed-up | target |")
    print("|---|---:|---:|---:|---:|")
    for what, ours, theirs in rows:
        target = TARGETS.get(what)
        mark = "" if target is None else ("%.1f (met)" % target if theirs / ours >= target else "%.1f (missed)" % target)
        print("| %s | %.3f s | %.3f s | %.2f | %s |" % (what, ours, theirs, theirs / ours, mark))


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


# The peak above the input of decoding it in one call: the peak is reset
# (clear_refs 5) once the input is in memory.
DECODER = r"""
import sys
sys.path.insert(0, sys.argv[1])
import hkscs2008
def status(key):
    return int([l for l in open("/proc/self/status") if l.startswith(key)][0].split()[1])
data = (b"The quick brown fox jumps over the lazy dog 0123456789.\n" * (int(sys.argv[3]) // 56 + 1))
before = status("VmRSS:")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
text = data.decode(sys.argv[2])
print(status("VmHWM:") - before)
"""


def peak_decoding(pydir, codec, size):
    out = subprocess.run([sys.executable, "-c", DECODER, pydir, codec, str(size)], check=True,
                         stdout=subprocess.PIPE).stdout
    return int(out) / 1024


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
    ap.add_argument("--only-real", action="store_true", help="only the rows on real text, with their targets")
    a = ap.parse_args()
    pydir = os.path.join(a.build, "python")
    sys.path.insert(0, pydir)
    import hkscs2008  # noqa: F401
    codec = "big5-hkscs-2008"
    os.makedirs(a.work, exist_ok=True)
    if a.only_real:
        print_real(real_rows(a.work, a.runs))
        return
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

    print()
    print_real(real_rows(a.work, a.runs))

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
        size = 300_000_000
        print()
        print("| decoding %d MB of ASCII in one call | peak resident above the input |" % (size // 1_000_000))
        print("|---|---:|")
        for name in (codec, "big5hkscs"):
            print("| %s | %.0f MB |" % (name, peak_decoding(pydir, name, size)))


if __name__ == "__main__":
    main()
