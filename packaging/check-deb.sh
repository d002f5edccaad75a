#!/usr/bin/env bash
# Checks the built packages with lintian, installs them with dpkg (as root, on
# a throwaway machine), checks the installed tool and development files, and
# purges them again, checking that the system's iconv is as it was and that
# dpkg keeps nothing of them. Usage: packaging/check-deb.sh hkiconv_*.deb libhkiconv-dev_*.deb
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 PACKAGE.deb..." >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
debs=("$@")
packages=()
deb=
for d in "${debs[@]}"; do
  packages+=("$(dpkg-deb -f "$d" Package)")
  if [ "${packages[-1]}" = hkiconv ]; then deb=$d; fi
done
[ -n "$deb" ] || { echo "$0: no hkiconv package among $*" >&2; exit 2; }
unset GCONV_PATH HKICONV_MODULE_DIR

# Debian's own checks: no error, no warning that packaging/*.lintian-overrides
# does not explain.
command -v lintian >/dev/null || { echo "$0: needs lintian (apt-get install lintian)" >&2; exit 2; }
rc=0
report=$(lintian --fail-on error,warning "${debs[@]}" 2>&1) || rc=$?
grep -v '^running with root privileges' <<<"$report" || true
[ "$rc" = 0 ] || { echo "lintian found errors or warnings" >&2; exit 1; }
echo "lintian: no errors or warnings in ${packages[*]}"
# The runtime package holds no development file; those are in libhkiconv-dev.
if dpkg-deb -c "$deb" | grep -E '/usr/include/|\.pc$|/libhkiconv\.so$|/man3/' >/dev/null; then
  echo "development files in the runtime package" >&2
  exit 1
fi

gconv_dir=$(dirname "$(find /usr/lib* -name gconv-modules -path '*/gconv/*' -print -quit)")
iconv_before=$(iconv -l | sha256sum)
cache_before=$(sha256sum <"$gconv_dir/gconv-modules.cache" 2>/dev/null || echo none)
contents=$(dpkg-deb -c "$deb")
have_gconv=$(grep -c '/gconv/' <<<"$contents" || true)

dpkg -i "${debs[@]}"
trap 'dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true' EXIT
test "$(command -v hkconv)" = /usr/bin/hkconv
hkconv --version
out=$(printf 'A\344\270\200\303\212\314\204' | hkconv -f UTF-8 | od -An -tx1 | tr -d ' \n')
test "$out" = 41a4408862 || { echo "hkconv converted to $out" >&2; exit 1; }
echo "hkconv -f UTF-8: $out"
hkconv -l
man -w hkconv >/dev/null
if [[ " ${packages[*]} " == *" libhkiconv-dev "* ]]; then
  test -f /usr/include/hkiconv.h && pkg-config --exists hkiconv && man -w 3 hkiconv >/dev/null
  # The README's C example, built against the installed development files.
  tmp=$(mktemp -d)
  awk '/^```c$/{on=1; next} /^```$/{if (on) exit} on' "$root/README.md" >"$tmp/prog.c"
  # shellcheck disable=SC2046
  cc "$tmp/prog.c" $(pkg-config --cflags --libs hkiconv) -o "$tmp/prog"
  out=$("$tmp/prog")
  rm -rf "$tmp"
  test "$out" = "a4 40 88 a7 " || { echo "the README's example printed $out" >&2; exit 1; }
  echo "libhkiconv-dev: the README's C example builds with pkg-config and prints $out"
fi
if grep -q '/usr/lib/iconv/64/glyphfold.so.1' <<<"$contents"; then
  out=$(printf '\342\202\254' | hkconv -s -f UTF-8 --unmappable=transliterate)
  test "$out" = EUR || { echo "transliteration gave $out" >&2; exit 1; }
  echo "hkconv --unmappable=transliterate: $out"
fi
# --- python: the codec for Debian's python3 (built where its headers are), without PYTHONPATH
if compgen -G '/usr/include/python3*/Python.h' >/dev/null; then
  for d in "${debs[@]}"; do dpkg-deb -c "$d"; done | grep '/usr/lib/python3/dist-packages/hkscs2008/__init__.py' >/dev/null ||
    { echo "the package lacks the Python codec" >&2; exit 1; }
  out=$(cd / && env -u PYTHONPATH /usr/bin/python3 -c \
    'import hkscs2008; print("A\u4e00\u00ca\u0304".encode("big5-hkscs-2008").hex())')
  test "$out" = 41a4408862 || { echo "python3 encoded to $out" >&2; exit 1; }
  echo "python3 -c 'import hkscs2008': $out"
  # Found at start-up through hkscs2008.pth, without an import.
  out=$(cd / && env -u PYTHONPATH /usr/bin/python3 -c 'print(b"\xad\xbb".decode("big5-hkscs-2008") == "\u9999")')
  test "$out" = True || { echo "python3 without an import: $out" >&2; exit 1; }
  echo "python3 -c \"b'\\xad\\xbb'.decode('big5-hkscs-2008')\" (no import): $out"
fi
# --- end python
if [ "$have_gconv" -gt 0 ]; then
  out=$(printf 'A\344\270\200' | iconv -f UTF-8 -t BIG5-HKSCS2008 | od -An -tx1 | tr -d ' \n')
  test "$out" = 41a440 || { echo "iconv -t BIG5-HKSCS2008 gave $out" >&2; exit 1; }
  echo "iconv -f UTF-8 -t BIG5-HKSCS2008 (no GCONV_PATH): $out"
  # A C library upgrade rewrites the cache without our module; the trigger
  # on its gconv directory must bring it back.
  conf=$(grep -m1 -o 'usr/.*/gconv-modules.d/[^ ]*\.conf' <<<"$contents")
  mv "/$conf" "/$conf.away" && iconvconfig && mv "/$conf.away" "/$conf"
  if printf 'A' | iconv -f UTF-8 -t BIG5-HKSCS2008 >/dev/null 2>&1; then
    echo "the cache without the module still converted" >&2
    exit 1
  fi
  dpkg-trigger --no-await "$gconv_dir" && dpkg --triggers-only --pending
  out=$(printf 'A\344\270\200' | iconv -f UTF-8 -t BIG5-HKSCS2008 | od -An -tx1 | tr -d ' \n')
  test "$out" = 41a440 || { echo "after the trigger iconv gave $out" >&2; exit 1; }
  echo "trigger on $gconv_dir reran iconvconfig"
else
  echo "skip: this build has no gconv module; iconv(1) is not checked"
fi

# --- gconv: //TRANSLIT from UTF-8 reaches the module (UTF-8 goes through INTERNAL)
if dpkg-deb -c "$deb" | grep '/gconv/BIG5-HKSCS2008.so' >/dev/null; then
  want=613f3fa440 # a, then "?" for each of € and an emoji the library declines, then 一
  if dpkg-deb -c "$deb" | grep 'glyphfold.so.1' >/dev/null; then want=614555523fa440; fi # € is EUR
  out=$(printf 'a\342\202\254\360\237\230\200\344\270\200' | iconv -f UTF-8 -t BIG5-HKSCS2008//TRANSLIT |
    od -An -tx1 | tr -d ' \n')
  test "$out" = "$want" || { echo "iconv -f UTF-8 -t BIG5-HKSCS2008//TRANSLIT gave $out, not $want" >&2; exit 1; }
  echo "iconv -f UTF-8 -t BIG5-HKSCS2008//TRANSLIT: $out"
fi
# --- end gconv //TRANSLIT

dpkg --purge "${packages[@]}"
trap - EXIT
test ! -e /usr/bin/hkconv
# Purged, dpkg lists none of them, not even as "rc" (removed, configuration kept).
left=$(dpkg -l "${packages[@]}" 2>/dev/null | grep -E '^[a-z][a-z] ' || true)
test -z "$left" || { echo "dpkg still lists: $left" >&2; exit 1; }
test "$(iconv -l | sha256sum)" = "$iconv_before" || { echo "iconv -l changed after removal" >&2; exit 1; }
test "$(sha256sum <"$gconv_dir/gconv-modules.cache" 2>/dev/null || echo none)" = "$cache_before" ||
  { echo "the gconv cache differs after removal" >&2; exit 1; }
# No -q: under pipefail grep's early exit would fail the pipeline and hide a match.
if iconv -l | grep 'BIG5-HKSCS2008' >/dev/null; then echo "iconv still knows BIG5-HKSCS2008" >&2; exit 1; fi
printf 'A\344\270\200' | iconv -f UTF-8 -t BIG5-HKSCS >/dev/null
echo "purged ${packages[*]}; the system's iconv is as before ($gconv_dir)"
