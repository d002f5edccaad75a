#!/usr/bin/env bash
# The system-wide install, tested: installs the gconv module and its
# configuration into the system's gconv directory, runs iconvconfig, checks
# that iconv(1) lists and uses BIG5-HKSCS2008 without GCONV_PATH, then removes
# both, runs iconvconfig again and checks that the system is as it was
# (`iconv -l`, the cache file, the directory's listing). Root, on a machine
# that may be changed; the build directory must be configured with
# -DCMAKE_INSTALL_PREFIX=/usr.
#   gconv/system_install_check.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
[ "$(id -u)" = 0 ] || { echo "$0: needs root" >&2; exit 2; }
unset GCONV_PATH

multiarch=$(gcc -print-multiarch 2>/dev/null || true)
dir=/usr/lib${multiarch:+/$multiarch}/gconv
[ -f "$dir/gconv-modules" ] || { echo "$0: no system gconv directory at $dir" >&2; exit 2; }
so="$dir/BIG5-HKSCS2008.so"
conf="$dir/gconv-modules.d/BIG5-HKSCS2008.conf"
had_confdir=0
[ -d "$dir/gconv-modules.d" ] && had_confdir=1

state() {
  iconv -l | md5sum
  if [ -f "$dir/gconv-modules.cache" ]; then md5sum <"$dir/gconv-modules.cache"; else echo "no cache"; fi
  find "$dir" -printf '%P %s %m\n' | sort | md5sum
}
# grep reads all of its input (no -q): under pipefail an early exit would
# fail the pipeline through iconv's broken pipe.
listed() { iconv -l | tr ',' '\n' | tr -d ' ' | grep -x 'BIG5-HKSCS2008//' >/dev/null; }
hex() { od -An -tx1 | tr -d ' \n'; }
fail() { echo "$0: $*" >&2; exit 1; }

listed && fail "BIG5-HKSCS2008 is already known to the system; not touching it"
[ -e "$so" ] || [ -e "$conf" ] && fail "$so or $conf already exists"
before=$(state)

remove() {
  rm -f "$so" "$conf"
  [ "$had_confdir" = 1 ] || rmdir "$dir/gconv-modules.d" 2>/dev/null || true
  iconvconfig
}
trap remove EXIT

cmake --install "$build" --component gconv
[ -f "$so" ] && [ -f "$conf" ] || fail "cmake --install did not put the module and its configuration in $dir"
iconvconfig
listed || fail "iconv -l does not list BIG5-HKSCS2008// after iconvconfig"
[ "$(printf 'A\xe4\xb8\xad\xc3\xaa\xcc\x84\xc3\xaa' | iconv -f UTF-8 -t BIG5-HKSCS2008 | hex)" = 41a4a488a388a7 ] ||
  fail "UTF-8 to BIG5-HKSCS2008 without GCONV_PATH"
[ "$(printf 'A\xa4\xa4\x88\xa3' | iconv -f BIG5-HKSCS2008 -t UTF-8 | hex)" = 41e4b8adc3aacc84 ] ||
  fail "BIG5-HKSCS2008 to UTF-8 without GCONV_PATH"
[ "$(printf 'A\0\x2d\x4e' | iconv -f UTF-16LE -t big5-hkscs:2008 | hex)" = 41a4a4 ] ||
  fail "UTF-16LE to an alias, through INTERNAL"
# UTF-8 reaches the module through INTERNAL unless the direct step is
# declared, so //TRANSLIT is heard: a character the library declines (or any,
# without the library) becomes "?".
if grep -E '^module[[:space:]]+ISO-10646/UTF8/[[:space:]]+BIG5-HKSCS2008//' "$conf" >/dev/null; then
  echo "the direct UTF-8 step is declared: //TRANSLIT from UTF-8 not checked"
else
  [ "$(printf 'a\360\237\230\200\344\270\200' | iconv -f UTF-8 -t BIG5-HKSCS2008//TRANSLIT | hex)" = 613fa440 ] ||
    fail "UTF-8 to BIG5-HKSCS2008//TRANSLIT without GCONV_PATH"
fi
echo "installed and working: $so, $conf"

remove
trap - EXIT
after=$(state)
[ "$before" = "$after" ] || fail "the system's gconv state differs after the removal"
listed && fail "BIG5-HKSCS2008 still listed after the removal"
echo "removed; iconv -l, the cache and $dir are as before"
