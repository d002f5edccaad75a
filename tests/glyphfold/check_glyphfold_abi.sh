#!/bin/sh
# What a host sees of the transliteration library: "transliterate" alone.
# Usage: check_glyphfold_abi.sh glyphfold.so.1 [sanitizer]
set -eu
exec sh "$(dirname "$0")/../support/check_abi.sh" glyphfold "$1" transliterate "${2:-}"
