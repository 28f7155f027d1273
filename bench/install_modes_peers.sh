#!/usr/bin/env bash
# Installs the peer of the mode solver benchmark: Tidy3D's local mode solver (from PyPI) into
# bench/.venv-tidy3d, apart from the project's venv. Never run by the README's commands.
set -euo pipefail
cd "$(dirname "$0")"
python=${PYTHON:-python3}
[ -x .venv-tidy3d/bin/python ] || "$python" -m venv .venv-tidy3d
.venv-tidy3d/bin/python -m pip install -q -r requirements-modes.txt
