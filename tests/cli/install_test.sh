#!/usr/bin/env bash
# Installs the build to a temporary prefix (every component but the
# transliteration library, whose path is fixed) and checks the installed
# tree: its files, hkconv's RUNPATH, that the installed library finds modules
# only beside itself or where HKICONV_MODULE_DIR says (never in the build
# tree), and that the README's C example builds and runs as written.
# Usage: install_test.sh BUILD-DIR SOURCE-DIR [sanitized]
set -euo pipefail
build=$1 src=$2 sanitized=${3:-}
prefix=$(mktemp -d /tmp/hk-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fails=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; fails=$((fails + 1)); fi
}

while read -r component; do
  [ -n "$component" ] && cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done <"$build/install-components.txt"
libdir=$(sed -n 's/^libdir=\${prefix}\///p' "$prefix"/lib*/pkgconfig/hkiconv.pc)
unset HKICONV_MODULE_DIR

for f in bin/hkconv "$libdir/libhkiconv.so.1" "$libdir/iconv/UCS-4BE@BIG5-HKSCS2008.so" include/hkiconv.h \
  "$libdir/pkgconfig/hkiconv.pc" share/man/man1/hkconv.1 share/man/man3/hkiconv.3; do
  check "installed $f" test -f "$prefix/$f"
done
check "nothing written outside the prefix's usual folders" \
  test -z "$(cd "$prefix" && ls -A | grep -Ev '^(bin|include|lib|lib64|share)$' || true)"

runpath=$(readelf -d "$prefix/bin/hkconv" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
check "hkconv's RUNPATH is relative to itself ($runpath)" test "$runpath" = "\$ORIGIN/../$libdir"
check "hkconv uses the installed library" \
  grep -qF "libhkiconv.so.1 => $prefix/" <(ldd "$prefix/bin/hkconv")
check "no build-tree path in the installed library's strings" \
  test -z "$(readelf -p .rodata "$prefix/$libdir/libhkiconv.so.1" | grep -F "$build" || true)"

listed=$("$prefix/bin/hkconv" -l)
check "hkconv -l lists the installed modules" grep -q "^UCS-4BE -> BIG5-HKSCS2008	$prefix/$libdir/iconv/" <<<"$listed"
check "hkconv -l lists nothing from elsewhere" test -z "$(grep ' -> ' <<<"$listed" | grep -v "	$prefix/$libdir/iconv/" || true)"
check "hkconv converts" test "$(printf 'A\344\270\200' | "$prefix/bin/hkconv" -f UTF-8 | od -An -tx1 | tr -d ' ')" = 41a440

# With the installed modules gone, the build tree's (still there) must not
# stand in for them.
mkdir "$prefix/saved" && mv "$prefix/$libdir/iconv/"*.so "$prefix/saved/"
check "without installed modules hkconv -l finds none" \
  test "$("$prefix/bin/hkconv" -l 2>&1 || true)" = "hkconv: no conversion modules found"
msg=$(printf 'A' | "$prefix/bin/hkconv" -f UTF-8 2>&1 || true)
check "without installed modules a conversion fails naming the installed directory" \
  grep -qF "in $prefix/$libdir/iconv" <<<"$msg"
check "HKICONV_MODULE_DIR names another directory" \
  grep -q "	$build/lib/iconv/" <(HKICONV_MODULE_DIR="$build/lib/iconv" "$prefix/bin/hkconv" -l)
mv "$prefix/saved/"*.so "$prefix/$libdir/iconv/" && rmdir "$prefix/saved"

# The README's C example, compiled and run as the README says.
if [ -z "$sanitized" ]; then
  awk '/^```c$/{on=1; next} /^```$/{if (on) exit} on' "$src/README.md" >"$prefix/prog.c"
  cmd=$(awk '/^```sh$/{on=1; next} /^```$/{on=0} on && /^cc prog.c/' "$src/README.md")
  check "the README names the compile command" test -n "$cmd"
  (cd "$prefix" && export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" && eval "$cmd -o prog") || true
  check "the README's C example builds" test -x "$prefix/prog"
  check "the README's C example runs and prints a4 40 88 a7" test "$("$prefix/prog" 2>&1)" = "a4 40 88 a7 "
fi

echo "$fails failed"
[ "$fails" -eq 0 ]
