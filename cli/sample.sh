#!/bin/sh
# Converts the UTF-8 sample text with the built hkconv and shows the result.
# Usage: sh cli/sample.sh [BUILD-DIR]   (make sample builds first, then runs this)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$(pwd)/$build ;; esac
hkconv=$build/bin/hkconv
sample=$root/samples/sample.txt
out=$build/sample.big5

if [ ! -x "$hkconv" ]; then
  echo "sample.sh: $hkconv not found; build first (make)" >&2
  exit 2
fi

"$hkconv" -f UTF-8 --stats "$sample" -o "$out"

echo "Converted $sample (UTF-8, $(wc -c < "$sample" | tr -d ' ') bytes)"
echo "to Big5-HKSCS-2008 in $out ($(wc -c < "$out" | tr -d ' ') bytes):"
echo
od -An -tx1 -v "$out"
echo
# A few characters of the sample on their own, through the same module.
show() {
  printf '  %-5s  %s\n' "$(printf '%s' "$2" | "$hkconv" -f UTF-8 | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //;s/ $//')" "$1"
}
echo "ASCII stays one byte, every other character takes two:"
show "U+9999 香" "香"
show "U+282E2 𨋢 (HKSCS, plane 2)" "𨋢"
show "U+5605 嘅 (HKSCS)" "嘅"
show "U+00CA U+0304 Ê̄ (composite)" "Ê̄"
show "U+00EA U+030C ê̌ (composite)" "ê̌"
show "U+00EA ê at the very end (held back, written by the flush)" "ê"
echo "Characters Big5-HKSCS-2008 lacks (€ 😀 ก) become ? (3f) and count as non-identical."
