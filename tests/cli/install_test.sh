#!/usr/bin/env bash
# `cmake --install BUILD --prefix DIR`, the way a user runs it: as a user
# without root (as root: `nobody`, through setpriv, from the build tree that
# user cannot write) and as root, each to a private prefix, with every place
# an install could write to outside the prefix listed before and after (name,
# inode, size, mode, time: a file copied in with an old time stamp shows as
# well as a new one). Then
# the installed tree: its files, the gconv module under lib/gconv, hkconv's
# RUNPATH, that the installed library finds modules only beside itself or
# where HKICONV_MODULE_DIR says (never in the build tree), and that the
# README's C example builds and runs as written; and an install for /usr
# under DESTDIR, which is the one that adds the transliteration library.
# Usage: install_test.sh BUILD-DIR SOURCE-DIR [sanitized]
# HK_INSTALL_TEST_NONROOT=required makes a skipped run as `nobody` a failure.
set -euo pipefail
if [ ! -f "${1:-}/cmake_install.cmake" ] || [ ! -f "${2:-}/CMakeLists.txt" ]; then
  echo "usage: $0 BUILD-DIR SOURCE-DIR [sanitized]" >&2
  exit 2
fi
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd) sanitized=${3:-}
work=$(mktemp -d /tmp/hk-install-XXXXXX)
chmod 755 "$work"
manifest=$build/install_manifest.txt
restore_manifest=
cleanup() {
  if [ -n "$restore_manifest" ]; then eval "$restore_manifest"; fi
  rm -rf "$work"
}
trap cleanup EXIT
fails=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; fails=$((fails + 1)); fi
}
glyphfold=/usr/lib/iconv/64/glyphfold.so.1
home=${HOME:-/nonexistent}

# Every place an install could write outside its prefix: the system's own
# hierarchy (/usr, /etc, /opt, /var's lasting parts, the library and program
# folders) but the volatile and package-database places, the
# names at the top of /, and in the home directory ~/.cmake and ~/.local.
# The rest of the file system is left out: a CI harness or a shell in another
# checkout writes its own logs there while this runs.
outside() {
  {
    find / -mindepth 1 -maxdepth 1 -printf '%p\t%i\n'
    find /usr /etc /opt /srv /bin /sbin /lib /lib32 /lib64 /libx32 /var/lib /var/local /var/opt /var/mail /var/spool \
      -xdev \( -path /var/lib/apt -o -path /var/lib/dpkg -o -path "$src" -o -path "$build" -o -path "$home" \
      -o -path "$work" \) -prune -o -printf '%p\t%i\t%s\t%m\t%T@\n' || true
    find "$home/.cmake" "$home/.local" -printf '%p\t%i\t%s\t%m\t%T@\n' || true
  } 2>/dev/null | LC_ALL=C sort -u
}
# The build tree but for what CMake and CTest write there themselves (the
# install manifests, test logs, and so the top directory's time stamp).
build_tree() {
  find "$build" -mindepth 1 \( -path "$build/Testing" -o -name '__pycache__' \) -prune -o ! -name 'install_manifest*.txt' \
    -printf '%p\t%i\t%s\t%m\t%T@\n' | LC_ALL=C sort
}
# The paths whose lines differ between two listings; with "others", leaving
# out what other programs change meanwhile in other checkouts (a directory
# with a .git, the path or one above it).
changed() {
  LC_ALL=C comm -3 "$1" "$2" | sed 's/^\t//' | cut -f1 | LC_ALL=C sort -u | while read -r p; do
    if [ "${3:-}" != others ]; then
      echo "$p"
      continue
    fi
    d=$p
    while [ "$d" != / ] && [ "$d" != . ]; do
      if [ -e "$d/.git" ]; then continue 2; fi
      d=$(dirname "$d")
    done
    echo "$p"
  done
}

# install_to LABEL PREFIX [RUNNER...]: installs with the runner (none, or
# setpriv for nobody) and checks what it wrote and said. A probe file with an
# old time stamp, made outside beforehand (as root), must be the only thing
# listed as new: it shows the listing sees such a file.
install_to() {
  local label=$1 prefix=$2 probe=
  shift 2
  if [ "$(id -u)" = 0 ]; then probe=$(mktemp -d /var/lib/hk-install-probe-XXXXXX); fi
  outside >"$work/before"
  build_tree >"$work/build-before"
  if [ -n "$probe" ]; then touch -d @1000000000 "$probe/old"; fi
  local out rc=0
  out=$("$@" cmake --install "$build" --prefix "$prefix" 2>&1) || rc=$?
  outside >"$work/after"
  build_tree >"$work/build-after"
  if [ -n "$probe" ]; then rm -rf "$probe"; fi
  check "$label: cmake --install --prefix succeeds" test "$rc" = 0
  if [ "$rc" != 0 ]; then printf '%s\n' "$out" | tail -n 5; fi
  local new
  new=$(changed "$work/before" "$work/after" others)
  if [ -n "$probe" ]; then
    check "$label: the listing outside the prefix shows an old-stamped new file" grep -qxF "$probe/old" <<<"$new"
    new=$(grep -vxF -e "$probe/old" -e "$probe" <<<"$new" || true)
  fi
  check "$label: nothing written outside the prefix${new:+: $(tr '\n' ' ' <<<"$new")}" test -z "$new"
  new=$(changed "$work/build-before" "$work/build-after")
  check "$label: nothing written into the build tree${new:+: $(tr '\n' ' ' <<<"$new")}" test -z "$new"
  check "$label: the transliteration library is left out" test -z "$(find "$prefix" -name 'glyphfold*')"
  check "$label: one line says how to add it" \
    test "$(grep -c "Not installed: $glyphfold .*cmake --install .* --component glyphfold" <<<"$out")" = 1
  check "$label: the gconv module and its configuration are under lib/gconv" \
    test -f "$prefix/lib/gconv/BIG5-HKSCS2008.so" -a -f "$prefix/lib/gconv/gconv-modules.d/BIG5-HKSCS2008.conf"
}

# As a user without root. As root, that is nobody, which needs to read the
# build and source trees; only CMake's own manifest of the install is made
# writable for it beforehand (CMake always writes that into the build tree).
if [ "$(id -u)" != 0 ]; then
  install_to "user $(id -un)" "$work/user"
elif setpriv --reuid=nobody --regid=nogroup --clear-groups test -r "$build/cmake_install.cmake" -a \
  -r "$src/CMakeLists.txt" 2>/dev/null; then
  if [ -e "$manifest" ]; then
    restore_manifest="chown $(stat -c %u:%g "$manifest") '$manifest'; chmod $(stat -c %a "$manifest") '$manifest'"
  else
    restore_manifest="rm -f '$manifest'"
  fi
  touch "$manifest" && chown nobody:nogroup "$manifest"
  mkdir "$work/nobody" "$work/home" && chown nobody:nogroup "$work/nobody" "$work/home"
  install_to "nobody" "$work/nobody" env HOME="$work/home" setpriv --reuid=nobody --regid=nogroup --clear-groups
  eval "$restore_manifest" && restore_manifest=
  check "nobody: nothing written into its home" test -z "$(ls -A "$work/home")"
else
  echo "skip: nobody cannot read $build; the install as a user without root is not checked"
  if [ "${HK_INSTALL_TEST_NONROOT:-}" = required ]; then fails=$((fails + 1)); fi
fi
# As root (when root) to a private prefix; the checks below use this tree.
prefix=$work/root
if [ "$(id -u)" = 0 ]; then
  install_to "root" "$prefix"
else
  prefix=$work/user
fi

libdir=$(sed -n 's/^libdir=\${prefix}\///p' "$prefix"/lib*/pkgconfig/hkiconv.pc)
unset HKICONV_MODULE_DIR

for f in bin/hkconv "$libdir/libhkiconv.so.1" "$libdir/libhkiconv.so" "$libdir/iconv/UCS-4BE@BIG5-HKSCS2008.so" \
  include/hkiconv.h "$libdir/pkgconfig/hkiconv.pc" share/man/man1/hkconv.1.gz share/man/man3/hkiconv.3.gz; do
  check "installed $f" test -e "$prefix/$f"
done
check "nothing written outside the prefix's usual folders" \
  test -z "$(cd "$prefix" && ls -A | grep -Ev '^(bin|include|lib|lib64|share)$' || true)"
check "the pkg-config file finds the prefix from its own place" \
  test "$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --variable=moduledir hkiconv | xargs realpath)" = \
  "$(realpath "$prefix/$libdir/iconv")"
if [ -z "$sanitized" ]; then
  check "iconv(1) converts with GCONV_PATH at the installed lib/gconv" \
    test "$(printf 'A\344\270\200' | GCONV_PATH="$prefix/lib/gconv" iconv -f UTF-8 -t BIG5-HKSCS2008 | od -An -tx1 | tr -d ' \n')" = 41a440
fi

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

# With the prefix /usr (under DESTDIR, as a package build does) the
# transliteration library goes to its fixed path too, and nothing is said.
out=$(DESTDIR="$work/stage" cmake --install "$build" --prefix /usr 2>&1)
check "prefix /usr: the transliteration library at $glyphfold under DESTDIR" test -f "$work/stage$glyphfold"
check "prefix /usr: no line about adding it" test -z "$(grep 'Not installed' <<<"$out" || true)"
check "prefix /usr: everything under DESTDIR/usr" test "$(ls -A "$work/stage")" = usr
check "prefix /usr: no rpath in the pkg-config file" \
  test -z "$(grep -h rpath "$work/stage/usr/"lib*/pkgconfig/hkiconv.pc "$work/stage/usr/"lib/*/pkgconfig/hkiconv.pc 2>/dev/null || true)"

echo "$fails failed"
[ "$fails" -eq 0 ]
