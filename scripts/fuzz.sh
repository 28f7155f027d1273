#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a fixed time from its seeds (the matching files of
# tests/data, examples/ and tests/fuzz/seeds) with the shared dictionary. Any finding (a crash, a
# sanitizer report, an input that runs longer than 10 s or grows past 2 GB) fails the run after all
# targets ran; its input is kept under build/fuzz/findings.
#   scripts/fuzz.sh [seconds per target, default 30] [target ...]
# Environment: QUENLIGHT_VENV (default .venv), as for the other scripts.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true

./scripts/install.sh
source scripts/ccache-env.sh
venv=${QUENLIGHT_VENV:-.venv}
export PATH="$PWD/$venv/bin:$PATH"
build=build/fuzz
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all"
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Fuzz \
  "-DCMAKE_CXX_FLAGS_FUZZ=-O1 -g1 -fno-omit-frame-pointer $sanitizers" \
  "-DCMAKE_EXE_LINKER_FLAGS_FUZZ=$sanitizers" \
  -DQUENLIGHT_BUILD_FUZZERS=ON -DQUENLIGHT_BUILD_MODULE=OFF -DQUENLIGHT_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target quenlight_fuzzers

# The seeds of each target: shell patterns of files, relative to the repository.
declare -A seeds=(
  [fuzz_job_toml]="tests/data/jobs/toml/*.toml examples/*.toml tests/fuzz/seeds/job_*.toml"
  [fuzz_job_json]="tests/fuzz/seeds/job_*.json"
  [fuzz_job_yaml]="tests/fuzz/seeds/job_*.yaml"
  [fuzz_expression]="tests/fuzz/seeds/expression_*.expr"
  [fuzz_touchstone]="tests/data/touchstone/*"
  [fuzz_netlist]="tests/fuzz/seeds/netlist_*.json"
  [fuzz_json_canonical]="tests/fuzz/seeds/*.json"
)
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_job_toml fuzz_job_json fuzz_job_yaml fuzz_expression fuzz_touchstone fuzz_netlist
    fuzz_json_canonical)
fi

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1
mkdir -p "$build/findings"
failed=()
for target in "${targets[@]}"; do
  # The seeds are linked, not copied, into a folder of their own; the corpus the run grows is a
  # fresh folder too, so that every run starts from the same seeds.
  work=$(mktemp -d)
  mkdir "$work/seeds" "$work/corpus"
  for pattern in ${seeds[$target]}; do
    for file in $pattern; do
      [ -f "$file" ] && ln -s "$PWD/$file" "$work/seeds/$(basename "$file")"
    done
  done
  echo "=== $target: $seconds s from $(ls "$work/seeds" | wc -l) seeds"
  if ! "$build/tests/fuzz/$target" "$work/corpus" "$work/seeds" -dict=tests/fuzz/readers.dict \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -artifact_prefix="$build/findings/$target-" -print_final_stats=1 2>"$work/log"; then
    tail -n 60 "$work/log"
    failed+=("$target")
  else
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)" "$work/log" || true
  fi
  rm -rf "$work"
done
if ((${#failed[@]})); then
  echo "fuzz.sh: findings in ${failed[*]} (inputs in $build/findings)" >&2
  exit 1
fi
