#!/usr/bin/env bash
# Formatter and linter over the project's own C and C++ sources (generated
# tables left out). Usage: tools/check_style.sh BUILD_DIR [--fix]
# BUILD_DIR must have been configured with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON,
# and with every optional part on (a clang build with -DHK_FUZZ=ON has all
# units): a unit missing from it fails the check instead of going unlinted.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build directory with compile_commands.json}
fix=${2:-}
tidy=${CLANG_TIDY:-clang-tidy}
format=${CLANG_FORMAT:-clang-format}
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v -E '^encodings/big5hkscs2008_tables\.cpp$|^glyphfold/glyphfold_table\.h$')
if [ "$fix" = --fix ]; then
  "$format" -i "${sources[@]}"
else
  "$format" --dry-run -Werror "${sources[@]}"
fi

# The layers: encodings/ below simd/, simd/ below modules/; no include runs up.
if grep -n -E '#include "(simd|modules)/' encodings/*.h encodings/*.cpp ||
  grep -n -E '#include "modules/' simd/*.h simd/*.cpp; then
  echo "style: an include above runs up a layer (encodings/ -> simd/ or modules/, simd/ -> modules/)" >&2
  exit 1
fi

# A source is compiled into several targets (production, test and generic
# builds of every pair); the linter sees each distinct compilation once: one
# entry for each file and set of macro definitions, the per-target *_EXPORTS
# macro aside, each in a database of its own (clang-tidy given a file name
# lints every entry for it). Headers come in through the units.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
printf '%s\n' "${sources[@]}" | grep -E '\.(c|cpp)$' >"$db/sources"
python3 - "$PWD" "$build/compile_commands.json" "$db" <<'EOF'
import json, os, shlex, sys
root, path, out = sys.argv[1:4]
wanted = {f"{root}/{line.strip()}" for line in open(f"{out}/sources") if line.strip()}
seen, kept = set(), []
for entry in json.load(open(path)):
    args = entry.get("arguments") or shlex.split(entry["command"])
    key = (entry["file"], tuple(sorted(a for a in args if a.startswith("-D") and not a.endswith("_EXPORTS"))))
    if entry["file"] in wanted and key not in seen:
        seen.add(key)
        kept.append(entry)
with open(f"{out}/units", "w") as units:
    for i, entry in enumerate(kept):
        os.mkdir(f"{out}/{i}")
        json.dump([entry], open(f"{out}/{i}/compile_commands.json", "w"))
        units.write(f"{out}/{i} {entry['file']}\n")
missing = sorted(wanted - {e["file"] for e in kept})
for f in missing:
    print(f"style: {f[len(root) + 1:]} is in no compile command of {path}", file=sys.stderr)
sys.exit(1 if missing else 0)
EOF
xargs -P "$(nproc)" -L 1 sh -c '"$0" -p "$1" --quiet '"${fix:+--fix}"' "$2"' "$tidy" <"$db/units"
echo "style: ${#sources[@]} files in the formatter's layout, $(wc -l <"$db/units") compilations linted"
