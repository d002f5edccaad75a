#!/bin/sh
# Builds the modules, hkconv and the benchmark in Release, prints the comparison
# tables of every pair, then the end-to-end comparison of hkconv with iconv(1)
# and uconv(1) on a generated 100 MiB file (bench/e2e.py), then the archive
# targets: one 1 GiB file on every core, a tree of 10,000 files, Dask workers
# and the codec's start-up cost (bench/scale.py).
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
cmake --build "$build" --target hk_python >/dev/null 2>&1 || true  # for the start-up row, where Python's headers are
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
echo
# Debian's interpreter: Dask and the codec are built for it.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" "$here/bench/scale.py" "$build"
