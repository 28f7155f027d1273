#!/usr/bin/env bash
# Builds and installs the quenlight package (with its extension module) into .venv (or the
# environment QUENLIGHT_VENV names).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
"${QUENLIGHT_VENV:-.venv}/bin/python" -m pip install -q --no-build-isolation .
