#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers (fuzz/corpus/<fuzzer>/seed-*).

Input layouts (see harness.cpp):
  iconv:    flags(u16) options(u8) ctl_len(u8) ctl[ctl_len] text
  iconvstr: flags(u32) room(u16) mode(u8) text
  dense:    records of op(u8) and operands
Text bytes below 0xC0 pick a token character; 0xC0-0xEF a code point from
the next two bytes; 0xF0-0xFE four raw bytes; 0xFF 1-3 raw bytes.

The other pairs' programs (pair_harness.cpp: utf8, big5_ucs4, big5_utf8):
  flags(u16) options(u8) room(u16) ctl_len(u8) ctl[ctl_len] text
with raw text in the pair's input encoding. Flag bits: 0 ILLEGAL_REPLACE_CHARS,
1 ILLEGAL_DISCARD, 2 ILLEGAL_REPLACE_HEX, 3 ILLEGAL_RESTORE_HEX, 4 NON_ID_DISCARD,
5 NON_ID_REPLACE_HEX, 6 NON_ID_RESTORE_HEX, 7 NON_ID_TRANSLITERATE. Options:
bits 0-1 how the stream ends, bit 2 and 3 the one-shot call's ICONVSTR_SKIP_NUL
and ILLEGAL_REPLACE_CHARS, bit 4 stop at EILSEQ (else skip a byte). ctl: pairs
of (bytes to add, output room) per call.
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

PBIT = dict(ILL_REPLACE=0, ILL_DISCARD=1, ILL_HEX=2, ILL_RESTORE=3, NI_DISCARD=4, NI_HEX=5, NI_RESTORE=6,
            TRANSLIT=7)


def pflags(*names):
    v = 0
    for n in names:
        v |= 1 << PBIT[n]
    return v


def pair_seed(fl, opt, room, ctl, txt):
    return struct.pack(">HBHB", fl, opt, room, len(ctl)) + bytes(ctl) + txt


U8_TEXT = "A 中文 香港 \u4e00\u9f98 \U00020021 \u3000 \uff01 \u00ca\u0304\u00ea\u030c\u00ca\u00ea".encode()
U8_UNMAPPED = "€ \U0001F600 \uac00 \u0e01 \ufeff \ufffd \uf325 x".encode()
U8_ILLEGAL = (b"\xc0\x80 \xe0\x80\x80 \xed\xa0\x80 \xf4\x90\x80\x80 \xf8\x88\x80\x80\x80 \x80 \xfe \xff "
              b"\xc3\x8a\xff\xcc\x84 \xe4\xb8")
U8_HEX = b"IL--41NI--E2NI--82NI--ACIL--fIL-IL--NI--4"
B5_TEXT = (b"A \xa4\x40\xa4\xa4\xa4\xe5 \x87\x40\x88\x62\x88\x64\x88\xa3\x88\xa5\x88\x66\x88\xa7 "
           b"\xc6\xa1\xf9\xfe\xfe\xfe\xa1\x40\n")
B5_ILLEGAL = b"\x80 \xff \xa4\x7f \xa4\x00 \xa4\xa0 \xc8\x40 \xa3\xe1 \x81\x40 \xa4"
B5_HEX = b"IL--A4IL--40NI--00IL--8IL-IL--"

PAIR_SEEDS = {
    "utf8": [
        pair_seed(0, 0x00, 7, calls((0xE0, 255)), U8_TEXT),
        pair_seed(0, 0x00, 3, calls((1, 1), (2, 2), (3, 1), (4, 0), (5, 3)), U8_TEXT + U8_UNMAPPED),
        pair_seed(pflags("ILL_HEX", "NI_HEX"), 0x00, 40, calls((3, 7), (5, 30)), U8_ILLEGAL + U8_UNMAPPED),
        pair_seed(pflags("ILL_DISCARD", "NI_DISCARD"), 0x01, 5, calls((2, 1), (0xE0, 9)), U8_ILLEGAL + U8_TEXT),
        pair_seed(pflags("ILL_REPLACE"), 0x08, 2, calls((0xE0, 2)), U8_ILLEGAL),
        pair_seed(pflags("ILL_RESTORE", "NI_RESTORE"), 0x00, 9, calls((4, 3), (1, 1), (6, 2)), U8_HEX + U8_TEXT),
        pair_seed(pflags("TRANSLIT"), 0x02, 0, calls((0xE0, 64)), U8_UNMAPPED),
        pair_seed(0, 0x14, 4, calls((2, 5), (0xE0, 4)), b"\xef\xbb\xbfA\x00\xef\xbb\xbfB\x00\xc3\x8a"),
        pair_seed(0, 0x10, 1, calls((0xE0, 255)), U8_ILLEGAL),
        pair_seed(pflags("ILL_HEX", "NI_HEX"), 0x03, 11, calls((1, 1), (1, 6), (1, 2)),
                  b"\xc3\x8a\xcc\x84\xc3\x8a\xe4\xb8\xad\xcc\x8c\xc3\xaa"),
    ],
    "big5": [
        pair_seed(0, 0x00, 7, calls((0xE0, 255)), B5_TEXT),
        pair_seed(0, 0x00, 3, calls((1, 1), (1, 3), (1, 8), (2, 0), (3, 5)), B5_TEXT),
        pair_seed(pflags("ILL_HEX", "NI_HEX"), 0x00, 40, calls((3, 7), (5, 30)), B5_ILLEGAL + B5_TEXT),
        pair_seed(pflags("ILL_DISCARD"), 0x01, 5, calls((2, 1), (0xE0, 9)), B5_ILLEGAL),
        pair_seed(pflags("ILL_REPLACE"), 0x08, 2, calls((0xE0, 2)), B5_ILLEGAL),
        pair_seed(pflags("ILL_RESTORE", "NI_RESTORE"), 0x00, 9, calls((4, 3), (1, 1), (6, 2)), B5_HEX + B5_TEXT),
        pair_seed(0, 0x14, 4, calls((2, 5), (0xE0, 4)), b"A\x00\xa4\x40\x00\x88\x62"),
        pair_seed(0, 0x10, 1, calls((0xE0, 255)), B5_ILLEGAL),
    ],
}
SEEDS["utf8"] = PAIR_SEEDS["utf8"]
SEEDS["big5_ucs4"] = PAIR_SEEDS["big5"]
SEEDS["big5_utf8"] = PAIR_SEEDS["big5"]


# The gconv program (gconv_main.cpp): conv(u8) mode(u8) ctl_len(u8) ctl text.
# conv: 0 UTF-8, 1 WCHAR_T, 2 UTF-16LE, 3 UCS-4LE, 9 ISO-8859-1 into the
# module; 4 UTF-8, 5 WCHAR_T, 6 UTF-16, 7 ISO-8859-1, 8 EUC-TW out of it.
# mode: bit 0 //IGNORE, 1 //TRANSLIT, 2 text as tokens, 3 an alias, 4 a reset
# and a second conversion.
GBIT = dict(IGNORE=0, TRANSLIT=1, TOKENS=2, ALIAS=3, RESET=4)


def gmode(*names):
    v = 0
    for n in names:
        v |= 1 << GBIT[n]
    return v


def gconv_seed(conv, mode, ctl, txt):
    return bytes([conv, mode, len(ctl)]) + bytes(ctl) + txt


def u16le(s):
    return s.encode("utf-16-le", "surrogatepass")


def u32le(s):
    return s.encode("utf-32-le", "surrogatepass")


G_TEXT = "A 中文 香港 \u4e00 \U00020021 \u00ca\u0304\u00ea\u030c\u00ca x\u00ea"
G_LACKING = "a € \U0001F600 \ufeff \uf325 b"
SEEDS["gconv"] = [
    gconv_seed(0, 0, calls((1, 1), (2, 3), (3, 7)), G_TEXT.encode()),
    gconv_seed(0, gmode("IGNORE"), calls((5, 2)), U8_ILLEGAL + G_LACKING.encode()),
    gconv_seed(0, gmode("TRANSLIT"), calls((2, 5)), G_LACKING.encode() + b"\xc3"),
    gconv_seed(0, gmode("TRANSLIT", "IGNORE", "RESET"), calls((3, 1), (1, 9)), b"\xc2\xab" b"a\xc3"),
    gconv_seed(1, gmode("ALIAS"), calls((4, 2), (8, 5)), u32le(G_TEXT + G_LACKING)),
    gconv_seed(2, gmode("TRANSLIT"), calls((1, 2), (3, 1)), u16le(G_TEXT + G_LACKING)),
    gconv_seed(3, gmode("IGNORE"), calls((6, 3)), u32le(G_TEXT) + b"\x00\xd8\x00\x00" + u32le("z")),
    gconv_seed(4, 0, calls((1, 1), (1, 4), (2, 2)), B5_TEXT),
    gconv_seed(4, gmode("IGNORE"), calls((3, 2)), B5_ILLEGAL + b"\x83\x40\x81\x7e" + B5_TEXT),
    gconv_seed(5, gmode("RESET"), calls((2, 3), (1, 5)), B5_TEXT),
    gconv_seed(6, 0, calls((1, 2), (1, 1)), b"a\x88\x62\xa4\x40\x88\xa5"),
    gconv_seed(7, gmode("TRANSLIT"), calls((2, 1)), b"a\x88\x62b\xa4\x40"),
    gconv_seed(8, gmode("IGNORE"), calls((2, 2)), B5_TEXT),
    gconv_seed(9, gmode("TRANSLIT"), calls((1, 1)), b"\xca\xea\xe9 x\xa0"),
    gconv_seed(0, gmode("TOKENS"), calls((2, 2)), bytes([0x41, 0x80, 0x82, 0x81, 0x83, 0x8b, 0x90, 0xc2, 0x00, 0x21])),
]

for name, seeds in SEEDS.items():
    d = os.path.join(HERE, "corpus", name)
    os.makedirs(d, exist_ok=True)
    for i, s in enumerate(seeds):
        with open(os.path.join(d, "seed-%02d" % i), "wb") as f:
            f.write(s)
