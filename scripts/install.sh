#!/usr/bin/env bash
# Installs what quenlight needs on a Debian machine: the system packages (apt-get, only when one is
# missing) and the Python packages into the project's virtual environment .venv (pip).
# Environment: PYTHON, the interpreter that makes the environment (default python3); QUENLIGHT_VENV,
# the environment's folder (default .venv).
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${QUENLIGHT_VENV:-.venv}

system_packages=(
  g++ clang libclang-rt-14-dev ccache make pkg-config
  libtbb-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  libyaml-dev libtomlplusplus-dev
  libsuitesparse-dev libsuperlu-dev libopenblas-dev liblapacke-dev libeigen3-dev
  harminv binutils
  # The other builds of the dense linear-algebra library that Debian can select, which the tests
  # run the module under (each chosen for one process with LD_LIBRARY_PATH; installing them
  # leaves the system's choice, OpenBLAS's pthreads build, as it is).
  libopenblas0-serial libopenblas0-openmp libblis4-pthread
)

missing=()
for package in "${system_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "installing system packages: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

# Meep from Debian, the peer that the fdtd tests compare with; it lives in Debian's own Python,
# which the tests call in a subprocess. Debian 12's python3-meep imports matplotlib without
# depending on it, so python3-matplotlib comes with it. Installed only where Debian offers it (the
# package lists are refreshed once when they name no candidate), and only when no Meep is
# importable there yet: an MPI build already installed (bench/install_fdtd_peers.sh) serves the
# tests as well and is not replaced. Meep prints its elapsed run time as it exits, so the check's
# output goes nowhere: it would be the first line of what example.sh prints.
# The policy is read whole before it is searched: `grep -q` stops reading at its first match, and
# under pipefail the writer's SIGPIPE would fail the pipeline even though the candidate was found.
meep_candidate() {
  local policy
  policy=$(apt-cache policy python3-meep 2>/dev/null) || return 1
  [[ $policy =~ Candidate:\ [0-9] ]]
}
if [ -x /usr/bin/python3 ] && command -v apt-get >/dev/null &&
  ! /usr/bin/python3 -c "import meep" >/dev/null 2>&1; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  if ! meep_candidate; then "${sudo_cmd[@]}" apt-get update -qq -o DPkg::Lock::Timeout=300; fi
  if meep_candidate; then
    echo "installing Debian's python3-meep (with python3-matplotlib) for the peer tests"
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
      -o DPkg::Lock::Timeout=300 python3-meep python3-matplotlib
  fi
fi

python=${PYTHON:-python3}
has_headers='import os, sysconfig; assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))'
if [ ! -x "$venv/bin/python" ]; then
  if ! "$python" -c "import venv, ensurepip" 2>/dev/null || ! "$python" -c "$has_headers" 2>/dev/null; then
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq python3-venv python3-dev
  fi
  "$python" -m venv "$venv"
fi

# Reinstall the Python packages only when the requirements changed since the last install.
stamp=$venv/.requirements-installed
if [ ! -f "$stamp" ] || ! cmp -s requirements-dev.txt "$stamp"; then
  "$venv/bin/python" -m pip install -q --upgrade pip
  "$venv/bin/python" -m pip install -q -r requirements-dev.txt
  cp requirements-dev.txt "$stamp"
fi
