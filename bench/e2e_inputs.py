"""The end-to-end benchmark's extra inputs, generated from files of the tree.

- Real-text-like: the CJK mix (text.utf8) with about one character in 10,000
  a no-break space in place of a space, the character real Traditional Chinese
  documentation lacks most often.
- Simplified Chinese: lines of the zh_CN fixture (tests/glyphfold/corpus, gathered
  from Debian's documentation) in random order, with enough of the characters
  Big5-HKSCS-2008 lacks swapped for characters of the same text it has that
  LACKING_SHARE of all characters are lacking ones.

Which characters lack a code is asked of the converter under test itself
(hkconv, one character a line, --unmappable=discard): the files are then right
for the build that is measured.
"""
import random
import subprocess

NBSP_EVERY = 10000
LACKING_SHARE = 0.08  # real zh_CN documentation and message catalogues: 4 to 12%


def with_nbsp(src, dst, bytes_per_char):
    """Copies src to dst with a space turned into U+00A0 about every NBSP_EVERY
    characters; returns the number turned."""
    data = bytearray(open(src, "rb").read())
    step = max(1, int(NBSP_EVERY * bytes_per_char))
    rng = random.Random(10000)
    out, last, turned = [], 0, 0
    for start in range(0, len(data), step):
        at = data.find(b" ", start + rng.randrange(step // 2), start + step)
        if at < 0:
            continue
        out.append(bytes(data[last:at]))
        out.append(b"\xc2\xa0")
        last = at + 1
        turned += 1
    out.append(bytes(data[last:]))
    with open(dst, "wb") as f:
        f.write(b"".join(out))
    return turned


def lacking_set(hkconv, chars):
    """The characters of `chars` that Big5-HKSCS-2008 has no code for."""
    chars = sorted(chars)
    text = "".join(c + "\n" for c in chars).encode()
    out = subprocess.run([hkconv, "-f", "UTF-8", "--unmappable=discard", "-s"], input=text,
                         stdout=subprocess.PIPE, check=True).stdout
    return {c for c, line in zip(chars, out.split(b"\n")) if line == b""}


def simplified(hkconv, fixture, dst, size):
    """Writes about `size` bytes of Simplified-Chinese text to dst; returns
    (characters, lacking characters)."""
    lines = [ln for ln in open(fixture, encoding="utf-8").read().split("\n") if ln]
    chars = set("".join(lines))
    lack = lacking_set(hkconv, chars)
    # Characters of the text that have a code, as often as they occur in it.
    kept = [c for ln in lines for c in ln if c not in lack and ord(c) >= 0x3400]
    total = sum(len(ln) for ln in lines)
    lacking = sum(1 for ln in lines for c in ln if c in lack)
    keep_share = min(1.0, LACKING_SHARE * total / lacking)
    rng = random.Random(2008)
    n_chars = n_lack = written = 0
    with open(dst, "w", encoding="utf-8") as f:
        while written < size:
            rng.shuffle(lines)
            for ln in lines:
                out = []
                for c in ln:
                    if c in lack:
                        if rng.random() < keep_share:
                            n_lack += 1
                        else:
                            c = kept[rng.randrange(len(kept))]
                    out.append(c)
                s = "".join(out) + "\n"
                n_chars += len(s)
                written += len(s.encode())
                f.write(s)
                if written >= size:
                    break
    return n_chars, n_lack
