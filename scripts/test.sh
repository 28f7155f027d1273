#!/usr/bin/env bash
# Installs everything, builds, and runs all tests: the GoogleTest suites (ctest) and the pytest
# suites. Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install.sh
jobs=$(nproc)

export PATH="$PWD/.venv/bin:$PATH"
cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLIGHT_BUILD_TESTS=ON \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python"
cmake --build build/tests -j "$jobs"
ctest --test-dir build/tests --output-on-failure -j "$jobs"

./scripts/build-module.sh
status=0
QUENLIGHT_TEST_HOOKS_DIR="$PWD/build/tests/test_hooks" \
  .venv/bin/python -m pytest -q tests/python || status=$?
# pytest exits with 5 when it collected no test at all.
if [ "$status" -ne 0 ] && [ "$status" -ne 5 ]; then exit "$status"; fi
