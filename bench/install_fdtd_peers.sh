#!/usr/bin/env bash
# Installs the peer of the FDTD benchmark: Meep from Debian (its MPI build, which also runs as a
# single process; it imports mpi4py and matplotlib) with mpirun, for bench/fdtd_meep.py. Never run
# by the README's commands. Waits for, then retries after, another apt-get that holds the lock.
set -euo pipefail

packages=(python3-meep-mpi-default python3-mpi4py python3-matplotlib openmpi-bin)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
((${#missing[@]})) || exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  if "${sudo_cmd[@]}" apt-get update -qq -o DPkg::Lock::Timeout=120 &&
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
      -o DPkg::Lock::Timeout=120 "${missing[@]}"; then
    exit 0
  fi
  echo "apt-get failed (attempt $attempt); retrying in 30 s" >&2
  sleep 30
done
exit 1
