"""How long run_job and vector_modes take to return once asked to stop.

Each task kind runs in a child interpreter of its own: a structure job, a modes job, an fdfd job, an
fdtd job, a 3-D fdtd job with a mode source and a mode monitor (whose set-up solves the modes of
their planes for seconds), a 2-D fdtd job of 10.5 million cells (whose set-up samples their
permittivity for seconds) and a vector_modes call. The child builds its input, notes the monotonic
clock (shared by all processes of the machine) and starts the call. The stop comes either as SIGINT
(Ctrl+C), sent by this script a given delay after the call started, or as the call's own timeout_s.
The child notes the clock again as soon as the call has returned (KeyboardInterrupt, TimeoutError or
a run whose `stopped` is set), before it looks at the result, and the latency is the time from the
request (the signal sent, or the deadline) to that return. One JSON line per measurement: name,
kind, stop, delay_s, latency_s, the call's total seconds and, for a run stopped by its timeout, the
type of the event before `finished` (`solver` for an fdtd run stopped in its set-up's sampling or
mode planes).

    python bench/stop_latency.py [--kinds structure,modes,fdfd,fdtd,fdtd3d_modes,fdtd_sampling,
        vector_modes]
        [--delays 0.5,2,5] [--repeat 1] [--random COUNT --most S --seed N]

With --random, each kind and stop takes COUNT delays drawn uniformly from [0.01, S] seconds
(seeded; a timeout must be positive) instead of --delays: stops that land at random moments of the
set-up and the loop.

A measurement whose call ends on its own before the stop was asked for reports that (`ended`
before the request) instead of a latency: the delay was too long for that input. A run whose
timeout passes during its last step, which runs to its end, goes on to end on its own (`ended`
after the request, with the time from the deadline to the return as its latency).
"""

import argparse
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

from strip_job import strip_with_mode_planes

# A 20 x 20 um window at 5 nm (16 million cells per view) with 400 silicon discs: the top view
# alone takes seconds to sample.
STRUCTURE = """name = "stop-structure"
[task]
kind = "structure"
stack = "soi_220"
wavelength_um = 1.55
layer = "Si"
x_um = [0, 20]
y_um = [0, 20]
side_y_um = 1
z_um = [1.9, 2.3]
step_nm = 5
""" + "".join(
    f'[[task.circle]]\nlayer = "Si"\ncenter_um = [{x}, {y}]\nradius_um = 0.3\n'
    for x in range(1, 20, 1) for y in range(1, 20, 1)
)

# The guided modes of a 500 x 220 nm strip at 4 nm: about 0.8 million unknowns, one sparse LU.
MODES = """name = "stop-modes"
[task]
kind = "modes"
stack = "soi_220"
wavelength_um = 1.55
layer = "Si"
x_um = [-1.5, 1.5]
step_nm = 4
modes = 2
[[task.rect]]
layer = "Si"
center_um = [0, 0]
size_um = [0.5, 4]
"""

# A straight guide at 10 nm over a sweep of 40 wavelengths: one LU per wavelength.
FDFD = """name = "stop-fdfd"
[task]
kind = "fdfd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [-6, 6]
y_um = [-4, 4]
step_nm = 10
polarization = "te"
rect = [{layer = "Si", center_um = [0, 0], size_um = [12, 0.5]}]
[task.sweep]
parameter = "wavelength"
from = 1.5
to = 1.6
points = 40
[[task.port]]
x_um = -4
side = "left"
[[task.port]]
x_um = 4
side = "right"
"""

# A ring at 20 nm stepped for a long time: set-up, then the time loop.
FDTD = """name = "stop-fdtd"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [-6, 6]
y_um = [-6, 6]
step_nm = 20
[task.spectrum]
from_um = 1.45
to_um = 1.65
points = 50
[task.stop]
until = "time"
time_um = 100000
[[task.ring]]
layer = "Si"
center_um = [0, 0]
radius_um = 4.0
width_um = 0.4
[[task.source]]
type = "dipole"
position_um = [4, 0]
component = "Hz"
[[task.monitor]]
type = "resonance"
position_um = [4, 0]
"""

# A 3-D guide at 40 nm with a mode source and a mode monitor over 11 wavelengths: the set-up
# solves the modes of three planes at 12 frequencies, seconds of work, before its long time loop.
FDTD3D_MODES = strip_with_mode_planes("stop-fdtd3d-modes", 3, 40, 100000)

# A 2-D silicon-disc lattice in a 16.2 x 16.2 um window at 5 nm: 3240 x 3240 cells, 10.5 million,
# whose permittivity sampling (sub-pixel averages of the effective index) takes seconds on all
# cores and tens of seconds on one, before a long time loop.
FDTD_SAMPLING = """name = "stop-fdtd-sampling"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [0, 16.2]
y_um = [-8.1, 8.1]
step_nm = 5
[task.stop]
until = "time"
time_um = 1000000
[[task.source]]
type = "dipole"
position_um = [0.25, 0]
component = "Hz"
[[task.monitor]]
type = "flux"
normal = "x"
at_um = 15
""" + "".join(
    f'[[task.circle]]\nlayer = "Si"\ncenter_um = [{x}, {y}]\nradius_um = 1\n'
    for x in (2.025, 6.075, 10.125, 14.175) for y in (-6.075, -2.025, 2.025, 6.075)
)

JOBS = {"structure": STRUCTURE, "modes": MODES, "fdfd": FDFD, "fdtd": FDTD,
        "fdtd3d_modes": FDTD3D_MODES, "fdtd_sampling": FDTD_SAMPLING}

# The child: builds the input, reports the clock at the call and at its return.
CHILD = r"""
import json, sys, time
import numpy as np
import quenlight
kind, timeout_s, runs = sys.argv[1], sys.argv[2], sys.argv[3]
timeout_s = None if timeout_s == "none" else float(timeout_s)
if kind == "vector_modes":
    cells = 400
    nodes = -1.01 + 2.0 * np.arange(cells + 1) / cells
    centres = (nodes[1:] + nodes[:-1]) / 2
    inside = (np.abs(centres)[None, :] < 0.25) & (np.abs(centres)[:, None] < 0.11)
    eps = (np.where(inside, 3.4757, 1.4440) ** 2).astype(np.complex128)
    call = lambda: quenlight.vector_modes(nodes, nodes.copy(), eps, 1.55, 30, None, ["zero"] * 4,
                                          [0.0] * 4, 0.0, timeout_s)
else:
    text = sys.stdin.read()
    call = lambda: quenlight.run_job(None, text, "toml", runs, timeout_s)
print(json.dumps({"started": time.monotonic()}), flush=True)
outcome = "ended"
last = None
result = None
try:
    result = call()
except KeyboardInterrupt:
    outcome = "interrupted"
except TimeoutError:
    outcome = "timeout"
# The clock is read as soon as the call has returned: parsing its events is no part of the wait.
returned = time.monotonic()
if result is not None and kind != "vector_modes" and result["stopped"]:
    outcome = result["stopped"]
    # The event before `finished`: where in the run the stop landed.
    last = json.loads(result["events"][-2])["type"] if len(result["events"]) > 1 else None
print(json.dumps({"returned": returned, "outcome": outcome, "last": last}), flush=True)
"""


def measure(kind, stop, delay_s):
    with tempfile.TemporaryDirectory() as runs:
        timeout = f"{delay_s!r}" if stop == "timeout" else "none"
        child = subprocess.Popen(
            [sys.executable, "-c", CHILD, kind, timeout, runs],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            # The child gets Python's own SIGINT handler even when this script was started with
            # SIGINT ignored (a background job of a shell).
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        child.stdin.write(JOBS.get(kind, ""))
        child.stdin.close()
        started = json.loads(child.stdout.readline())["started"]
        requested = started + delay_s
        if stop == "sigint":
            time.sleep(max(0.0, requested - time.monotonic()))
            requested = time.monotonic()
            child.send_signal(signal.SIGINT)
        line = child.stdout.readline()
        child.wait()
        if not line:
            return {"error": f"the child ended with status {child.returncode}"}
        end = json.loads(line)
        record = {"outcome": end["outcome"], "total_s": round(end["returned"] - started, 3)}
        if end.get("last"):
            record["before_finished"] = end["last"]
        if end["returned"] < requested:
            record["ended"] = "before the request"
        else:
            if end["outcome"] == "ended":
                record["ended"] = "after the request"
            record["latency_s"] = round(end["returned"] - requested, 3)
        return record


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kinds", default="structure,modes,fdfd,fdtd,vector_modes")
    parser.add_argument("--delays", default="0.5,2,5")
    parser.add_argument("--stops", default="sigint,timeout")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--random", type=int, default=0)
    parser.add_argument("--most", type=float, default=10.0)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    draw = random.Random(args.seed)
    for kind in args.kinds.split(","):
        for stop in args.stops.split(","):
            if args.random > 0:
                delays = [round(draw.uniform(0.01, args.most), 3) for _ in range(args.random)]
            else:
                delays = [float(d) for d in args.delays.split(",")]
            for delay_s in delays:
                for _ in range(args.repeat):
                    record = {"name": "stop_latency", "kind": kind, "stop": stop,
                              "delay_s": delay_s}
                    record.update(measure(kind, stop, delay_s))
                    print(json.dumps(record), flush=True)


if __name__ == "__main__":
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    main()
