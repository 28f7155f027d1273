#!/usr/bin/env bash
# Installs everything, builds, and runs all tests: the GoogleTest suites (ctest) and the pytest
# suites. Fails on any failure, and when pytest collects no test at all.
#
# Environment (all optional): PYTHON and QUENLIGHT_VENV, the interpreter and the environment it
# makes (default python3 and .venv, see install.sh); QUENLIGHT_BUILD_DIR, the build folder of the
# suites (default build/tests); QUENLIGHT_PYTEST_THREADS, the number of threads that every pytest
# test then also runs in at once (default 4 on a free-threaded interpreter, else 1: no such pass).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install.sh
source scripts/ccache-env.sh
venv=${QUENLIGHT_VENV:-.venv}
build=${QUENLIGHT_BUILD_DIR:-build/tests}
python="$PWD/$venv/bin/python"
jobs=$(nproc)

export PATH="$PWD/$venv/bin:$PATH"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLIGHT_BUILD_TESTS=ON \
  -DPython_EXECUTABLE="$python"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

./scripts/build-module.sh
export QUENLIGHT_TEST_HOOKS_DIR="$PWD/$build/test_hooks"

# pytest exits with 5 when it collected no test, which must fail the run like any other failure.
run_pytest() {
  local status=0
  "$python" -m pytest -q "$@" tests/python || status=$?
  if [ "$status" -eq 5 ]; then echo "test.sh: pytest collected no test" >&2; fi
  return "$status"
}
run_pytest -p no:run-parallel

free_threaded=$("$python" -c 'import sys; print(int(not getattr(sys, "_is_gil_enabled", lambda: True)()))')
threads=${QUENLIGHT_PYTEST_THREADS:-$((free_threaded ? 4 : 1))}
if [ "$threads" -gt 1 ]; then
  echo "test.sh: the pytest suites again, each test in $threads threads at once"
  run_pytest --parallel-threads="$threads"
fi
