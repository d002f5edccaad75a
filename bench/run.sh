#!/bin/sh
# Builds the modules, hkconv and the benchmark in Release, prints the comparison
# tables of every pair, then the end-to-end comparison of hkconv with iconv(1)
# and uconv(1) on a generated 100 MiB file (bench/e2e.py).
# Usage: bench/run.sh [build-dir] [--no-e2e] [hk_bench options, e.g. --quick]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-release"
case "${1:-}" in
  ""|-*) ;;
  *) build=$1; shift ;;
esac
e2e=yes
for a in "$@"; do [ "$a" = --no-e2e ] && e2e=no; done
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target hk_bench hkconv 1>&2
set --  $(for a in "$@"; do [ "$a" = --no-e2e ] || printf '%s\n' "$a"; done)
"$build/bench/hk_bench" "$@"
[ "$e2e" = yes ] || exit 0
# uconv comes with ICU's tools, GNU time gives the peak memory.
if ! command -v uconv >/dev/null || [ ! -x /usr/bin/time ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update >/dev/null && apt-get install -y icu-devtools time >/dev/null
  else
    echo "bench: the end-to-end rows need uconv (icu-devtools) and GNU time (time)" >&2
    exit 1
  fi
fi
echo
python3 "$here/bench/e2e.py" "$build"
