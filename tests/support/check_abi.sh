#!/bin/sh
# What a host sees of a shared object: exactly the listed exports, no needed
# library beyond libc (with --needs-libc: libc and nothing else), nothing from
# the C++ runtime (crtbegin's __cxa_finalize is libc's), no constructors to
# run. A sanitized build needs its runtime, so only the exports are checked.
# Usage: check_abi.sh [--needs-libc] WHAT SHARED_OBJECT "EXPORTS" [sanitized]
set -eu
needs_libc=
if [ "$1" = --needs-libc ]; then needs_libc=1; shift; fi
what=$1
so=$2
expected=$3
sanitized=${4:-}
fail=0

got=$(nm -D --defined-only "$so" | awk '{print $3}' | sort | tr '\n' ' ')
want=$(printf '%s\n' $expected | sort | tr '\n' ' ')
if [ "$got" != "$want" ]; then
  echo "exports differ:"; echo "  got:  $got"; echo "  want: $want"; fail=1
fi

if [ -z "$sanitized" ]; then
  needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  if [ -n "$needs_libc" ] && [ "$needed" != "libc.so.6 " ]; then
    echo "needed libraries: $needed (want libc.so.6 only)"; fail=1
  elif [ -z "$needs_libc" ] && [ -n "$needed" ] && [ "$needed" != "libc.so.6 " ]; then
    echo "needed libraries beyond libc: $needed"; fail=1
  fi
  cxx=$(nm -D --undefined-only "$so" | awk '{print $2}' | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' |
    grep -v -E '^__cxa_finalize(@|$)' || true)
  if [ -n "$cxx" ]; then
    echo "C++ runtime symbols used: $cxx"; fail=1
  fi
  # An .init_array holding more than the toolchain's frame_dummy means a static constructor.
  init=$(readelf -W -S "$so" | awk '$2 == ".init_array" {print $6}')
  if [ -n "$init" ] && [ $((0x$init)) -gt 8 ]; then
    echo "static constructors present (.init_array of 0x$init bytes)"; fail=1
  fi
fi

[ $fail -eq 0 ] && echo "$what ABI ok: $so"
exit $fail
