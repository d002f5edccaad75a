#!/bin/sh
# What the host sees of a pair module: its listed exports and nothing else.
# Usage: check_module_abi.sh MODULE.so [sanitized]
set -eu
exec sh "$(dirname "$0")/../support/check_abi.sh" --needs-libc module "$1" "__mbtowc_dense_big5hk __wctomb_dense_big5hk
_generic_iconv _generic_iconv_close _generic_iconv_open _icv_close _icv_iconv _icv_iconvctl _icv_iconvstr _icv_open
_icv_open_attr _lib_version big5hk2008_desc big5hk2008_unicode_tab hkscs2008_pinc_tab pinc_hkscs2008_tab ucs4be_desc
unicode_big5hk2008_tab unicode_comp_hk_tab" "${2:-}"
