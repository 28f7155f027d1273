"""The time-domain engine's step against Meep's, side by side in one run.

Both step the same problem: a box of nx x ny x nz cells at 20 cells per um, a 10-cell (0.5 um)
PML on every face, a sub-pixel averaged eps = 12 box of half the sides in the middle, one point
source and no monitors. quenlight runs on 1 thread and on all threads, with the row kernel, the
blocked kernel one step a call (bands of the automatic choice, and one band per worker) and the
blocked kernel four steps a call (bench/fdtd_bench, which also measures the memory bandwidth with
a triad); Meep runs as one process and as one MPI process
per thread. Prints the JSON lines of both, the load average before and after, and the ratios
(quenlight's cell-updates per second over Meep's: above 1 means quenlight is faster).

Meep is Debian's python3-meep-mpi-default, installed by bench/install_fdtd_peers.sh; without it
the script says so and reports quenlight's figures alone.

Usage: python3 bench/fdtd_meep.py PATH/TO/fdtd_bench [N or NXxNYxNZ] [steps] [threads]
"""

import json
import os
import shutil
import subprocess
import sys
import time

SYSTEM_PYTHON = "/usr/bin/python3"


def grid_size(text):
    counts = [int(v) for v in text.split("x")]
    return counts * 3 if len(counts) == 1 else counts


def meep_worker(size, steps):
    import meep as mp

    mp.verbosity(0)
    resolution = 20
    sx, sy, sz = (n / resolution for n in grid_size(size))
    sim = mp.Simulation(
        cell_size=mp.Vector3(sx, sy, sz),
        resolution=resolution,
        boundary_layers=[mp.PML(0.5)],
        geometry=[mp.Block(size=mp.Vector3(sx / 2, sy / 2, sz / 2), center=mp.Vector3(),
                           material=mp.Medium(epsilon=12))],
        sources=[mp.Source(mp.GaussianSource(frequency=1 / 1.55, fwidth=0.5), component=mp.Ez,
                           center=mp.Vector3(-sx / 6, -sy / 6, -sz / 6))],
        eps_averaging=True,
        Courant=0.5,
    )
    start = time.perf_counter()
    sim.init_sim()
    build = time.perf_counter() - start
    for _ in range(2):
        sim.fields.step()
    mp.all_wait()
    start = time.perf_counter()
    for _ in range(steps):
        sim.fields.step()
    mp.all_wait()
    seconds = time.perf_counter() - start
    if mp.am_master():
        nx, ny, nz = grid_size(size)
        cells = nx * ny * nz
        print(json.dumps({"name": "meep_step", "size": cells, "seconds": seconds,
                          "throughput": cells * steps / seconds, "processes": mp.count_processors(),
                          "steps": steps, "mcells_per_second": cells * steps / seconds / 1e6,
                          "build_seconds": build}), flush=True)


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


def run_meep(size, steps, processes):
    command = [SYSTEM_PYTHON, os.path.abspath(__file__), "--meep-worker", size, str(steps)]
    if processes > 1 or shutil.which("mpirun"):
        command = ["mpirun", "--allow-run-as-root", "--oversubscribe", "-np", str(processes)] + command
    done = subprocess.run(command, capture_output=True, text=True)
    lines = [l for l in json_lines(done.stdout) if l.get("name") == "meep_step"]
    if done.returncode != 0 or not lines:
        print(json.dumps({"name": "meep_step", "processes": processes,
                          "error": (done.stderr or done.stdout).strip()[-400:]}), flush=True)
        return None
    print(json.dumps(lines[0]), flush=True)
    return lines[0]


def meep_available():
    if not os.path.exists(SYSTEM_PYTHON):
        return False
    probe = subprocess.run([SYSTEM_PYTHON, "-c", "import meep"], capture_output=True)
    return probe.returncode == 0


def load_average(when):
    print(json.dumps({"name": "load_average", "when": when, "cpus": os.cpu_count(),
                      "load": list(os.getloadavg())}), flush=True)


def main():
    bench = sys.argv[1]
    size = sys.argv[2] if len(sys.argv) > 2 else "200"
    steps = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    threads = int(sys.argv[4]) if len(sys.argv) > 4 else os.cpu_count()
    load_average("start")
    ours = subprocess.run([bench, size, str(steps), "1", str(threads)], capture_output=True,
                          text=True, check=True)
    lines = json_lines(ours.stdout)
    for line in lines:
        print(json.dumps(line), flush=True)
    rates = {(l["kernel"], l["threads"]): l["throughput"] for l in lines
             if l["name"] == "fdtd_step"}
    if not meep_available():
        print(json.dumps({"name": "meep_step", "error": "Meep is not installed (python3 -c 'import "
                          "meep' fails); run bench/install_fdtd_peers.sh. quenlight's figures only."}))
        return
    for processes, our_threads in ((1, 1), (threads, threads)):
        meep = run_meep(size, steps, processes)
        if meep is None:
            continue
        for (kernel, t), rate in rates.items():
            if t == our_threads:
                print(json.dumps({"name": "ratio_quenlight_over_meep", "kernel": kernel,
                                  "threads": our_threads, "meep_processes": processes,
                                  "ratio": rate / meep["throughput"]}), flush=True)
    load_average("end")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--meep-worker":
        meep_worker(sys.argv[2], int(sys.argv[3]))
    else:
        main()
