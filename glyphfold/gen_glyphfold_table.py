#!/usr/bin/python3
"""Generate glyphfold/glyphfold_table.h, the transliteration table.

For every code point that the Big5-HKSCS-2008 module cannot encode, picks at
most one replacement of 0 to 8 code points, each of which the module encodes.
The rules, in order of precedence (the first that yields a result that
encodes wins):

  format    invisible characters (default-ignorable format characters,
            variation selectors, the combining grapheme joiner): nothing
  big5      another Big5 table (glibc's BIG5 and CP950, Python's big5 and
            cp950) decodes some code to this character: what our table
            decodes that code to
  nfkc      the compatibility decomposition (ICU's NFKC); fractions get a
            leading space and an ASCII slash; never super- or subscripts
  digit     a decimal digit of any script (General Category Nd): the ASCII
            digit of its value
  han       Simplified to Traditional (ICU "Hans-Hant", then OpenCC's
            STCharacters), each followed by OpenCC's Taiwan forms, then its
            Hong Kong forms, if needed; then the Japanese form to Traditional
            (OpenCC's JPShinjitaiCharacters, then JPVariantsRev, as its jp2t
            reads them), likewise followed; then the Taiwan and Hong Kong
            forms of the character itself; then the Unihan variants
            (traditional, semantic, Z) when exactly one encodes
  latin     a Latin letter with marks: the longest composition of its letter
            and leading marks that encodes, else ICU "Latin-ASCII"; Greek
            letters with marks likewise, without the ASCII step
  ascii     ICU "Latin-ASCII" for other Latin and common characters
  reviewed  glyphfold/reviewed.txt, for what the others lack; it also
            names characters that no rule may map

A result code point that does not encode may itself be folded once by the
table. Never mapped: private-use, unassigned, surrogate, control and
noncharacter code points, characters that encode, super- and subscripts of
one character (but ™ is TM),
and (except by nfkc within their own script) letters and other numbers of
scripts other than Latin, Common and Han.

The encodable set is exactly what the module encodes: ASCII and the code
points of data/BIG5-HKSCS2008.txt (the composite rows there are private-use
code points, which results never use).

Usage: gen_glyphfold_table.py [--output PATH] [--check] [--reviewed PATH] [--list PATH]
  --check  compare with the existing output instead of writing it (exit 1
           if it differs other than in the recorded package versions)
Exits 77 when an input is missing (a check is then skipped).
"""

import argparse
import bz2
import codecs
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(ROOT, "data", "BIG5-HKSCS2008.txt")
REVIEWED = os.path.join(HERE, "reviewed.txt")
OUTPUT = os.path.join(HERE, "glyphfold_table.h")
UCD = "/usr/share/unicode"
OPENCC = "/usr/share/opencc"
OPENCC_TABLES = ("STCharacters", "TWVariants", "HKVariants", "JPShinjitaiCharacters", "JPVariantsRev")
PACKAGES = ["unicode-data", "libicu72", "python3-icu", "libopencc1.1", "opencc", "libc6", "python3.11"]

MAX_CPS = 8
# Direct index: a block number per 64 code points, then per code point of the
# block its entry's number plus one (0: none). Block 0 is the empty block.
BLOCK_SHIFT = 6
BLOCK = 1 << BLOCK_SHIFT
BLOCKS_TOP = 0x110000 >> BLOCK_SHIFT
# Result values: a single code point as itself, else this bit, the length in
# bits 24-27 and the offset into the pool below.
MULTI = 0x80000000

sys.path.insert(0, os.path.join(ROOT, "tools"))
from c_array import c_array  # noqa: E402


def skip(why):
    print(f"gen_glyphfold_table: input missing ({why}); nothing done", file=sys.stderr)
    sys.exit(77)


def fail(why):
    print(f"gen_glyphfold_table: {why}", file=sys.stderr)
    sys.exit(1)


# --- inputs ---------------------------------------------------------------

def read_mapping(path):
    """Big5 code -> code point, and the set of code points the module encodes."""
    code_to_cp = {}
    for line in open(path, encoding="ascii"):
        if line.startswith("#"):
            continue
        code, cp = line.split()
        code_to_cp[int(code, 16)] = int(cp[2:], 16)
    encodable = set(range(0x80)) | set(code_to_cp.values())
    return code_to_cp, encodable


def ucd_ranges(name):
    """Yields (first, last, fields) of a UCD property file."""
    for line in open(os.path.join(UCD, name), encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = [f.strip() for f in line.split(";")]
        r = fields[0].split("..")
        yield int(r[0], 16), int(r[-1], 16), fields[1:]


def read_ucd():
    """General category, decomposition tag and decimal digit value per code point, script per code point."""
    gc, tag, digit = {}, {}, {}
    first = None
    for line in open(os.path.join(UCD, "UnicodeData.txt"), encoding="utf-8"):
        f = line.split(";")
        cp = int(f[0], 16)
        if f[1].endswith(", First>"):
            first = cp
            continue
        if f[1].endswith(", Last>"):
            for c in range(first, cp + 1):
                gc[c] = f[2]
            continue
        gc[cp] = f[2]
        if f[2] == "Nd":
            digit[cp] = int(f[6])
        if f[5].startswith("<"):
            tag[cp] = f[5][1:f[5].index(">")]
    script = {}
    for a, b, fields in ucd_ranges("Scripts.txt"):
        for c in range(a, b + 1):
            script[c] = fields[0]
    ignorable = set()
    for a, b, fields in ucd_ranges("DerivedCoreProperties.txt"):
        if fields[0] == "Default_Ignorable_Code_Point":
            ignorable.update(range(a, b + 1))
    return gc, tag, digit, script, ignorable


def read_unihan_variants():
    """code point -> encodable-agnostic list of variant code points."""
    fields = ("kTraditionalVariant", "kSemanticVariant", "kZVariant")
    out = {}
    with bz2.open(os.path.join(UCD, "Unihan_Variants.txt.bz2"), "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cp, field, value = line.rstrip("\n").split("\t")
            if field not in fields:
                continue
            targets = [int(v.split("<")[0][2:], 16) for v in value.split()]
            out.setdefault(int(cp[2:], 16), []).extend(targets)
    return out


def read_opencc(name, tmp):
    """An OpenCC dictionary as character -> candidates (first preferred)."""
    txt = os.path.join(tmp, name + ".txt")
    subprocess.run(["opencc_dict", "-i", os.path.join(OPENCC, name + ".ocd2"), "-o", txt, "-f", "ocd2", "-t", "text"],
                   check=True, stdout=subprocess.DEVNULL)
    out = {}
    for line in open(txt, encoding="utf-8"):
        key, values = line.rstrip("\n").split("\t")
        if len(key) == 1:
            out[ord(key)] = [v for v in values.split(" ") if v]
    return out


def other_big5_tables(code_to_cp):
    """code point -> what our table decodes the code another Big5 table gives it."""
    from extract_big5hkscs2008 import Iconv, TRAILS
    decoders = []
    for name in ("BIG5", "CP950"):
        conv = Iconv("UCS-4BE", name)

        def dec(b, conv=conv):
            err, out = conv.convert(b)
            return None if err or len(out) != 4 else int.from_bytes(out, "big")
        decoders.append(dec)
    for name in ("big5", "cp950"):
        def dec(b, name=name):
            try:
                s = codecs.decode(b, name)
            except UnicodeDecodeError:
                return None
            return ord(s) if len(s) == 1 else None
        decoders.append(dec)
    found = {}
    for lead in range(0x81, 0xFF):
        for trail in TRAILS:
            code = lead << 8 | trail
            ours = code_to_cp.get(code)
            if ours is None or 0xE000 <= ours <= 0xF8FF or ours == 0xFFFD:
                continue
            for dec in decoders:
                theirs = dec(bytes((lead, trail)))
                if theirs is not None and theirs != ours:
                    found.setdefault(theirs, ours)  # the first table in the order above decides
    return found


def package_versions():
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}\n"] + PACKAGES,
                         capture_output=True, text=True, check=False).stdout
    return [line for line in out.splitlines() if line.strip()]


# --- rules ----------------------------------------------------------------

class Builder:
    def __init__(self, reviewed=REVIEWED):
        self.reviewed_path = reviewed
        for path in (DATA, reviewed, os.path.join(UCD, "UnicodeData.txt"), os.path.join(UCD, "Unihan_Variants.txt.bz2"),
                     *(os.path.join(OPENCC, name + ".ocd2") for name in OPENCC_TABLES)):
            if not os.path.exists(path):
                skip(path)
        try:
            import icu
        except ImportError:
            skip("python3-icu")
        try:
            subprocess.run(["opencc_dict", "--version"], capture_output=True, check=False)
        except FileNotFoundError:
            skip("opencc_dict")
        self.icu = icu
        self.code_to_cp, self.encodable = read_mapping(DATA)
        self.gc, self.tag, self.digit, self.script, self.ignorable = read_ucd()
        self.variants = read_unihan_variants()
        with tempfile.TemporaryDirectory() as tmp:
            self.st = read_opencc("STCharacters", tmp)
            self.tw = read_opencc("TWVariants", tmp)
            self.hk = read_opencc("HKVariants", tmp)
            # Japanese form -> Traditional; the ambiguous shinjitai list is read first, as jp2t does.
            self.jp = read_opencc("JPVariantsRev", tmp)
            self.jp.update(read_opencc("JPShinjitaiCharacters", tmp))
        self.big5 = other_big5_tables(self.code_to_cp)
        self.nfkc = icu.Normalizer2.getNFKCInstance()
        self.nfd = icu.Normalizer2.getNFDInstance()
        self.nfc = icu.Normalizer2.getNFCInstance()
        self.hans_hant = icu.Transliterator.createInstance("Hans-Hant")
        self.latin_ascii = icu.Transliterator.createInstance("Latin-ASCII")
        self.reviewed = self.read_reviewed()

    def read_reviewed(self):
        out = {}
        self.never = set()
        for line in open(self.reviewed_path, encoding="utf-8"):
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            if line[1:] == ["never"]:
                self.never.add(int(line[0][2:], 16))
                continue
            cps = [int(x[2:], 16) for x in line]
            out[cps[0]] = cps[1:]
        return out

    # Characters never given an entry, whatever a source says.
    def eligible(self, c):
        g = self.gc.get(c, "Cn")
        if g in ("Co", "Cn", "Cs", "Cc") or (c & 0xFFFE) == 0xFFFE or 0xFDD0 <= c <= 0xFDEF:
            return False
        if c in self.encodable or c in self.never:
            return False
        # A raised or lowered single character is an exponent or index (R² is not R2); a raised
        # abbreviation (™, ℠) is a sign of its own and folds to its letters.
        if self.tag.get(c) in ("super", "sub") and len(self.nfkc.normalize(chr(c))) == 1:
            return False
        return True

    def other_script(self, c):
        return self.script.get(c, "Unknown") not in ("Latin", "Common", "Inherited", "Han")

    def encodes(self, cps):
        return len(cps) <= MAX_CPS and all(cp in self.encodable and not 0xE000 <= cp <= 0xF8FF for cp in cps)

    def uncps(self, s):
        return [ord(ch) for ch in s]

    def rule_format(self, c):
        if c in self.ignorable and (self.gc[c] == "Cf" or 0xFE00 <= c <= 0xFE0F or 0xE0100 <= c <= 0xE01EF
                                    or c == 0x034F):
            return []
        return None

    def rule_digit(self, c):
        # A decimal digit means its number whatever the script (٣, ۴, १ are 3, 4, 1); super- and
        # subscripts and other numbers (Ethiopic, Tamil tens) are not Nd and stay.
        return [0x30 + self.digit[c]] if self.gc[c] == "Nd" else None

    def rule_big5(self, c):
        t = self.big5.get(c)
        return [t] if t is not None else None

    def rule_nfkc(self, c):
        s = self.nfkc.normalize(chr(c))
        if s == chr(c):
            return None
        if self.other_script(c):
            # Within its own script only: no romanisation, no digits turned ASCII.
            if any(self.script.get(ord(ch)) not in (self.script[c], "Common", "Inherited") for ch in s):
                return None
            if self.gc[c] in ("Nd", "No", "Nl"):
                return None
        if self.tag.get(c) == "fraction":
            s = " " + s.replace("\u2044", "/")
        return self.uncps(s)

    def regional(self, c):
        """The Taiwan forms, then the Hong Kong forms, of c (those that do not encode are passed over)."""
        for t in self.tw.get(c, []) + self.hk.get(c, []):
            if len(t) == 1:
                yield ord(t)

    def han_candidates(self, c):
        """Yields candidate single code points in order of preference."""
        # Simplified first: a character that is both Simplified and Japanese (湿) is read as Chinese.
        for s in (self.hans_hant.transliterate(chr(c)), (self.st.get(c) or [""])[0], (self.jp.get(c) or [""])[0]):
            if len(s) == 1 and ord(s) != c:
                yield ord(s)
                yield from self.regional(ord(s))
        yield from self.regional(c)
        targets = {t for t in self.variants.get(c, []) if t != c and self.encodes([t])}
        if len(targets) == 1:
            yield targets.pop()

    def rule_han(self, c):
        if self.script.get(c) != "Han":
            return None
        for t in self.han_candidates(c):
            if self.encodes([t]):
                return [t]
        return None

    def rule_latin(self, c):
        # Greek letters lose their marks the same way, within their script (not Cyrillic,
        # where й, ў or ѓ are letters of their own).
        sc = self.script.get(c)
        if sc not in ("Latin", "Greek") or not self.gc[c].startswith("L"):
            return None
        d = self.nfd.normalize(chr(c))
        for k in range(len(d) - 1, 0, -1):
            s = self.nfc.normalize(d[:k])
            if len(s) == 1 and self.encodes([ord(s)]):
                return [ord(s)]
        return self.rule_ascii(c) if sc == "Latin" else None

    def rule_ascii(self, c):
        if self.other_script(c):
            return None
        s = self.latin_ascii.transliterate(chr(c))
        return self.uncps(s) if s != chr(c) and s else None

    def rule_reviewed(self, c):
        return self.reviewed.get(c)

    RULES = ("format", "big5", "nfkc", "digit", "han", "latin", "ascii", "reviewed")

    def build(self):
        candidates = {}  # code point -> [(rule, result)] in rule order
        for c in range(0x110000):
            if not self.eligible(c):
                continue
            for rule in self.RULES:
                r = getattr(self, "rule_" + rule)(c)
                if r is not None:
                    candidates.setdefault(c, []).append((rule, r))
        for c in self.reviewed:
            if not self.eligible(c):
                fail(f"reviewed entry U+{c:04X}: the character encodes or must never be mapped")
            if len(self.reviewed[c]) > MAX_CPS:
                fail(f"reviewed entry U+{c:04X}: the result is longer than {MAX_CPS} code points")
            if not self.encodes(self.reviewed[c]):
                fail(f"reviewed entry U+{c:04X}: the result does not encode")
        table = {}
        for c, cands in candidates.items():
            for rule, r in cands:
                if self.encodes(r):
                    table[c] = (rule, r)
                    break
        # One more fold of result code points that do not encode (ǆ -> d ž -> d z).
        for c, cands in candidates.items():
            if c in table:
                continue
            for rule, r in cands:
                folded = []
                for cp in r:
                    folded += [cp] if self.encodes([cp]) else table.get(cp, (None, [0x110000]))[1]
                if self.encodes(folded):
                    table[c] = (rule, folded)
                    break
        for c in self.reviewed:
            if table[c][0] != "reviewed":
                fail(f"reviewed entry U+{c:04X} is already given by {table[c][0]}: remove it")
        self.verify(table)
        return table

    def verify(self, table):
        for c, (rule, r) in table.items():
            if not self.eligible(c) or not self.encodes(r) or (not r and rule != "format"):
                fail(f"entry U+{c:04X} ({rule}) fails verification")


# --- output ---------------------------------------------------------------

def emit(table, versions):
    keys = sorted(table)
    pool = []
    values = []
    for c in keys:
        r = table[c][1]
        if len(r) == 1:
            values.append(r[0])
        else:
            values.append(MULTI | len(r) << 24 | len(pool))
            pool += r
    if len(keys) >= 0x10000 or len(pool) >= 1 << 24:
        fail("table too large for its index")
    top = [0] * BLOCKS_TOP
    slots = [0] * BLOCK  # block 0: nothing
    for i, c in enumerate(keys):
        b = c >> BLOCK_SHIFT
        if top[b] == 0:
            top[b] = len(slots) // BLOCK
            slots += [0] * BLOCK
        slots[top[b] * BLOCK + (c & (BLOCK - 1))] = i + 1
    if len(slots) // BLOCK >= 0x10000:
        fail("too many blocks for the index")
    for c in range(0x110000):  # the index gives exactly the table
        i = slots[top[c >> BLOCK_SHIFT] * BLOCK + (c & (BLOCK - 1))]
        if (i != 0) != (c in table) or (i and keys[i - 1] != c):
            fail(f"index wrong at U+{c:04X}")
    counts = {}
    for rule, _ in table.values():
        counts[rule] = counts.get(rule, 0) + 1

    lines = []
    w = lines.append
    w("// Generated by glyphfold/gen_glyphfold_table.py; do not edit. Rerun it to regenerate.")
    w("// Inputs: data/BIG5-HKSCS2008.txt (the encodable set), glyphfold/reviewed.txt, and the Debian packages")
    for v in versions:
        w(f"//   {v}")
    w("// (UnicodeData.txt, Scripts.txt, DerivedCoreProperties.txt, Unihan_Variants.txt of unicode-data; ICU NFKC,")
    w("// \"Hans-Hant\" and \"Latin-ASCII\" through python3-icu; OpenCC's " + ", ".join(OPENCC_TABLES[:3]) + ",")
    w("// " + " and ".join(OPENCC_TABLES[3:]) + " of libopencc1.1, read with opencc_dict; glibc's BIG5 and CP950")
    w("// and Python's big5 and cp950 as the other Big5 tables).")
    w("// Entries per rule: " + ", ".join(f"{r} {counts.get(r, 0)}" for r in Builder.RULES) + f"; {len(keys)} in all.")
    w("#ifndef GLYPHFOLD_TABLE_H")
    w("#define GLYPHFOLD_TABLE_H")
    w("")
    w("#include <cstdint>")
    w("")
    w("namespace glyphfold {")
    w("")
    w(f"inline constexpr unsigned kEntries = {len(keys)};")
    w(f"inline constexpr unsigned kPoolLen = {len(pool)};")
    w(f"inline constexpr unsigned kBlockShift = {BLOCK_SHIFT};")
    w(f"inline constexpr unsigned kTopLen = {BLOCKS_TOP};")
    w(f"inline constexpr unsigned kSlotsLen = {len(slots)};")
    w(f"inline constexpr uint32_t kMulti = 0x{MULTI:08X};  // value: bit 31, length in bits 24-27, pool offset below")
    w("")
    w("// The results, in the order of their characters (named in the comment with the rule that gave them):")
    w("// one code point as itself, or kMulti | length << 24 | offset into kPool.")
    w("inline constexpr uint32_t kValues[kEntries] = {")
    for c, v in zip(keys, values):
        w(f"    0x{v:08X},  // U+{c:04X} {table[c][0]}")
    w("};")
    w("")
    w("// Results of more than one code point (and none: length 0).")
    lines += c_array("inline constexpr uint32_t kPool[kPoolLen + 1] =", pool, 8, lambda cp: f"0x{cp:04X},", "    ",
                     last=["    0,"])
    w("")
    w("// kTop[cp >> kBlockShift]: the block of cp's 64 code points (0: the empty block).")
    lines += c_array("inline constexpr uint16_t kTop[kTopLen] =", top, 16, lambda x: f"{x},", "    ")
    w("")
    w("// kSlots[block * 64 + (cp & 63)]: the index into kValues plus one, or 0 for no entry.")
    lines += c_array("inline constexpr uint16_t kSlots[kSlotsLen] =", slots, 16, lambda x: f"{x},", "    ")
    w("")
    w("}  // namespace glyphfold")
    w("")
    w("#endif")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--output", default=OUTPUT)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--reviewed", default=REVIEWED, help="the reviewed list to read (tests give broken ones)")
    ap.add_argument("--list", help="also write the table as text (code point, rule, result) to this file")
    args = ap.parse_args()
    b = Builder(args.reviewed)
    table = b.build()
    text = emit(table, package_versions())
    if args.list:
        with open(args.list, "w", encoding="utf-8") as f:
            for c in sorted(table):
                rule, r = table[c]
                f.write(f"U+{c:04X}\t{rule}\t{' '.join(f'U+{x:04X}' for x in r)}\t{chr(c)}\t{''.join(map(chr, r))}\n")
    if args.check:
        try:
            old = open(args.output, encoding="utf-8").read()
        except OSError:
            old = None
        # The recorded package versions may move with security updates; the table may not.
        def body(t):
            return [line for line in (t or "").splitlines() if not line.startswith("//   ")]
        if body(old) != body(text):
            fail(f"{args.output} is not what the generator makes of its inputs; rerun it")
        if old != text:
            print("note: the input packages' versions differ from the recorded ones", file=sys.stderr)
        print(f"{args.output}: current ({len(table)} entries)")
        return
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"{args.output}: {len(table)} entries")


if __name__ == "__main__":
    main()
