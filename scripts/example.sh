#!/usr/bin/env bash
# Installs everything, builds and installs quenlight, and runs the examples: the quick start, then
# a structure job run into a run folder under runs/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install.sh
./scripts/build-module.sh
.venv/bin/python examples/quickstart.py "$@"
.venv/bin/python examples/run_job.py examples/ring.toml runs
