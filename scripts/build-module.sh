#!/usr/bin/env bash
# Builds and installs the quenlight package (with its extension module) into .venv.
set -euo pipefail
cd "$(dirname "$0")/.."
.venv/bin/python -m pip install -q --no-build-isolation .
