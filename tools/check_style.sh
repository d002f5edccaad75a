#!/usr/bin/env bash
# Formatter and linter over the project's own C and C++ sources (generated
# tables left out). Usage: tools/check_style.sh BUILD_DIR [--fix]
# BUILD_DIR must have been configured with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build directory with compile_commands.json}
fix=${2:-}
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v -E '^encodings/big5hkscs2008_tables\.cpp$|^glyphfold/glyphfold_table\.h$')
if [ "$fix" = --fix ]; then
  clang-format -i "${sources[@]}"
else
  clang-format --dry-run -Werror "${sources[@]}"
fi
# The linter runs on translation units in the build; headers come in through them.
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep -E '\.(c|cpp)$' |
  while read -r f; do grep -q "\"file\": \"$PWD/$f\"" "$build/compile_commands.json" && echo "$f"; done)
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet ${fix:+--fix}
echo "style: ${#sources[@]} files formatted, ${#units[@]} translation units linted"
