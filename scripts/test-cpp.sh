#!/usr/bin/env bash
# Builds the GoogleTest suites in one of the extra configurations that CI checks and runs them:
#   clang      built with clang++ (Release)
#   sanitize   built with AddressSanitizer and UndefinedBehaviorSanitizer, any report failing
#              the run (lighter optimisation, to keep the leg short)
set -euo pipefail
cd "$(dirname "$0")/.."
leg=${1:-}
case "$leg" in
  clang)
    options=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++)
    ;;
  sanitize)
    sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all"
    options=(
      -DCMAKE_BUILD_TYPE=Sanitize
      "-DCMAKE_CXX_FLAGS_SANITIZE=-O1 -g1 -fno-omit-frame-pointer $sanitizers"
      "-DCMAKE_EXE_LINKER_FLAGS_SANITIZE=$sanitizers"
      "-DCMAKE_SHARED_LINKER_FLAGS_SANITIZE=$sanitizers"
      "-DCMAKE_MODULE_LINKER_FLAGS_SANITIZE=$sanitizers"
    )
    export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
    export UBSAN_OPTIONS=print_stacktrace=1
    # The longest randomised tests run a fifth of their cases (see tests/cpp/test_scale.h).
    export QUENLIGHT_TEST_SCALE=0.2
    ;;
  *)
    echo "usage: $0 clang|sanitize" >&2
    exit 2
    ;;
esac

./scripts/install.sh
source scripts/ccache-env.sh
venv=${QUENLIGHT_VENV:-.venv}
build=build/$leg
jobs=$(nproc)

export PATH="$PWD/$venv/bin:$PATH"
cmake -S . -B "$build" -G Ninja -DQUENLIGHT_BUILD_TESTS=ON -DPython_EXECUTABLE="$PWD/$venv/bin/python" \
  "${options[@]}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900
