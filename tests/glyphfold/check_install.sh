#!/bin/sh
# cmake --install puts the library at the fixed path under DESTDIR, as its own
# component; an install of the rest leaves it out.
# Usage: check_install.sh BUILD_DIR
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
DESTDIR="$tmp/only" cmake --install "$build" --component glyphfold >/dev/null
test -f "$tmp/only/usr/lib/iconv/64/glyphfold.so.1" || { echo "not installed at /usr/lib/iconv/64/glyphfold.so.1"; exit 1; }
left=$(cd "$tmp/only" && find . -type f | grep -v '^\./usr/lib/iconv/64/glyphfold\.so\.1$' || true)
[ -z "$left" ] || { echo "the glyphfold component installs more: $left"; exit 1; }
DESTDIR="$tmp/rest" cmake --install "$build" --component Unspecified --prefix "$tmp/prefix" >/dev/null
[ ! -e "$tmp/rest/usr/lib/iconv/64/glyphfold.so.1" ] || { echo "installed without its component"; exit 1; }
echo "glyphfold install ok"
