#!/usr/bin/python3
"""The generator refuses what must not enter the table: each broken reviewed
list below must stop it with its reason, before anything is written. Exits 77
(skipped) when the generator's inputs are not installed."""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GEN = os.path.join(ROOT, "glyphfold", "gen_glyphfold_table.py")
GOOD = open(os.path.join(ROOT, "glyphfold", "reviewed.txt"), encoding="utf-8").read()

CASES = [
    ("a result the module cannot encode", "U+2318 U+20AC\n", "does not encode"),
    ("a result of nine code points", "U+2318" + " U+0078" * 9 + "\n", "longer than 8"),
    ("an entry for a character on the never list", "U+2020 U+002B\n", "encodes or must never be mapped"),
    ("a character that encodes", "U+4E00 U+0078\n", "encodes or must never be mapped"),
    ("a private-use character", "U+E000 U+0078\n", "encodes or must never be mapped"),
    ("an entry another source gives", "U+00A0 U+0020\n", "already given by nfkc"),
    ("an entry for a decimal digit", "U+0663 U+0033\n", "already given by digit"),
]


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "table.h")
        for what, extra, reason in CASES:
            path = os.path.join(tmp, "reviewed.txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(GOOD + extra)
            r = subprocess.run([sys.executable, GEN, "--reviewed", path, "--output", out],
                               capture_output=True, text=True)
            if r.returncode == 77:
                print(r.stderr.strip())
                sys.exit(77)
            if r.returncode != 1 or reason not in r.stderr or os.path.exists(out):
                print(f"FAIL {what}: exit {r.returncode}, {r.stderr.strip()!r}")
                failed += 1
            else:
                print(f"ok   {what}: {r.stderr.strip()}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
