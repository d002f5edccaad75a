#!/bin/sh
# Builds the module and the benchmark in Release and prints the comparison table.
# Usage: bench/run.sh [build-dir] [hk_bench options, e.g. --quick]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-release"
case "${1:-}" in
  ""|-*) ;;
  *) build=$1; shift ;;
esac
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target hk_bench 1>&2
exec "$build/bench/hk_bench" "$@"
