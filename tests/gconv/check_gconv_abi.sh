#!/bin/sh
# What the C library sees of the gconv module: exactly gconv_init, gconv and
# gconv_end, libc as the only needed library, nothing from the C++ runtime,
# no static constructors.
# Usage: check_gconv_abi.sh BIG5-HKSCS2008.so [sanitized]
set -eu
so=$1
fail=0
got=$(nm -D --defined-only "$so" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$got" != "gconv gconv_end gconv_init " ]; then
  echo "exports: $got (want gconv gconv_end gconv_init)"; fail=1
fi
if [ -z "${2:-}" ]; then
  needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  # On arm64 the pointer guard is the dynamic linker's (as for the C library's own modules).
  case $needed in
    "libc.so.6 " | "libc.so.6 ld-linux-aarch64.so.1 " | "ld-linux-aarch64.so.1 libc.so.6 ") ;;
    *) echo "needed libraries: $needed (want libc.so.6 only)"; fail=1 ;;
  esac
  cxx=$(nm -D --undefined-only "$so" | awk '{print $2}' | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' | grep -v '^__cxa_finalize@' || true)
  [ -z "$cxx" ] || { echo "C++ runtime symbols used: $cxx"; fail=1; }
  init=$(readelf -W -S "$so" | awk '$2 == ".init_array" {print $6}')
  if [ -n "$init" ] && [ $((0x$init)) -gt 8 ]; then
    echo "static constructors present (.init_array of 0x$init bytes)"; fail=1
  fi
fi
[ $fail -eq 0 ] && echo "gconv module ABI ok: $so"
exit $fail
