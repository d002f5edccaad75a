#!/usr/bin/env python3
"""Gather the regression corpus from Chinese documentation and message
catalogues of the installed Debian packages.

Keeps, per fixture, the distinct lines of real text that hold at least one
character Big5-HKSCS-2008 lacks (the encodable set of data/BIG5-HKSCS2008.txt),
in a fixed order, up to a size limit, and writes SOURCES.txt: every file read,
with its package and version. The committed output was gathered with these
installed (apt-get install --no-install-recommends): manpages-zh,
debian-reference-zh-tw, debian-reference-zh-cn, maint-guide-zh-tw,
debian-faq-zh-cn, aptitude, nano, mc, libgtk-3-common, libgtk-4-common,
nautilus-data, gedit-common, gnome-shell-common, gnome-control-center-data,
evolution-common, libgweather-4-common, gnome-software-common, totem-common;
SOURCES.txt names the files that gave lines. A rerun elsewhere gives other
fixtures, whose counts the test then needs anew.

Usage: gather.py [--out DIR]
"""

import argparse
import glob
import gettext
import gzip
import html
import os
import re
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
LIMIT = 96 * 1024  # bytes of UTF-8 per fixture
FILE_LIMIT = LIMIT // 6  # and per file, so that no one source fills a fixture

FIXTURES = {
    "zh_TW-doc": ["/usr/share/debian-reference/debian-reference.zh-tw.txt.gz",
                  "/usr/share/doc/maint-guide-zh-tw/html/*.html", "/usr/share/man/zh_TW/man*/*.gz",
                  "/usr/lib/systemd/catalog/systemd.zh_TW.catalog", "/usr/share/gnupg/help.zh_TW.txt"],
    "zh_TW-zh_HK-msg": ["/usr/share/locale/zh_TW/LC_MESSAGES/*.mo",
                        "/usr/share/vim/vim90/lang/zh_TW.UTF-8/LC_MESSAGES/*.mo",
                        "/usr/share/locale/zh_HK/LC_MESSAGES/*.mo"],
    "zh_CN": ["/usr/share/debian-reference/debian-reference.zh-cn.txt.gz",
              "/usr/share/doc/debian/FAQ/debian-faq.zh-cn.txt.gz", "/usr/share/man/zh_CN/man*/*.gz",
              "/usr/lib/systemd/catalog/systemd.zh_CN.catalog", "/usr/share/locale/zh_CN/LC_MESSAGES/*.mo"],
}


def encodable():
    s = set(range(0x80))
    for line in open(os.path.join(ROOT, "data", "BIG5-HKSCS2008.txt"), encoding="ascii"):
        if not line.startswith("#"):
            s.add(int(line.split()[1][2:], 16))
    return s


def texts(path):
    """The human text of one file, as lines."""
    if path.endswith(".mo"):
        with open(path, "rb") as f:
            try:
                t = gettext.GNUTranslations(f)
            except (UnicodeDecodeError, OSError):
                return []
        out = []
        for key, value in sorted(t._catalog.items(), key=lambda kv: str(kv[0])):
            if key == "" or not isinstance(value, str):
                continue
            out += value.split("\n")
        return out
    raw = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        return []
    if path.endswith(".html"):
        text = html.unescape(re.sub(r"<[^>]*>", "", text))
    return text.split("\n")


def package_of(path):
    r = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
    if r.returncode != 0:
        return "?"
    pkg = r.stdout.split(":")[0].strip()
    v = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", pkg], capture_output=True, text=True).stdout
    return f"{pkg} {v}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=HERE)
    args = ap.parse_args()
    enc = encodable()
    sources = ["# Where the fixtures' lines come from: fixture, file, Debian package and version.",
               "# Written by gather.py; each fixture holds the distinct lines of these files that have a",
               "# character Big5-HKSCS-2008 lacks, in this order, up to 96 KiB (16 KiB from one file)."]
    for name, patterns in FIXTURES.items():
        files = [p for pat in patterns for p in sorted(glob.glob(pat))]
        seen, lines, size, used = set(), [], 0, []
        for path in files:
            took = False
            file_size = 0
            for line in texts(path):
                line = line.strip()
                if not line or line in seen or all(ord(ch) in enc for ch in line):
                    continue
                n = len(line.encode()) + 1
                if size + n > LIMIT or file_size + n > FILE_LIMIT:
                    break
                seen.add(line)
                lines.append(line)
                size += n
                file_size += n
                took = True
            if took:
                used.append(path)
            if size >= LIMIT - 256:
                break
        with open(os.path.join(args.out, name + ".txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        for path in used:
            sources.append(f"{name}\t{path}\t{package_of(path)}")
        print(f"{name}: {len(lines)} lines, {size} bytes from {len(used)} files")
    with open(os.path.join(args.out, "SOURCES.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(sources) + "\n")


if __name__ == "__main__":
    main()
