#!/usr/bin/env bash
# Installs the peers of the sparse LU benchmark: sequential MUMPS from Debian and its Python
# bindings with SciPy into bench/.venv-sparse. Never run by the README's commands.
set -euo pipefail
cd "$(dirname "$0")"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
if ! dpkg-query -W -f='${Status}' libmumps-seq-dev 2>/dev/null | grep -q "install ok installed"; then
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq libmumps-seq-dev
fi
python=${PYTHON:-python3}
[ -x .venv-sparse/bin/python ] || "$python" -m venv .venv-sparse
.venv-sparse/bin/python -m pip install -q --upgrade pip
.venv-sparse/bin/python -m pip install -q -r requirements-sparse.txt
