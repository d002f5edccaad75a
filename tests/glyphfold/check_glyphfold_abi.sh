#!/bin/sh
# What a host sees of the transliteration library: "transliterate" as the
# only export, nothing needed beyond libc, no C++ runtime, no constructors.
# Usage: check_glyphfold_abi.sh glyphfold.so.1 [sanitizer]
set -eu
so=$1
sanitized=${2:-}
fail=0
got=$(nm -D --defined-only "$so" | awk '{print $3}' | tr '\n' ' ')
if [ "$got" != "transliterate " ]; then
  echo "exports: $got (want transliterate only)"; fail=1
fi
if [ -z "$sanitized" ]; then
  needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^libc\.so\.6$' || true)
  if [ -n "$needed" ]; then
    echo "needed libraries beyond libc: $needed"; fail=1
  fi
  cxx=$(nm -D --undefined-only "$so" | awk '{print $2}' | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' | grep -v '^__cxa_finalize' || true)
  if [ -n "$cxx" ]; then
    echo "C++ runtime symbols used: $cxx"; fail=1
  fi
  init=$(readelf -W -S "$so" | awk '$2 == ".init_array" {print $6}')
  if [ -n "$init" ] && [ $((0x$init)) -gt 8 ]; then
    echo "static constructors present (.init_array of 0x$init bytes)"; fail=1
  fi
fi
[ $fail -eq 0 ] && echo "glyphfold ABI ok: $so"
exit $fail
