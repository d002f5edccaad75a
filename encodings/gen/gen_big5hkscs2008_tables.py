#!/usr/bin/env python3
"""Generate encodings/big5hkscs2008_tables.cpp from data/BIG5-HKSCS2008.txt.

Writes the code-point-to-Big5 table (rows ascending by code point, the rows of
each code point with several codes in a fixed order), the one-row reverse
placeholder, the two private-inc tables, a flat encode index that gives, for
each code point of the BMP and plane 2, the code the binary search over the
table finds (the encoders' and the vector runs' one index),
and a direct index that gives, for each two-byte form (lead, trail), the one
code point a decoder writes for that code, with the UTF-8 form of the same
beside it. Also writes encodings/big5hkscs2008_composites.h, the composite
rows the engine's composite table and the private-inc tables are made from.

Every count and row the table is known to have is checked before anything is
written; a failed check aborts without touching the output.

Usage: gen_big5hkscs2008_tables.py [--data PATH] [--output PATH] [--composites PATH] [--check]
  --check  compare with the existing outputs instead of writing them (exit 1 if
           either differs)
"""

import argparse
import collections
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from c_array import c_array  # noqa: E402
from gen_output import CheckFailed, check, check_outputs, write_outputs  # noqa: E402

ROWS = 18470
# The encode index has a slot for every code point of the BMP (slot cp) and
# of plane 2 (slot cp - 0x10000); plane 1 and the planes above have no codes.
ENCODE_SLOTS = 0x20000
# The direct index covers every byte pair with the lead's top bit set, so that
# a decoder needs no test of the trail before it looks: (lead - 0x80) * 256 + trail.
# It leaves out what a decoder does not write as one code point: the composite
# codes (a letter and a mark) and the codes the table keeps only so that U+FFFD
# has a code (they hold no character; decoding them is illegal input).
DECODE_NOT_SINGLE = {0x8862, 0x8864, 0x88A3, 0x88A5}
DECODE_PLACEHOLDER = 0xFFFD
DECODE_FIRST_LEAD = 0x80
DECODE_LEADS = 128
DECODE_TRAILS = 256

# Code points with several codes. The search stops at whichever row of a
# group it reaches first, so the order within a group decides which code the
# encoder writes: keep it exactly as listed. Each entry: code point, codes in
# table order, first row index, the code the search must yield.
GROUPS = [
    (0x2550, (0xF9F9, 0xA2A4), 287, 0xF9F9),
    (0x255E, (0xA2A5, 0xF9E9), 302, 0xA2A5),
    (0x2561, (0xF9EB, 0xA2A7), 306, 0xA2A7),
    (0x256A, (0xA2A6, 0xF9EA), 316, 0xA2A6),
    (0x256D, (0xF9FA, 0xA27E), 320, 0xF9FA),
    (0x256E, (0xA2A1, 0xF9FB), 322, 0xF9FB),
    (0x256F, (0xF9FD, 0xA2A3), 324, 0xA2A3),
    (0x2570, (0xF9FC, 0xA2A2), 326, 0xA2A2),
    (0xFFFD, (0xA1C5, 0xA1C3, 0xA2CC, 0xA2CE, 0xA1FE, 0xA240, 0xA15A), 16750, 0xA15A),
]

# The composite characters, a letter and a combining mark that Big5-HKSCS-2008
# writes as one code: letter, mark, private inc, Big5 code (table order).
COMPOSITES = [
    (0x00EA, 0x0304, 0xFFFF0000, 0x88A3),
    (0x00EA, 0x030C, 0xFFFF0001, 0x88A5),
    (0x00CA, 0x0304, 0xFFFF0002, 0x8862),
    (0x00CA, 0x030C, 0xFFFF0003, 0x8864),
]
PINC = [(inc, code) for _, _, inc, code in COMPOSITES]

# Rows whose code is fixed regardless of the source data.
TELLING = {
    0x00A2: 0xA246, 0x2F9D4: 0x8FF0, 0x3000: 0xA140, 0x4E00: 0xA440,
    0x00CA: 0x8866, 0x00EA: 0x88A7,
    0x1EBE: 0x8863, 0x1EBF: 0x88A4, 0x1EC0: 0x8865, 0x1EC1: 0x88A6,
    0xF325: 0x8862, 0xF327: 0x8864, 0xF344: 0x88A3, 0xF346: 0x88A5,
    0xF907: 0x8BF8, 0xFA0C: 0xC94A, 0xFA0D: 0xDDFC,
    0xFFED: 0xF9FE, 0x20021: 0x9C71, 0x2ADFF: 0x87DC,
}

# Rows per Big5 code range.
RANGES = [
    (0x8740, 0xA0FE, 3846), (0xA140, 0xA3BF, 408), (0xA440, 0xC67E, 5401),
    (0xC6A1, 0xC8FE, 359), (0xC940, 0xF9D5, 7652), (0xF9D6, 0xF9FE, 41),
    (0xFA40, 0xFEFE, 763),
]

# Lead bytes 0x87-0xFE with fewer than 157 rows; every other one is full.
SHORT_LEADS = {
    0x87: 125, 0x88: 73, 0x89: 143, 0x8A: 146, 0x8B: 154, 0x8C: 151, 0x8D: 156,
    0x8E: 150, 0x8F: 151, 0x90: 153, 0x91: 156, 0x92: 150, 0x94: 155, 0x95: 156,
    0x96: 154, 0x9B: 149, 0x9C: 148, 0x9D: 154, 0x9E: 151, 0x9F: 144, 0xA0: 142,
    0xA3: 94, 0xC6: 151, 0xC8: 114, 0xFA: 152, 0xFB: 153, 0xFC: 152, 0xFD: 153,
    0xFE: 153,
}

# Rows per code-point block: first, last of the block, rows, first and last row.
BLOCKS = [
    (0x00A0, 0x024F, 52, 0x00A2, 0x01DC),
    (0x0250, 0x02FF, 15, 0x0250, 0x02D9),
    (0x0370, 0x03FF, 48, 0x0391, 0x03C9),
    (0x0400, 0x04FF, 66, 0x0401, 0x0451),
    (0x1E00, 0x1EFF, 4, 0x1EBE, 0x1EC1),
    (0x2000, 0x2BFF, 185, 0x2013, 0x273D),
    (0x2E80, 0x2FDF, 29, 0x2E80, 0x2F33),
    (0x3000, 0x303F, 31, 0x3000, 0x3029),
    (0x3040, 0x30FF, 176, 0x3041, 0x30FE),
    (0x3100, 0x33FF, 66, 0x3105, 0x33D5),
    (0x3400, 0x4DBF, 574, 0x3435, 0x4D9C),
    (0x4E00, 0x9FFF, 15352, 0x4E00, 0x9FCB),
    (0xE000, 0xF8FF, 4, 0xF325, 0xF346),
    (0xF900, 0xFAFF, 3, 0xF907, 0xFA0D),
    (0xFE30, 0xFE4F, 27, 0xFE30, 0xFE4F),
    (0xFE50, 0xFE6F, 23, 0xFE50, 0xFE6B),
    (0xFF00, 0xFFEF, 95, 0xFF01, 0xFFED),
    (0xFFF0, 0xFFFF, 7, 0xFFFD, 0xFFFD),
    (0x20000, 0x2A6DF, 1701, 0x20021, 0x2A6A9),
    (0x2A700, 0x2B73F, 1, 0x2ADFF, 0x2ADFF),
    (0x2F800, 0x2FA1F, 11, 0x2F825, 0x2F9D4),
]


def in_range(a, b):
    return lambda cp: a <= cp <= b


URO = in_range(0x4E00, 0x9FFF)
EXT_A = in_range(0x3400, 0x4DBF)
PLANE2 = in_range(0x20000, 0x2FFFF)
PUA = in_range(0xE000, 0xF8FF)
FULLWIDTH = in_range(0xFF00, 0xFFEF)
BELOW_EXT_A = lambda cp: cp < 0x3400
# U+014B (eng) counts with the IPA letters it is used as.
IPA = lambda cp: 0x0250 <= cp <= 0x02AF or cp == 0x014B
BOX = in_range(0x2500, 0x259F)

# What the 324 rows below U+3400 of the range 0xC6A1-0xC8FE are.
C6A1_BELOW_EXT_A = [
    ("kana", in_range(0x3040, 0x30FF), 176), ("Cyrillic", in_range(0x0400, 0x04FF), 66),
    ("radicals", in_range(0x2E80, 0x2FDF), 29), ("enclosed numbers", in_range(0x2460, 0x24FF), 20),
    ("small Roman numerals", in_range(0x2170, 0x217F), 10), ("IPA letters", IPA, 8),
]
C6A1_OTHER = lambda cp: cp < 0x3400 and not any(p(cp) for _, p, _ in C6A1_BELOW_EXT_A)

# Make-up of the Big5 ranges: (first code, last code, [(label, predicate, rows)]).
COMPOSITION = [
    (0x8740, 0xA0FE, [("CJK Unified", URO, 1856), ("Extension A", EXT_A, 501),
                      ("plane 2", PLANE2, 1422), ("below U+3400", BELOW_EXT_A, 62),
                      ("private use", PUA, 4), ("U+F907", lambda cp: cp == 0xF907, 1)]),
    (0xA140, 0xA3BF, [("below U+3400", BELOW_EXT_A, 253), ("ideographs", URO, 10),
                      ("from U+FE30", lambda cp: cp >= 0xFE30, 145),
                      ("U+FFFD", lambda cp: cp == 0xFFFD, 7)]),
    (0xA440, 0xC67E, [("CJK Unified", URO, 5401)]),
    (0xC6A1, 0xC8FE, [("below U+3400", BELOW_EXT_A, 324)] + C6A1_BELOW_EXT_A + [
                      ("other letters and symbols", C6A1_OTHER, 15),
                      ("Extension A", EXT_A, 1), ("ideographs", URO, 25),
                      ("fullwidth", FULLWIDTH, 6), ("plane 2", PLANE2, 3)]),
    (0xC940, 0xF9D5, [("CJK Unified", URO, 7650),
                      ("U+FA0C/U+FA0D", lambda cp: cp in (0xFA0C, 0xFA0D), 2)]),
    (0xF9D6, 0xF9FE, [("ideographs", URO, 7), ("box drawing", BOX, 33),
                      ("U+FFED", lambda cp: cp == 0xFFED, 1)]),
    (0xFA40, 0xFEFE, [("CJK Unified", URO, 403), ("Extension A", EXT_A, 72), ("plane 2", PLANE2, 288)]),
]

# (key, expected result of the search: a code, or None for "not found").
SEARCHES = [
    (0x00A2, 0xA246), (0x2F9D4, 0x8FF0), (0x0080, None), (0x00A1, None), (0x2F9D5, None),
    (0x30000, None), (0x2550, 0xF9F9), (0x256E, 0xF9FB), (0x2570, 0xA2A2), (0xFFFD, 0xA15A),
    (0xF325, 0x8862), (0x00CA, 0x8866), (0x0304, None), (0x20021, 0x9C71), (0x2ADFF, 0x87DC),
    (0x0000, None), (0xFFFF0000, None), (0xFFFFFFFF, None), (0x7FFFFFFF, None),
]


def u32(x):
    return x & 0xFFFFFFFF


def find_code_pair(keys, n, key):
    """The module's search, step for step: signed bounds, rounding-down
    midpoint, unsigned compare. Returns (index or -1, probes)."""
    lo, hi = 0, n - 1
    probes = 0
    while True:
        mid = lo + (hi - lo) // 2
        probes += 1
        k = keys[mid]
        if u32(key) < u32(k):
            hi = mid - 1
        elif u32(key) > u32(k):
            lo = mid + 1
        else:
            return mid, probes
        if lo > hi:
            return -1, probes


def read_data(path):
    mapping = {}
    with open(path, encoding="ascii") as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split()
            check(len(parts) == 2 and parts[0].startswith("0x") and parts[1].startswith("U+"),
                  f"{path}:{lineno}: expected '0xCODE U+XXXX'")
            code, cp = int(parts[0], 16), int(parts[1][2:], 16)
            check(code not in mapping, f"{path}:{lineno}: code 0x{code:04X} twice")
            mapping[code] = cp
    return mapping


def valid_code(code):
    lead, trail = code >> 8, code & 0xFF
    return 0x87 <= lead <= 0xFE and (0x40 <= trail <= 0x7E or 0xA1 <= trail <= 0xFE)


def build_rows(mapping):
    by_cp = collections.defaultdict(list)
    for code, cp in mapping.items():
        by_cp[cp].append(code)
    groups = {cp: codes for cp, codes, _, _ in GROUPS}
    rows = []
    for cp in sorted(by_cp):
        codes = by_cp[cp]
        if len(codes) > 1:
            check(cp in groups, f"U+{cp:04X} has several codes but no fixed order")
            check(sorted(codes) == sorted(groups[cp]),
                  f"U+{cp:04X}: codes {sorted(map(hex, codes))} differ from its group")
            codes = list(groups[cp])
        rows.extend((cp, c) for c in codes)
    for cp in groups:
        check(len(by_cp.get(cp, [])) > 1, f"U+{cp:04X} should have several codes")
    return rows


def check_rows(rows):
    keys = [cp for cp, _ in rows]
    codes = [c for _, c in rows]
    n = len(rows)
    check(n == ROWS, f"{n} rows, expected {ROWS}")
    check(all(keys[i] <= keys[i + 1] for i in range(n - 1)), "rows not ascending by code point")
    check(all(valid_code(c) for c in codes), "a value is not a two-byte Big5 code")
    check(len(set(codes)) == n, "a code occurs twice")
    check(not any(cp < 0x00A2 for cp in keys), "a code point below U+00A2 has a row")
    check(not any(0x0300 <= cp <= 0x036F for cp in keys), "a combining mark has a row")
    check(keys[0] == 0x00A2 and keys[-1] == 0x2F9D4, "first or last code point wrong")
    check(sum(1 for cp in keys if 0x20000 <= cp <= 0x2FFFF) == 1713, "plane 2 rows")
    check(sum(1 for cp in keys if cp <= 0xFFFF) == 16757, "BMP rows")
    check(n == 1713 + 16757, "rows outside the BMP and plane 2")

    mapping = {c: cp for cp, c in rows}
    for a, b, want in RANGES:
        got = sum(1 for c in codes if a <= c <= b)
        check(got == want, f"range 0x{a:04X}-0x{b:04X}: {got} rows, expected {want}")
    check(sum(w for _, _, w in RANGES) == n, "ranges do not cover the table")
    for a, b, parts in COMPOSITION:
        cps = [mapping[c] for c in codes if a <= c <= b]
        for label, pred, want in parts:
            got = sum(1 for cp in cps if pred(cp))
            check(got == want, f"range 0x{a:04X}-0x{b:04X}, {label}: {got} rows, expected {want}")
    leads = collections.Counter(c >> 8 for c in codes)
    for lead in range(0x81, 0xFF):
        want = 0 if lead < 0x87 else SHORT_LEADS.get(lead, 157)
        check(leads.get(lead, 0) == want, f"lead 0x{lead:02X}: {leads.get(lead, 0)} rows, expected {want}")

    for a, b, want, first, last in BLOCKS:
        inside = [cp for cp in keys if a <= cp <= b]
        check(len(inside) == want, f"block U+{a:04X}-U+{b:04X}: {len(inside)} rows, expected {want}")
        check(inside[0] == first and inside[-1] == last,
              f"block U+{a:04X}-U+{b:04X}: first/last U+{inside[0]:04X}/U+{inside[-1]:04X}")
    check(sum(b[2] for b in BLOCKS) == n, "blocks do not cover the table")

    dup = collections.Counter(keys)
    check(sorted(cp for cp, k in dup.items() if k > 1) == sorted(g[0] for g in GROUPS),
          "code points with several rows")
    check(sum(k for k in dup.values() if k > 1) == 23, "rows of the groups")
    for cp, gcodes, first, yields in GROUPS:
        at = [(keys[i], codes[i]) for i in range(first, first + len(gcodes))]
        check(at == [(cp, c) for c in gcodes], f"group U+{cp:04X} not at rows {first}..")
        idx, _ = find_code_pair(keys, n, cp)
        check(idx >= 0 and codes[idx] == yields,
              f"group U+{cp:04X}: search yields 0x{codes[idx]:04X}, expected 0x{yields:04X}")
    fffd = set(GROUPS[-1][1])
    check(sum(1 for c in codes if c in fffd) == 7, "U+FFFD codes elsewhere")

    for cp, code in TELLING.items():
        idx, _ = find_code_pair(keys, n, cp)
        check(idx >= 0 and codes[idx] == code, f"U+{cp:04X} should give 0x{code:04X}")
    for pcp, pcode in ((0xF325, 0x8862), (0xF327, 0x8864), (0xF344, 0x88A3), (0xF346, 0x88A5)):
        check([cp for cp, c in rows if c == pcode] == [pcp], f"0x{pcode:04X} has another row")

    worst = 0
    for key, want in SEARCHES:
        idx, _ = find_code_pair(keys, n, key)
        got = None if idx < 0 else codes[idx]
        check(got == want, f"search 0x{key:X}: {got}, expected {want}")
    for cp in set(keys):
        idx, probes = find_code_pair(keys, n, cp)
        check(idx >= 0 and keys[idx] == cp, f"U+{cp:04X} not found")
        worst = max(worst, probes)
    check(worst <= 15, f"a search takes {worst} probes")


def check_composites(rows):
    """Each row a letter with a code of its own beside the composite's (the
    same lead byte), a combining mark, and a private inc of its own."""
    by_cp = {}
    for cp, code in rows:
        by_cp.setdefault(cp, code)
    incs = [inc for _, _, inc, _ in COMPOSITES]
    check(incs == [0xFFFF0000 + i for i in range(len(COMPOSITES))], "composite private incs")
    check(len({(l, m) for l, m, _, _ in COMPOSITES}) == len(COMPOSITES), "composite sequences")
    for letter, mark, _, code in COMPOSITES:
        check(0x0300 <= mark <= 0x036F, f"U+{mark:04X} is no combining mark")
        check(letter in by_cp and by_cp[letter] >> 8 == code >> 8, f"composite 0x{code:04X}'s letter")


def check_pinc():
    pinc = sorted(PINC)
    back = sorted((code, inc) for inc, code in PINC)
    check(PINC == pinc and [k for k, _ in back] == [0x8862, 0x8864, 0x88A3, 0x88A5], "private-inc tables")
    keys = [k for k, _ in pinc]
    for inc, code in PINC:
        idx, probes = find_code_pair(keys, 4, inc)
        check(idx >= 0 and pinc[idx][1] == code and probes <= 3, "private-inc search")
    bkeys = [k for k, _ in back]
    for code, inc in back:
        idx, probes = find_code_pair(bkeys, 4, code)
        check(idx >= 0 and back[idx][1] == inc and probes <= 3, "composite-code search")
    return pinc, back


def encode_slot(cp):
    """The encode index's slot of a code point, None where it has none."""
    if cp < 0x10000:
        return cp
    if cp >> 16 == 2:
        return cp - 0x10000
    return None


def build_index(rows):
    """Flat encode index: slot encode_slot(cp) holds the code the search finds
    for cp, 0 for none; one slot more, 0, so that a four-byte gather of the
    last slot stays inside."""
    keys = [cp for cp, _ in rows]
    codes = [c for _, c in rows]
    flat = [0] * (ENCODE_SLOTS + 1)
    for cp in set(keys):
        slot = encode_slot(cp)
        check(slot is not None, f"U+{cp:04X} has a code but no slot in the encode index")
        idx, _ = find_code_pair(keys, len(keys), cp)
        flat[slot] = codes[idx]
    check(flat[0x4E00] == 0xA440 and flat[0x20021 - 0x10000] == 0x9C71, "known rows of the encode index")
    check(sum(1 for v in flat if v) == len(set(keys)), "one slot per code point with a code")
    return flat


def build_decode_index(rows):
    """Flat index (lead - 0x80) * 256 + trail: the code point of the row with
    that code, 0 when the table has none, the bytes are no two-byte form, the
    code is a composite or its row is U+FFFD."""
    index = [0] * (DECODE_LEADS * DECODE_TRAILS)
    check(sorted(DECODE_NOT_SINGLE) == [c for c, _ in PINC_SORTED_BY_CODE()], "composite codes")
    for cp, code in rows:
        if code in DECODE_NOT_SINGLE or cp == DECODE_PLACEHOLDER:
            continue
        slot = ((code >> 8) - DECODE_FIRST_LEAD) * DECODE_TRAILS + (code & 0xFF)
        check(index[slot] == 0, f"code 0x{code:04X} twice in the decode index")
        index[slot] = cp
    by_code = {c: cp for cp, c in rows}
    for lead in range(0x80, 0x100):
        for trail in range(0x100):
            slot = (lead - DECODE_FIRST_LEAD) * DECODE_TRAILS + trail
            code = lead << 8 | trail
            want = by_code.get(code, 0)
            if code in DECODE_NOT_SINGLE or want == DECODE_PLACEHOLDER:
                want = 0
            check(index[slot] == want, f"decode index at 0x{lead:02X}{trail:02X}")
    check(sum(1 for v in index if v) == ROWS - 4 - 7, "decode index: every row but the composites and U+FFFD")
    check(index[(0xA4 - DECODE_FIRST_LEAD) * DECODE_TRAILS + 0x40] == 0x4E00, "0xA440 should be U+4E00")
    check(index[(0x87 - DECODE_FIRST_LEAD) * DECODE_TRAILS + 0x40] == 0x43F0, "0x8740 should be U+43F0")
    return index


def PINC_SORTED_BY_CODE():
    return sorted((code, inc) for inc, code in PINC)


def utf8_form(cp):
    """The UTF-8 bytes of a code point as a little-endian 32-bit word (first
    byte lowest), so that one 4-byte store writes them."""
    b = chr(cp).encode("utf-8")
    return int.from_bytes(b + bytes(4 - len(b)), "little")


def emit_decode_table(w, name, decode, cell):
    """One 128 x 256 table over the decode index, a comment per lead byte and
    runs of empty cells as plain zeros."""
    w(f"extern \"C\" constinit const uint32_t {name}[BIG5HK_DECODE_INDEX_LEN] = {{")
    for lead in range(DECODE_LEADS):
        w(f"  /* 0x{lead + DECODE_FIRST_LEAD:02X} */")
        line = decode[lead * DECODE_TRAILS:(lead + 1) * DECODE_TRAILS]
        for i in range(0, DECODE_TRAILS, 16):
            chunk = line[i:i + 16]
            w("  " + " ".join(cell(v) if any(chunk) else "0," for v in chunk))
    w("};")


def emit_composites():
    out = [
        "// Big5-HKSCS-2008's composite characters.",
        "// Generated by encodings/gen/gen_big5hkscs2008_tables.py; do not edit.",
        "#ifndef BIG5HKSCS2008_COMPOSITES_H",
        "#define BIG5HKSCS2008_COMPOSITES_H",
        "",
        "#include <stdint.h>",
        "",
        "namespace enc::big5hk {",
        "",
        "// A letter and a combining mark written as one code, and the private inc",
        "// that stands for them between the engine and the encoding.",
        "struct CompositeRow {",
        "  uint32_t letter;",
        "  uint32_t mark;",
        "  uint32_t private_inc;",
        "  uint32_t code;",
        "};",
        "",
        "inline constexpr CompositeRow COMPOSITE_ROWS[] = {",
    ]
    for letter, mark, inc, code in COMPOSITES:
        out.append(f"    {{0x{letter:04X}, 0x{mark:04X}, 0x{inc:08X}, 0x{code:04X}}},")
    out += ["};", "", "}  // namespace enc::big5hk", "", "#endif"]
    return "\n".join(out) + "\n"


def emit(rows, pinc, back, index, decode, data_rel):
    out = []
    w = out.append
    w("/* Big5-HKSCS-2008 character data.")
    w(f" * Generated by encodings/gen/gen_big5hkscs2008_tables.py from {data_rel}; do not edit. */")
    w('#include "encodings/big5hkscs2008_tables.h"')
    w("")
    w("/* Code point to Big5 code, ascending by code point. A code point with")
    w(" * several codes keeps its rows in a fixed order, which decides the code")
    w(" * the search finds. */")
    w("extern \"C\" ICV_EXPORT constinit const code_pair unicode_big5hk2008_tab[UNICODE_BIG5HK2008_TAB_LEN] = {")
    for i in range(0, len(rows), 4):
        w("  " + " ".join(f"{{0x{cp:05X}, 0x{c:04X}}}," for cp, c in rows[i:i + 4]))
    w("};")
    w("")
    w("/* This module converts only towards Big5: one row that no code finds. */")
    w("extern \"C\" ICV_EXPORT constinit const code_pair big5hk2008_unicode_tab[BIG5HK2008_UNICODE_TAB_LEN] = {")
    w("  {0, 0},")
    w("};")
    w("")
    w("/* Private incs of the composite characters to their codes, and back. */")
    w("extern \"C\" ICV_EXPORT constinit const code_pair pinc_hkscs2008_tab[PINC_HKSCS2008_TAB_LEN] = {")
    for k, v in pinc:
        w(f"  {{0x{k:08X}, 0x{v:04X}}},")
    w("};")
    w("extern \"C\" ICV_EXPORT constinit const code_pair hkscs2008_pinc_tab[PINC_HKSCS2008_TAB_LEN] = {")
    for k, v in back:
        w(f"  {{0x{k:04X}, 0x{v:08X}}},")
    w("};")
    w("")
    w("/* The code find_code_pair finds for each code point, by its slot")
    w(" * (big5hk_encode_slot: cp in the BMP, cp - 0x10000 in plane 2), 0 for none;")
    w(" * the slot after the last is 0. */")
    for line in c_array("extern \"C\" constinit const uint16_t big5hk_encode_index[BIG5HK_ENCODE_SLOTS + 1] =", index,
                        16, lambda v: f"0x{v:04X}," if v else "0,"):
        w(line)
    w("")
    w("/* Byte pair to the one code point a decoder writes, (lead - 0x80) * 256 + trail;")
    w(" * 0 for bytes that are no code of the table, for the composite codes (a")
    w(" * letter and a mark) and for the seven codes kept only as U+FFFD. */")
    emit_decode_table(w, "big5hk_decode_index", decode, lambda v: f"0x{v:05X},")
    w("")
    w(f"static_assert(BIG5HK_DECODE_INDEX_LEN == {DECODE_LEADS * DECODE_TRAILS});")
    w("")
    w("/* The same code points as UTF-8, first byte lowest, 0 where the index is 0. */")
    emit_decode_table(w, "big5hk_decode_utf8", decode, lambda v: f"0x{utf8_form(v):08X}," if v else "0,")
    return "\n".join(out) + "\n"


def main():
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", default=os.path.join(root, "data", "BIG5-HKSCS2008.txt"))
    ap.add_argument("--output", default=os.path.join(root, "encodings", "big5hkscs2008_tables.cpp"))
    ap.add_argument("--composites", default=os.path.join(root, "encodings", "big5hkscs2008_composites.h"))
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    try:
        rows = build_rows(read_data(args.data))
        check_rows(rows)
        check_composites(rows)
        pinc, back = check_pinc()
        index = build_index(rows)
        decode = build_decode_index(rows)
    except (CheckFailed, OSError, ValueError) as e:
        print(f"gen_big5hkscs2008_tables: {e}", file=sys.stderr)
        return 1
    outputs = [(args.output, emit(rows, pinc, back, index, decode, "data/BIG5-HKSCS2008.txt")),
               (args.composites, emit_composites())]
    if args.check:
        return check_outputs("gen_big5hkscs2008_tables", outputs)
    write_outputs(outputs)
    print(f"wrote {args.output}: {len(rows)} rows, {sum(1 for v in index if v)} encode slots; {args.composites}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
