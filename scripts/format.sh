#!/usr/bin/env bash
# Formats the C++ sources (src/, tests/cpp/, python/src/lib/ and bench/) with the clang-format
# release that requirements-dev.txt pins, from the project's environment (install.sh puts it there):
# another release may lay the same code out differently.
#   scripts/format.sh           rewrites every file that is not formatted
#   scripts/format.sh --check   changes nothing; lists the files that are not formatted and fails
#                               when there is one
# Environment: QUENLIGHT_VENV, the environment's folder (default .venv).
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${QUENLIGHT_VENV:-.venv}

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac

clang_format=$venv/bin/clang-format
pinned=$(sed -n 's/^clang-format==\([0-9.]*\).*/\1/p' requirements-dev.txt)
if [ -z "$pinned" ]; then
  echo "format.sh: requirements-dev.txt pins no clang-format release" >&2
  exit 2
fi
if [ ! -x "$clang_format" ] || ! "$clang_format" --version | grep -q "version $pinned\b"; then
  echo "format.sh: $clang_format is not clang-format $pinned; run scripts/install.sh" >&2
  exit 2
fi

# The sources git knows of, and new ones that it does not ignore.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  'src/*.cpp' 'src/*.h' 'tests/cpp/*.cpp' 'tests/cpp/*.h' \
  'python/src/lib/*.cpp' 'python/src/lib/*.h' 'bench/*.cpp' 'bench/*.h' | sort -u)

existing=()
for file in "${files[@]}"; do
  if [ -f "$file" ]; then existing+=("$file"); fi  # not one deleted but still in the index
done
files=("${existing[@]}")

# One run over all files (a process per file takes several times longer): each file that is not
# formatted gets a first warning naming it. A failure that names no file (a broken .clang-format)
# is shown from its start.
status=0
report=$("$clang_format" --style=file --dry-run --Werror --ferror-limit=1 "${files[@]}" 2>&1) ||
  status=$?
mapfile -t unformatted < <(
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" |
    sort -u
)
if ((status)) && ((${#unformatted[@]} == 0)); then
  head -n 20 <<<"$report" >&2
  exit 2
fi

if ((check)); then
  if ((${#unformatted[@]})); then
    echo "format.sh: ${#unformatted[@]} of ${#files[@]} files are not formatted" \
      "(scripts/format.sh formats them):"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
  fi
  echo "format.sh: all ${#files[@]} files are formatted"
  exit 0
fi

if ((${#unformatted[@]})); then
  "$clang_format" --style=file -i "${unformatted[@]}"
fi
echo "format.sh: formatted ${#unformatted[@]} of ${#files[@]} files"
