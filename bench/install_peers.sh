#!/usr/bin/env bash
# Installs the peers that the benchmarks compare against, apart from the project's own packages:
# Meep (Debian's MPI build, which also runs as a single process; it imports mpi4py and matplotlib) with
# mpirun, for fdtd_meep.py.
# Never run by the README's commands. Retries while another apt-get holds the lock.
set -euo pipefail

packages=(python3-meep-mpi-default python3-mpi4py python3-matplotlib openmpi-bin)
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  if DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
      -o DPkg::Lock::Timeout=120 "${packages[@]}"; then
    exit 0
  fi
  echo "apt-get failed (attempt $attempt); retrying in 30 s" >&2
  sleep 30
done
exit 1
