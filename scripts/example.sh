#!/usr/bin/env bash
# Installs everything, builds and installs quenlight, and runs the example.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install.sh
./scripts/build-module.sh
.venv/bin/python examples/quickstart.py "$@"
