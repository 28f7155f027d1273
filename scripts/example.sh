#!/usr/bin/env bash
# Installs everything, builds and installs quenlight, and runs the examples: the quick start, then
# a structure job and a modes job run into run folders under runs/, a picture of the modes, and the
# examples of each main use (docs/examples.md).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install.sh
./scripts/build-module.sh
.venv/bin/python examples/quickstart.py "$@"
.venv/bin/python examples/run_job.py examples/ring.toml runs
# The modes of a strip, then a picture of them; matplotlib is the examples' own dependency
# (examples/requirements.txt), not the module's.
.venv/bin/python -m pip install -q -r examples/requirements.txt
.venv/bin/python examples/run_job.py examples/strip_modes.toml runs
.venv/bin/python examples/draw_modes.py "$(ls -td runs/*/ | head -n 1)"
# One script for each main use (docs/examples.md), their files and pictures under runs/examples.
mkdir -p runs/examples
for script in fdfd_coupler fdtd_strip circuits touchstone_roundtrip modes_sweep; do
  .venv/bin/python "examples/$script.py" runs/examples
done
