#!/usr/bin/env python3
"""Extract the Big5-HKSCS-2008 to code-point mapping from the host glibc.

Decodes every well-formed Big5 two-byte code (lead 0x81-0xFE, trail 0x40-0x7E
or 0xA1-0xFE) with glibc's "BIG5-HKSCS" converter through iconv(3) and writes
data/BIG5-HKSCS2008.txt, one "0xCODE U+XXXX" line per mapped code, sorted by
code, with a comment header saying where the data came from.

Rows that are not a plain one-code-point decoding:
  * the four composite codes 0x8862, 0x8864, 0x88A3, 0x88A5 decode to a
    letter plus a combining mark; the table holds them under the private-use
    code points the HKSCS-2008 mapping pairs them with (U+F325, U+F327,
    U+F344, U+F346), since a row maps one code point;
  * seven codes that glibc rejects are added as U+FFFD (see FFFD_CODES).

Usage: tools/extract_big5hkscs2008.py [--output PATH] [--date YYYY-MM-DD] [--check]
  --check  compare the rows (not the comment header) with the existing output
           instead of writing it
Exits 1 if the host's data does not give the expected row set or (--check)
the rows differ, 77 if the host has no such converter.
"""

import argparse
import ctypes
import ctypes.util
import datetime
import errno
import os
import sys

CONVERTER = "BIG5-HKSCS"

# Composite code -> (glibc's two-code-point decoding, private-use code point).
COMPOSITES = {
    0x8862: ((0x00CA, 0x0304), 0xF325),
    0x8864: ((0x00CA, 0x030C), 0xF327),
    0x88A3: ((0x00EA, 0x0304), 0xF344),
    0x88A5: ((0x00EA, 0x030C), 0xF346),
}

# Codes with no character of their own in the published mapping; the encoder
# writes U+FFFD as one of them, so they are kept as U+FFFD rows.
FFFD_CODES = (0xA1C5, 0xA1C3, 0xA2CC, 0xA2CE, 0xA1FE, 0xA240, 0xA15A)

EXPECTED_SINGLE = 18459
EXPECTED_ROWS = 18470

TRAILS = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))


def excluded(cp):
    """Code points the table must never hold: ASCII/C1 and Latin-1 below the
    cent sign, and combining marks."""
    return cp < 0x00A2 or 0x0300 <= cp <= 0x036F


class Iconv:
    def __init__(self, tocode, fromcode):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        lc = self.libc
        lc.iconv_open.restype = ctypes.c_void_p
        lc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        lc.iconv.restype = ctypes.c_size_t
        lc.iconv.argtypes = [ctypes.c_void_p,
                             ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                             ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
        lc.iconv_close.argtypes = [ctypes.c_void_p]
        lc.gnu_get_libc_version.restype = ctypes.c_char_p
        self.cd = lc.iconv_open(tocode.encode(), fromcode.encode())
        if self.cd is None or self.cd == ctypes.c_void_p(-1).value:
            raise OSError(ctypes.get_errno(), f"iconv_open({tocode}, {fromcode})")
        self.outbuf = ctypes.create_string_buffer(64)

    def glibc_version(self):
        return self.libc.gnu_get_libc_version().decode()

    def convert(self, data):
        """Convert data alone (state reset before, flushed after).
        Returns (errno or 0, output bytes)."""
        lc = self.libc
        lc.iconv(self.cd, None, None, None, None)
        inb = ctypes.create_string_buffer(data, len(data))
        ip = ctypes.c_char_p(ctypes.addressof(inb))
        il = ctypes.c_size_t(len(data))
        op = ctypes.c_char_p(ctypes.addressof(self.outbuf))
        ol = ctypes.c_size_t(len(self.outbuf))
        fail = ctypes.c_size_t(-1).value
        err = 0
        if lc.iconv(self.cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op), ctypes.byref(ol)) == fail:
            err = ctypes.get_errno()
        elif il.value != 0:
            err = errno.EINVAL
        if not err and lc.iconv(self.cd, None, None, ctypes.byref(op), ctypes.byref(ol)) == fail:
            err = ctypes.get_errno()
        n = len(self.outbuf) - ol.value
        return err, self.outbuf.raw[:n]

    def close(self):
        self.libc.iconv_close(self.cd)


def extract():
    conv = Iconv("UCS-4BE", CONVERTER)
    rows = {}
    single = 0
    rejected = []
    dropped = []
    composites_seen = {}
    for lead in range(0x81, 0xFF):
        for trail in TRAILS:
            code = lead << 8 | trail
            err, out = conv.convert(bytes((lead, trail)))
            if err:
                rejected.append(code)
                continue
            cps = tuple(int.from_bytes(out[i:i + 4], "big") for i in range(0, len(out), 4))
            if len(cps) == 1:
                if excluded(cps[0]):
                    dropped.append((code, cps[0]))
                    continue
                rows[code] = cps[0]
                single += 1
            else:
                composites_seen[code] = cps
    version = conv.glibc_version()
    conv.close()

    problems = []
    for code, (seq, pua) in COMPOSITES.items():
        if composites_seen.get(code) != seq:
            problems.append(f"0x{code:04X} decodes to {composites_seen.get(code)}, expected {seq}")
        rows[code] = pua
    for code in composites_seen:
        if code not in COMPOSITES:
            problems.append(f"unexpected multi-code-point decoding at 0x{code:04X}")
    for code in FFFD_CODES:
        if code in rows:
            problems.append(f"0x{code:04X} already decodes to U+{rows[code]:04X}")
        rows[code] = 0xFFFD
    if single != EXPECTED_SINGLE:
        problems.append(f"{single} single-code-point decodings, expected {EXPECTED_SINGLE}")
    if len(rows) != EXPECTED_ROWS:
        problems.append(f"{len(rows)} rows, expected {EXPECTED_ROWS}")
    for code, cp in dropped:
        print(f"dropped 0x{code:04X} -> U+{cp:04X} (excluded code point)", file=sys.stderr)
    return rows, version, single, len(rejected), dropped, problems


def row_lines(rows):
    return [f"0x{code:04X} U+{cp:04X}" for code, cp in sorted(rows.items())]


def write(path, rows, version, single, nrejected, dropped, date):
    lines = [
        "# Big5-HKSCS-2008 to ISO/IEC 10646 mapping: one \"0xCODE U+XXXX\" line per code, sorted by code.",
        f"# Generated by tools/extract_big5hkscs2008.py on {date}; rerun that tool to regenerate.",
        f"# Source: the host glibc {version} iconv(3) converter \"{CONVERTER}\", decoding each well-formed",
        "# two-byte code (lead 0x81-0xFE, trail 0x40-0x7E, 0xA1-0xFE) alone into UCS-4BE.",
        f"# {single} codes decode to one code point, {len(COMPOSITES)} to two (the composites below), "
        f"{nrejected} are rejected;",
        f"# {len(dropped)} one-code-point decodings were dropped as code points the table must not hold",
        "# (below U+00A2, or combining marks U+0300-U+036F).",
        "# Rows the tool adds that are not a single-code-point decoding:",
        "#   0x8862 U+F325, 0x8864 U+F327, 0x88A3 U+F344, 0x88A5 U+F346: glibc decodes these four composite",
        "#     codes to U+00CA/U+00EA followed by U+0304/U+030C; a row maps one code point, so they are",
        "#     kept under the private-use code points that HKSCS-2008 pairs with them.",
        "#   " + ", ".join(f"0x{c:04X}" for c in FFFD_CODES) + ": U+FFFD. The published mapping leaves",
        "#     these codes unmapped and glibc rejects them; they are kept as U+FFFD so that the",
        "#     replacement character has a code (the table's order decides which one is written).",
        f"# {len(rows)} rows.",
    ]
    lines += row_lines(rows)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, path)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--output", default=os.path.join(here, "..", "data", "BIG5-HKSCS2008.txt"))
    ap.add_argument("--date", default=datetime.datetime.now(datetime.timezone.utc).date().isoformat())
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    try:
        rows, version, single, nrejected, dropped, problems = extract()
    except OSError as e:
        print(f"extract_big5hkscs2008: {e}", file=sys.stderr)
        return 77
    if problems:
        for p in problems:
            print(f"extract_big5hkscs2008: {p}", file=sys.stderr)
        return 1
    if args.check:
        with open(args.output, encoding="ascii") as f:
            current = [line.rstrip("\n") for line in f if not line.startswith("#")]
        if current != row_lines(rows):
            print(f"extract_big5hkscs2008: {os.path.normpath(args.output)} differs from glibc {version}",
                  file=sys.stderr)
            return 1
        return 0
    write(os.path.normpath(args.output), rows, version, single, nrejected, dropped, args.date)
    print(f"wrote {len(rows)} rows to {os.path.normpath(args.output)} (glibc {version})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
