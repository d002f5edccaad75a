#!/bin/sh
# What the host sees of the module: exactly the listed exports, libc as the
# only needed library, nothing from the C++ runtime (crtbegin's __cxa_finalize
# is libc's), no constructors to run.
# Usage: check_module_abi.sh MODULE.so [sanitized]
set -eu
so=$1
sanitized=${2:-}
fail=0

expected="__mbtowc_dense_big5hk __wctomb_dense_big5hk _generic_iconv _generic_iconv_close _generic_iconv_open
_icv_close _icv_iconv _icv_iconvctl _icv_iconvstr _icv_open _icv_open_attr _lib_version big5hk2008_desc
big5hk2008_unicode_tab hkscs2008_pinc_tab pinc_hkscs2008_tab ucs4be_desc unicode_big5hk2008_tab unicode_comp_hk_tab"

got=$(nm -D --defined-only "$so" | awk '{print $3}' | sort | tr '\n' ' ')
want=$(printf '%s\n' $expected | sort | tr '\n' ' ')
if [ "$got" != "$want" ]; then
  echo "exports differ:"; echo "  got:  $got"; echo "  want: $want"; fail=1
fi

if [ -z "$sanitized" ]; then
  needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  if [ "$needed" != "libc.so.6 " ]; then
    echo "needed libraries: $needed (want libc.so.6 only)"; fail=1
  fi
  cxx=$(nm -D --undefined-only "$so" | awk '{print $2}' | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' | grep -v '^__cxa_finalize@' || true)
  if [ -n "$cxx" ]; then
    echo "C++ runtime symbols used: $cxx"; fail=1
  fi
  # An .init_array holding more than the toolchain's frame_dummy means a static constructor.
  init=$(readelf -W -S "$so" | awk '$2 == ".init_array" {print $6}')
  if [ -n "$init" ] && [ $((0x$init)) -gt 8 ]; then
    echo "static constructors present (.init_array of 0x$init bytes)"; fail=1
  fi
fi

[ $fail -eq 0 ] && echo "module ABI ok: $so"
exit $fail
