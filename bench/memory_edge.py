"""The edge of the memory estimates: the largest call each estimate accepts under an address-space
limit, and what that call then does.

For each call kind (a structure job, a modes job, a 2-D and a 3-D fdtd job with a dipole, a 2-D
and a 3-D fdtd job with a mode source and a mode monitor, a vector_modes call) and each
address-space limit (RLIMIT_AS, set in the child before it imports anything), the script
bisects a size (cells along a side, or across) for the largest one that the estimate accepts:
check_job for jobs, and for vector_modes the call itself with a timeout of a millisecond (a refusal
comes before the search starts). Every probe runs in a fresh child process under the limit. Then
the call of that largest size is run in a fresh child under the limit (run_job, or vector_modes
without a timeout), and so is run_job one size above it, which the estimate must refuse at once.

One JSON line per kind and limit:
    kind, limit_gib, size (the largest accepted; null when even the smallest is refused, whose run
    is then reported), probes, run (the edge call: "finished", "refused", "MemoryError", "killed"
    or another exception's name), run_s (seconds from the call's start to its return), message
    (the refusal's or failure's text), above (the call one size up), above_s, peak_gib (the edge
    call's VmPeak), hwm_gib (its VmHWM, the resident peak) and rss0_gib (its VmRSS before the
    call); for the fdtd kinds, when the test hooks are built (QUENLIGHT_TEST_HOOKS_DIR, as
    scripts/test.sh sets it), estimate_gib (the resident estimate the job is held against, taken
    just before the run in the same process) and planes_at_once (the mode-plane solves it lets run
    at once)

    python bench/memory_edge.py [--kinds structure,modes,fdtd2d,fdtd3d,fdtd2d_modes,fdtd3d_modes,
        vector_modes] [--limits 2,3,4,6,8] [--measure]

With --measure, each kind runs at a few sizes under a limit of 8 GiB and reports the growth of the
child's address space (VmPeak less VmSize before the call) against the size, the figures the
estimates are fitted to.
"""

import argparse
import json
import resource
import subprocess
import sys
import time

from strip_job import strip_with_mode_planes

GIB = 2**30

STRUCTURE = """name = "edge-structure"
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

# Cells across at 10 nm, 222 cells up (the layer ± 1 um): two unknowns a node.
MODES = """name = "edge-modes"
[task]
kind = "modes"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [{low}, {high}]
step_nm = 10
modes = 2
[[task.rect]]
layer = "Si"
center_um = [0, 0]
size_um = [0.5, 4]
"""

# A dipole in a square at 50 nm for a short fixed time, with a flux monitor and a field monitor of
# four wavelengths (its transforms and field events grow with the plane).
FDTD2D = """name = "edge-fdtd2d"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [0, {side}]
y_um = [0, {side}]
step_nm = 50
[task.spectrum]
from_um = 1.5
to_um = 1.6
points = 4
[task.stop]
until = "time"
time_um = 1
[[task.source]]
type = "dipole"
position_um = [{half}, {half}]
component = "Ey"
[[task.monitor]]
type = "flux"
normal = "x"
at_um = {quarter}
[[task.monitor]]
type = "field"
wavelengths_um = [1.5, 1.53, 1.57, 1.6]
"""

# A dipole in a box at 50 nm over the layer ± 1 um (45 cells up), for a short fixed time.
FDTD3D = """name = "edge-fdtd3d"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
dimensions = 3
x_um = [0, {side}]
y_um = [0, {side}]
step_nm = 50
[task.stop]
until = "time"
time_um = 1
[[task.source]]
type = "dipole"
position_um = [{half}, {half}, 2.11]
component = "Ey"
[[task.monitor]]
type = "flux"
normal = "x"
at_um = {quarter}
"""

# A straight guide with a mode source and a mode monitor over 11 wavelengths, at 50 nm over a
# square window of `size` cells a side: its mode planes are lines of `size` cells.
FDTD2D_MODES = """name = "edge-fdtd2d-modes"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [0, {side}]
y_um = [{low}, {high}]
step_nm = 50
[task.spectrum]
from_um = 1.5
to_um = 1.6
points = 11
[task.stop]
until = "time"
time_um = 1
[[task.rect]]
layer = "Si"
center_um = [{half}, 0]
size_um = [{long}, 0.5]
[[task.source]]
type = "mode"
normal = "x"
at_um = {quarter}
[[task.monitor]]
type = "mode"
name = "out"
normal = "x"
at_um = {three_quarters}
"""

# The same guide in 3-D over a 6 x 4 um window and the layer +- 1 um, at `size` cells a micron
# (from 20, where the planes clear the CPMLs, to 72, under the cell limit): its mode planes span
# the y-z cross-section, some 4·size x 2.2·size cells.


def job_text(kind, size):
    side = size * 0.05
    if kind == "structure":
        return STRUCTURE.format(side=side, half=side / 2)
    if kind == "modes":
        return MODES.format(low=-size * 0.005, high=size * 0.005)
    if kind == "fdtd2d":
        return FDTD2D.format(side=side, half=side / 2, quarter=side / 4)
    if kind == "fdtd3d":
        return FDTD3D.format(side=side, half=side / 2, quarter=side / 4)
    if kind == "fdtd2d_modes":
        return FDTD2D_MODES.format(side=side, low=-side / 2, high=side / 2, half=side / 2,
                                   long=side + 2, quarter=side / 4, three_quarters=3 * side / 4)
    if kind == "fdtd3d_modes":
        return strip_with_mode_planes("edge-fdtd3d-modes", 3, round(1000 / size, 4), 2)
    raise ValueError(kind)


# The bounds of the bisection: sizes the plain checks (cells along a side, the fdtd cell count)
# accept, so that only memory can refuse.
SIZES = {
    "structure": (100, 10000),
    "modes": (100, 10000),
    "fdtd2d": (100, 4472),
    "fdtd3d": (100, 666),
    "fdtd2d_modes": (200, 4472),
    "fdtd3d_modes": (20, 72),
    "vector_modes": (50, 4000),
}

CHILD = r"""
import json, os, resource, sys, tempfile, time
kind, size, action, limit = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
if limit:
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
import numpy as np
import quenlight
from quenlight import errors
sys.path.insert(0, os.path.dirname(sys.argv[5]))
from memory_edge import job_text

def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0

def vector_modes(timeout_s):
    nodes = np.linspace(-1.0, 1.0, size + 1)
    centres = (nodes[1:] + nodes[:-1]) / 2
    inside = (np.abs(centres)[None, :] < 0.25) & (np.abs(centres)[:, None] < 0.11)
    eps = np.where(inside, 12.08, 2.085).astype(np.complex128)
    return quenlight.vector_modes(nodes, nodes, eps, 1.55, 2, None, ["zero"] * 4, [0.0] * 4, 0.0,
                                  timeout_s)

out = {}
hooks = None
# Loaded for the checks too, so that a check and a run of one size start from the same mapping.
if kind.startswith("fdtd") and os.environ.get("QUENLIGHT_TEST_HOOKS_DIR"):
    sys.path.insert(0, os.environ["QUENLIGHT_TEST_HOOKS_DIR"])
    import _quenlight_test_hooks as hooks
if hooks is not None and action == "run":
    try:
        estimate = hooks.fdtd_memory_estimate(job_text(kind, size))
        out["estimate_gib"] = round(estimate["total"] / 2**30, 3)
        out["planes_at_once"] = estimate["planes_at_once"]
        out["plane_solve_gib"] = round(estimate["plane_solve"] / 2**30, 3)
    except Exception as e:
        out["estimate"] = type(e).__name__
out["rss0_gib"] = round(status("VmRSS") / 2**30, 3)
before = status("VmSize")
start = time.monotonic()
try:
    if kind == "vector_modes":
        vector_modes(1e-3 if action == "check" else None)
    elif action == "check":
        quenlight.check_job(None, job_text(kind, size), "toml")
    else:
        with tempfile.TemporaryDirectory() as runs:
            result = quenlight.run_job(None, job_text(kind, size), "toml", runs, 900)
            out["log_bytes"] = sum(len(e) for e in result["events"])
    out["outcome"] = "finished"
except TimeoutError:
    out["outcome"] = "finished"  # vector_modes accepted, stopped at its millisecond
except errors.InvalidValue as e:
    out["outcome"] = "refused"
    out["message"] = e.what + ": " + e.reason
except MemoryError as e:
    out["outcome"] = "MemoryError"
    out["message"] = str(e)
except BaseException as e:
    out["outcome"] = type(e).__name__
    out["message"] = str(e)
out["seconds"] = round(time.monotonic() - start, 3)
out["growth_gib"] = round((status("VmPeak") - before) / 2**30, 3)
out["peak_gib"] = round(status("VmPeak") / 2**30, 3)
out["hwm_gib"] = round(status("VmHWM") / 2**30, 3)
sys.stdout.write(json.dumps(out) + "\n")
sys.stdout.flush()
os._exit(0)
"""


def probe(kind, size, action, limit_bytes, timeout_s=1200):
    """Runs one call in a fresh child under the limit; its outcome as a dict."""
    start = time.monotonic()
    try:
        done = subprocess.run(
            [sys.executable, "-c", CHILD, kind, str(size), action, str(limit_bytes), __file__],
            capture_output=True, text=True, timeout=timeout_s)
    except subprocess.TimeoutExpired:
        return {"outcome": "hung", "seconds": round(time.monotonic() - start, 3)}
    lines = done.stdout.strip().splitlines()
    if done.returncode != 0 or not lines:
        tail = done.stderr.strip().splitlines()[-3:]
        return {"outcome": "killed", "returncode": done.returncode,
                "seconds": round(time.monotonic() - start, 3), "message": " | ".join(tail)}
    return json.loads(lines[-1])


def edge(kind, limit_gib):
    limit = int(limit_gib * GIB)
    low, high = SIZES[kind]
    probes = 0
    if probe(kind, high, "check", limit)["outcome"] == "finished":
        low = high  # the plain checks bind before memory does
    else:
        probes += 1
        smallest = probe(kind, low, "run", limit)
        if smallest["outcome"] != "finished":
            # Nothing fits: the smallest call's refusal (or failure) and how long it took.
            return {"kind": kind, "limit_gib": limit_gib, "size": None,
                    "smallest": low, "run": smallest["outcome"], "run_s": smallest["seconds"],
                    "message": smallest.get("message")}
        while high - low > 1:
            middle = (low + high) // 2
            probes += 1
            if probe(kind, middle, "check", limit)["outcome"] == "finished":
                low = middle
            else:
                high = middle
    ran = probe(kind, low, "run", limit)
    line = {"kind": kind, "limit_gib": limit_gib, "size": low, "probes": probes,
            "run": ran["outcome"], "run_s": ran["seconds"], "message": ran.get("message"),
            "peak_gib": ran.get("peak_gib"), "hwm_gib": ran.get("hwm_gib"),
            "rss0_gib": ran.get("rss0_gib")}
    for key in ("estimate_gib", "planes_at_once", "plane_solve_gib"):
        if key in ran:
            line[key] = ran[key]
    if low < SIZES[kind][1]:
        above = probe(kind, low + 1, "run", limit)
        line["above"] = above["outcome"]
        line["above_s"] = above["seconds"]
    return line


def measure(kind):
    low, high = SIZES[kind]
    for size in (low * 4, low * 8, low * 16):
        ran = probe(kind, min(size, high), "run", 8 * GIB)
        print(json.dumps({"kind": kind, "size": min(size, high), **ran}), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--kinds", default="structure,modes,fdtd2d,fdtd3d,fdtd2d_modes,fdtd3d_modes,vector_modes")
    parser.add_argument("--limits", default="2,3,4,6,8")
    parser.add_argument("--measure", action="store_true")
    args = parser.parse_args()
    for kind in args.kinds.split(","):
        if args.measure:
            measure(kind)
            continue
        for limit_gib in args.limits.split(","):
            print(json.dumps(edge(kind, float(limit_gib))), flush=True)


if __name__ == "__main__":
    main()
