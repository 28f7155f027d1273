"""Address space against resident memory: for each task kind, small and medium, the peak of the
child's address space (VmPeak) and of its resident memory (VmHWM), with `import quenlight` alone as
the first row, on 1, 2, 4 and 8 CPUs.

Every case runs in a fresh process pinned with `taskset -c 0-{cpus - 1}`, which imports quenlight,
makes one call (run_job into a scratch folder, vector_modes or circuit_spectrum) and reports its
peaks from /proc/self/status. The address space a process maps but never touches costs nothing
until a limit on the address space (RLIMIT_AS, `ulimit -v`) counts it: what matters is that it
stays within a small factor of the resident peak, and that it does not grow with the square of the
CPUs.

One JSON line per case: name ("import", or kind/size), cpus, mapped_after_import_gb (VmSize once
quenlight is imported, before the call: what the import holds), peak_mapped_gb (VmPeak),
peak_resident_gb (VmHWM), ratio (mapped over resident), seconds (of the call alone), outcome
("returned" or the exception). A table follows on stderr. OpenBLAS's pthreads build starts a
thread of its own for each CPU but one when it is loaded, each with a work buffer: the import row
holds them, and every call's row holds them too.

    python bench/address_space.py [--cpus 1,2,4,8] [--cases import,fdtd3d/small,...]
"""

import argparse
import json
import os
import subprocess
import sys
import textwrap

from strip_job import strip_with_mode_planes

STRUCTURE = """name = "structure"
[task]
kind = "structure"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [0, {side}]
y_um = [0, {side}]
step_nm = 50
[[task.rect]]
layer = "Si"
center_um = [{half}, {half}]
size_um = [{half}, 0.5]
"""

MODES = """name = "modes"
[task]
kind = "modes"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [-1, 1]
step_nm = {step}
modes = 2
[[task.rect]]
layer = "Si"
center_um = [0, 0]
size_um = [0.5, 4]
"""

FDFD = """name = "fdfd"
[task]
kind = "fdfd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [-3, 3]
y_um = [-2, 2]
step_nm = {step}
polarization = "te"
rect = [{{layer = "Si", center_um = [0, 0], size_um = [6, 0.5]}}]
port = [{{x_um = -1.5, side = "left"}}, {{x_um = 1.5, side = "right"}}]
"""

# A strip with a mode source and a mode monitor: the set-up solves for the modes of both planes.

GUIDE = {"wavelength_um": 1.55, "n_eff": 2.4, "n_g": 4.2}


def mesh(stages):
    instances, connections = {}, []
    for i in range(stages):
        instances[f"c{i}a"] = {"kind": "coupler", "coupling": 0.5}
        instances[f"c{i}b"] = {"kind": "coupler", "coupling": 0.5}
        instances[f"w{i}t"] = {"kind": "waveguide", **GUIDE, "length": 100.0 + i}
        instances[f"w{i}b"] = {"kind": "waveguide", **GUIDE, "length": 100.0}
        connections += [[f"c{i}a.o3", f"w{i}t.o1"], [f"w{i}t.o2", f"c{i}b.o1"],
                        [f"c{i}a.o4", f"w{i}b.o1"], [f"w{i}b.o2", f"c{i}b.o2"]]
        if i > 0:
            connections += [[f"c{i-1}b.o3", f"c{i}a.o1"], [f"c{i-1}b.o4", f"c{i}a.o2"]]
    last = stages - 1
    ports = {"in0": "c0a.o1", "in1": "c0a.o2", "out0": f"c{last}b.o3", "out1": f"c{last}b.o4"}
    return {"instances": instances, "connections": connections, "ports": ports}


# Each case: the call's kind and its arguments, as the child reads them.
CASES = {
    "import": ("import", {}),
    "structure/small": ("job", {"text": STRUCTURE.format(side=5, half=2.5)}),
    "structure/medium": ("job", {"text": STRUCTURE.format(side=100, half=50)}),
    "modes/small": ("job", {"text": MODES.format(step=40)}),
    "modes/medium": ("job", {"text": MODES.format(step=10)}),
    "fdfd/small": ("job", {"text": FDFD.format(step=50)}),
    "fdfd/medium": ("job", {"text": FDFD.format(step=10)}),
    "fdtd2d/small": ("job", {"text": strip_with_mode_planes("fdtd", 2, 40, 20)}),
    "fdtd2d/medium": ("job", {"text": strip_with_mode_planes("fdtd", 2, 10, 20)}),
    "fdtd3d/small": ("job", {"text": strip_with_mode_planes("fdtd", 3, 50, 5)}),
    "fdtd3d/medium": ("job", {"text": strip_with_mode_planes("fdtd", 3, 40, 5)}),
    "vector_modes/small": ("vector_modes", {"cells": 100}),
    "vector_modes/medium": ("vector_modes", {"cells": 400}),
    "circuit_spectrum/small": ("circuit_spectrum", {"netlist": mesh(4), "points": 100}),
    "circuit_spectrum/medium": ("circuit_spectrum", {"netlist": mesh(64), "points": 10000}),
}

CHILD = textwrap.dedent("""
    import json, sys, tempfile, time
    kind, args = sys.argv[1], json.loads(sys.argv[2])
    import numpy as np
    import quenlight
    with open("/proc/self/status") as status:
        held = [int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize")][0]
    start = time.monotonic()
    try:
        if kind == "job":
            with tempfile.TemporaryDirectory() as runs:
                quenlight.run_job(None, args["text"], "toml", runs, None)
        elif kind == "vector_modes":
            n = args["cells"]
            x = np.linspace(-2.0, 2.0, n + 1)
            centres = 0.5 * (x[1:] + x[:-1])
            core = (abs(centres)[None, :] < 0.25) & (abs(centres)[:, None] < 0.11)
            eps = np.where(core, 12.1, 2.085).astype(np.complex128)
            quenlight.vector_modes(x, x, eps, 1.55, 2, None, ["zero"] * 4, [0.0] * 4, 0.0, None)
        elif kind == "circuit_spectrum":
            wavelengths = np.linspace(1.5, 1.6, args["points"])
            quenlight.circuit_spectrum(json.dumps(args["netlist"]), wavelengths)
        outcome = "returned"
    except BaseException as e:
        outcome = "%s: %s" % (type(e).__name__, e)
    seconds = time.monotonic() - start
    with open("/proc/self/status") as status:
        peaks = {line.split(":")[0]: int(line.split()[1]) * 1024 for line in status
                 if line.startswith(("VmPeak", "VmHWM"))}
    print(json.dumps({"outcome": outcome, "seconds": seconds, "mapped": peaks["VmPeak"],
                      "resident": peaks["VmHWM"], "held": held}))
""")


def run_case(name, cpus):
    kind, args = CASES[name]
    command = ["taskset", "-c", f"0-{cpus - 1}", sys.executable, "-c", CHILD, kind,
               json.dumps(args)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=3600)
    row = {"name": name, "cpus": cpus}
    if done.returncode != 0 or not done.stdout.strip():
        row.update(outcome=f"exit {done.returncode}: {done.stderr.strip()[-300:]}")
        return row
    got = json.loads(done.stdout.splitlines()[-1])
    row.update(mapped_after_import_gb=round(got["held"] / 1e9, 3),
               peak_mapped_gb=round(got["mapped"] / 1e9, 3),
               peak_resident_gb=round(got["resident"] / 1e9, 3),
               ratio=round(got["mapped"] / got["resident"], 2),
               seconds=round(got["seconds"], 2) if kind != "import" else 0.0,
               outcome=got["outcome"])
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cpus", default="1,2,4,8")
    parser.add_argument("--cases", default=",".join(CASES))
    options = parser.parse_args()
    available = len(os.sched_getaffinity(0))
    cpus_list = [int(c) for c in options.cpus.split(",")]
    rows = []
    for name in options.cases.split(","):
        for cpus in cpus_list:
            if cpus > available:
                print(json.dumps({"name": name, "cpus": cpus,
                                  "outcome": f"skipped: only {available} CPUs"}))
                continue
            row = run_case(name, cpus)
            rows.append(row)
            print(json.dumps(row), flush=True)
    print(f"{'case':<26}{'cpus':>5}{'import GB':>11}{'VmPeak GB':>11}{'VmHWM GB':>10}{'ratio':>7}"
          f"{'s':>8}  outcome",
          file=sys.stderr)
    for row in rows:
        if "peak_mapped_gb" not in row:
            print(f"{row['name']:<26}{row['cpus']:>5}  {row['outcome']}", file=sys.stderr)
            continue
        print(f"{row['name']:<26}{row['cpus']:>5}{row['mapped_after_import_gb']:>11.3f}"
              f"{row['peak_mapped_gb']:>11.3f}"
              f"{row['peak_resident_gb']:>10.3f}{row['ratio']:>7.2f}{row['seconds']:>8.2f}  "
              f"{row['outcome'][:60]}", file=sys.stderr)


if __name__ == "__main__":
    main()
