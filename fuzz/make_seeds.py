#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers (fuzz/corpus/<fuzzer>/seed-*).

Input layouts (see harness.cpp):
  iconv:    flags(u16) options(u8) ctl_len(u8) ctl[ctl_len] text
  iconvstr: flags(u32) room(u16) mode(u8) text
  dense:    records of op(u8) and operands
Text bytes below 0xC0 pick a token character; 0xC0-0xEF a code point from
the next two bytes; 0xF0-0xFE four raw bytes; 0xFF 1-3 raw bytes.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

T = dict(A=0, I=1, L=2, DASH=3, N=4, D0=5, D4=6, D1=7, F=8, a=9, f=10, g=11, NUL=12, BOM=13, LEBOM=14,
         SUR=15, SUR2=16, FFFE=17, FFFF=18, BIG=19, MAX=20, BEYOND=21, CA=22, EA=23, MACRON=24, CARON=25,
         YI=26, CENT=27, THAI=28, EURO=29, C1=30, PRIV=31, IDSP=32, P1FFFE=33, QM=34, LF=35, ALL1=36,
         CIRCLED=37, EXTB=38, HIGHCJK=39)
BIT = dict(SKIP_NUL=0, REPLACE_CHARS=1, ILL_DISCARD=2, ILL_HEX=3, ILL_RESTORE=4, NI_DISCARD=5, NI_HEX=6,
           NI_RESTORE=7, TRANSLIT=8, JUNK=9)


def flags(*names):
    v = 0
    for n in names:
        v |= 1 << BIT[n]
    return v


def text(*names):
    return bytes(T[n] for n in names)


def iconv_seed(fl, opt, ctl, txt):
    return struct.pack(">HBB", fl, opt, len(ctl)) + bytes(ctl) + txt


def calls(*pairs):
    out = []
    for add, room in pairs:
        out += [add, room]
    return out


HEXTEXT = text("I", "L", "DASH", "DASH", "D4", "D1", "N", "I", "DASH", "DASH", "D4", "f", "I", "L", "DASH",
               "g", "I", "I", "L", "DASH", "DASH", "F", "F")
COMPTEXT = text("CA", "MACRON", "EA", "CARON", "CA", "A", "EA", "BOM", "MACRON", "CA", "CA", "CARON", "EA", "SUR",
                "CARON", "CA", "NUL", "MACRON", "EA")
ILLTEXT = text("A", "SUR", "LEBOM", "FFFE", "FFFF", "BIG", "ALL1", "PRIV", "SUR2", "YI")
NONID = text("THAI", "EURO", "C1", "MAX", "BEYOND", "P1FFFE", "CIRCLED", "MACRON", "YI", "CENT")

SEEDS = {
    "iconv": [
        iconv_seed(0, 0x00, calls((0xE0, 255)), text("A", "YI", "CENT", "CA", "MACRON", "LF", "EXTB", "HIGHCJK")),
        iconv_seed(0, 0x00, calls((4, 1), (4, 1), (4, 2), (8, 3), (0, 1), (12, 2)), COMPTEXT),
        iconv_seed(flags("ILL_RESTORE", "NI_RESTORE"), 0x00, calls((4, 3), (8, 1), (2, 1), (20, 0), (30, 4)), HEXTEXT),
        iconv_seed(flags("ILL_RESTORE"), 0x10, calls((24, 255), (0, 1)), HEXTEXT[:-2]),
        iconv_seed(flags("ILL_HEX", "NI_HEX"), 0x00, calls((6, 24), (10, 30), (0xE0, 7)), ILLTEXT + NONID),
        iconv_seed(flags("ILL_DISCARD", "NI_DISCARD"), 0x20, calls((16, 5), (0xE0, 2)), ILLTEXT + NONID + COMPTEXT),
        iconv_seed(flags("REPLACE_CHARS", "TRANSLIT"), 0x0B, calls((4, 1), (12, 9), (0xE0, 3)), NONID + ILLTEXT),
        iconv_seed(flags("TRANSLIT"), 0x03, calls((0xE0, 16)), NONID),
        iconv_seed(flags("TRANSLIT"), 0x05, calls((0xE0, 255)), NONID),
        iconv_seed(flags("TRANSLIT"), 0x09, calls((0xE0, 4)), NONID),
        iconv_seed(0, 0x00, calls((0xE0, 64)) + [1, 0xE0, 64, 5, 0xE0, 64], ILLTEXT),
        iconv_seed(0, 0x30, calls((2, 8), (1, 8), (0xE0, 8)), text("CA") + b"\xff\x01\x00\x00" + text("A")),
        iconv_seed(flags("ILL_RESTORE", "NI_RESTORE"), 0x40,
                   [0xF0, 0x02, 0x30, 0x04, 9, 0xF6, 0xF4, 1, 0x08, 9, 0xF5, 1, 0xE0, 9, 0xF9, 2], HEXTEXT + COMPTEXT),
        iconv_seed(flags("NI_RESTORE"), 0x00, [8, 4, 0xF7, 1, 8, 4, 0xF8, 0, 0xE0, 40], HEXTEXT + COMPTEXT),
        iconv_seed(flags("JUNK", "SKIP_NUL"), 0x80, calls((3, 5), (5, 7), (0xE0, 9)),
                   b"\x00\x00\x00\xca\x00\x00\x03\x04\x00\x00\xd8\x00\x00\x00\x00\x49\x00\x00"),
    ],
    "iconvstr": [
        struct.pack(">IHB", 0, 0xFFFF, 0) + text("A", "NUL", "A"),
        struct.pack(">IHB", 1, 0xFFFF, 0) + text("A", "NUL", "A", "EA"),
        struct.pack(">IHB", 0, 3, 0) + text("YI", "EA"),
        struct.pack(">IHB", 2, 9, 0) + text("A", "SUR", "CA", "BOM", "CARON") + b"\xff\x01\x00\x00",
        struct.pack(">IHB", 0, 1, 0) + text("CA", "BOM", "A"),
        struct.pack(">IHB", 0x100, 0xFFFF, 0) + text("SUR", "A"),
        struct.pack(">IHB", 3, 7, 5) + COMPTEXT + NONID,
        struct.pack(">IHB", 0, 5, 0x80) + b"\x00\x00\x00\xea\x00\x00\xd8\x00",
        struct.pack(">IHB", 0xFFFFFFFF, 40, 0) + ILLTEXT + COMPTEXT,
    ],
    "dense": [
        bytes([0x08, 0x81, 0x40, 0x08, 0x81, 0x7E, 0x08, 0x81, 0xA1, 0x08, 0xFE, 0xFE, 0x04, 0x41, 0x04, 0x00]),
        bytes([0x08, 0x81, 0x7F, 0x08, 0x81, 0xA0, 0x48, 0x81, 0x3F, 0x08, 0x81, 0xFF, 0x04, 0x80, 0x04, 0xFF,
               0x04, 0x81, 0x00, 0x80]),
        bytes([0x02, 0, 0, 1, 0, 0x02, 0, 0, 0x4E, 0x45, 0x02, 0, 0, 0x4E, 0x46, 0x02, 0xFF, 0xFF, 0xFF, 0xFF,
               0x02, 0, 0, 0, 0x80]),
        bytes([0x03, 4, 0xFF, 0x03, 12, 1, 0x03, 13, 0, 0x03, 1, 1, 0x03, 16, 5]),
    ],
}

for name, seeds in SEEDS.items():
    d = os.path.join(HERE, "corpus", name)
    os.makedirs(d, exist_ok=True)
    for i, s in enumerate(seeds):
        with open(os.path.join(d, "seed-%02d" % i), "wb") as f:
            f.write(s)
