"""How the effective indices of a `modes` job converge with `step_nm`, and why.

The case: the 500 x 220 nm silicon strip of examples/strip_modes.toml (soi_220, 1.55 um), whose
window runs 1.25 um beside the strip and 1 um below and above it (x from -1.5 to 1.5 um, z from 1
to 3.22 um; the strip spans z 2 to 2.22 um). The reference is a converged second-order FEM solution
of the same window with the same permittivities: TE0 2.44507, TM0 1.77005.

Prints JSON lines:
- `job`: TE0 and TM0 of the modes job itself at each step of --job, and their differences from the
  FEM reference; `job_extrapolated`: from two steps of the job, one half the other, the
  extrapolation to a step of 0 with the order 3/4 that the strip shows;
- `replica`: the same cross-section given to `vector_modes` directly, on nodes placed by the rule
  of the job's grids with a node on each side of the strip and on each interface (x = +-0.25,
  z = 2 and 2.22), with the permittivities of the catalogue: the same indices as the job's (to the
  digits printed) show that the job's graded nodes land on every interface and its cells are
  uniform;
- `slab`: the 220 nm silicon slab in silica (no corners), TE and TM, from `vector_modes` on three
  columns between mirror walls, against its closed-form index: the order of the operator at a
  plane interface;
- `side_slab`: the strip's side walls alone (a slab 0.5 um wide, uniform in height) and
  `varying_slab`: the 220 nm slab in a mode that varies along its interfaces, so that Hx and Hy
  couple there: interfaces without corners;
- `contrast`: the strip with a weaker core (--contrast times the silica's permittivity): the same
  corners, a smaller jump;
- `strip`: the strip on a quarter of the window (mirror walls on its two planes of symmetry, which
  keep TE0 or TM0 only), at each step of --steps, in the job's window and in a larger one (x out to
  2.5 um, z 2 um below and above the strip), and the observed order from three successive steps;
- `extrapolated`: Richardson's extrapolation of the strip's last three steps with the observed
  order, against the FEM reference.

Usage: python bench/modes_convergence.py [--job 20,10,5] [--steps 10,5,2.5] [--large 10,5]
    [--slab 20,10,5,2.5] [--contrast 2.5]
  (steps in nm: --job the modes job's, --steps the quarter strip's in the job's window, --large in
  the larger window, --slab the three slabs'; the strip's steps should divide 110 nm and 250 nm,
  so that its grid is the job's. The finest default step solves about 0.5 million unknowns per
  mode, in 20 to 40 s on three threads; BLAS is held to one thread.)
"""

import argparse
import json
import os
import tempfile
import time

for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import numpy as np
import scipy.optimize as so

import quenlight

WAVELENGTH_UM = 1.55
K0 = 2 * np.pi / WAVELENGTH_UM
WIDTH_UM = 0.5
CORE_LOW_UM, CORE_HIGH_UM = 2.0, 2.22
MIDDLE_UM = (CORE_LOW_UM + CORE_HIGH_UM) / 2
FEM = {"TE0": 2.44507, "TM0": 1.77005}
# (half width across, depth below and above the strip) of the job's window and of a larger one.
WINDOWS = {"job": (1.5, 1.0), "large": (2.5, 2.0)}
JOB_PATH = os.path.join(os.path.dirname(__file__), "..", "examples", "strip_modes.toml")
JOB_TEXT = open(JOB_PATH).read()


def emit(record):
    print(json.dumps(record), flush=True)


def permittivities():
    si = quenlight.refractive_index("si", np.array([WAVELENGTH_UM]))[0]
    sio2 = quenlight.refractive_index("sio2", np.array([WAVELENGTH_UM]))[0]
    return complex(si) ** 2, complex(sio2) ** 2


EPS_SI, EPS_SIO2 = permittivities()


def nodes(low, high, step, fixed):
    """Nodes from low to high as a modes job places them: `step` apart from each fixed point to
    the next, the last interval of each stretch the remainder, evened out with the one before when
    it is shorter than half a step."""
    points = sorted({high, *[p for p in fixed if low < p < high]})
    out = [low]
    for v in points:
        run = []
        t = out[-1]
        while v - 1e-12 > t:
            t = min(t + step, v)
            run.append(t)
        if len(run) >= 2 and step / 2 > v - run[-2]:
            run[-2] = ((run[-3] if len(run) > 2 else out[-1]) + v) / 2
        out.extend(run)
    return np.array(out)


def strip_cells(x, z):
    xc, zc = (x[:-1] + x[1:]) / 2, (z[:-1] + z[1:]) / 2
    core = (np.abs(xc)[None, :] < WIDTH_UM / 2) & (
        (zc[:, None] > CORE_LOW_UM) & (zc[:, None] < CORE_HIGH_UM))
    return np.where(core, EPS_SI, EPS_SIO2).astype(complex)


def solve(x, z, eps, walls, near):
    start = time.perf_counter()
    (mode,) = quenlight.vector_modes(x, z, eps, WAVELENGTH_UM, 1, near, walls, [0, 0, 0, 0], 0.0,
                                     None)
    return mode["effective_index"].real, mode["te_fraction"], time.perf_counter() - start


def job_records(steps_nm):
    previous = None
    for step_nm in steps_nm:
        text = JOB_TEXT.replace("step_nm = 20", f"step_nm = {step_nm:g}")
        start = time.perf_counter()
        with tempfile.TemporaryDirectory() as runs:
            ran = quenlight.run_job(None, text, "toml", runs, None)
        events = [json.loads(line) for line in ran["events"]]
        modes = [e for e in events if e["type"] == "mode"]
        te = max(modes, key=lambda m: m["te_fraction"])["effective_index"][0]
        tm = min(modes, key=lambda m: m["te_fraction"])["effective_index"][0]
        emit({"name": "job", "step_nm": step_nm, "TE0": te, "TM0": tm,
              "TE0_minus_fem": te - FEM["TE0"], "TM0_minus_fem": tm - FEM["TM0"],
              "seconds": time.perf_counter() - start})
        # A user's extrapolation from two steps, one half the other, with the order that the
        # strip shows (about 3/4): n + (n - n_coarse) / (2^0.75 - 1).
        if previous and previous[0] == 2 * step_nm:
            for label, value in (("TE0", te), ("TM0", tm)):
                guess = value + (value - previous[1][label]) / (2**0.75 - 1)
                emit({"name": "job_extrapolated", "steps_nm": [previous[0], step_nm],
                      "mode": label, "order": 0.75, "value": guess,
                      "minus_fem": guess - FEM[label]})
        previous = (step_nm, {"TE0": te, "TM0": tm})


def replica_records(steps_nm):
    half, depth = WINDOWS["job"]
    for step_nm in steps_nm:
        step = step_nm / 1000
        x = nodes(-half, half, step, [-WIDTH_UM / 2, WIDTH_UM / 2])
        z = nodes(CORE_LOW_UM - depth, CORE_HIGH_UM + depth, step, [CORE_LOW_UM, CORE_HIGH_UM])
        eps = strip_cells(x, z)
        start = time.perf_counter()
        modes = quenlight.vector_modes(x, z, eps, WAVELENGTH_UM, 2, None, ["zero"] * 4,
                                       [0, 0, 0, 0], 0.0, None)
        te = max(modes, key=lambda m: m["te_fraction"])["effective_index"].real
        tm = min(modes, key=lambda m: m["te_fraction"])["effective_index"].real
        emit({"name": "replica", "step_nm": step_nm, "TE0": te, "TM0": tm,
              "seconds": time.perf_counter() - start})


def slab_exact(polarization, t=CORE_HIGH_UM - CORE_LOW_UM):
    """The fundamental mode of the symmetric slab of thickness t: TE (E along the interfaces) or
    TM (E across them)."""
    n1, n2 = np.sqrt(EPS_SI.real), np.sqrt(EPS_SIO2.real)
    ratio = 1.0 if polarization == "TE" else (n1 / n2) ** 2

    def f(n):
        kappa = K0 * np.sqrt(n1**2 - n**2)
        gamma = K0 * np.sqrt(n**2 - n2**2)
        return np.tan(kappa * t / 2) - ratio * gamma / kappa

    # The fundamental mode has kappa t / 2 below pi / 2.
    lower = np.sqrt(max(n2**2, n1**2 - (np.pi / (K0 * t)) ** 2))
    return so.brentq(f, lower + 1e-12, n1 - 1e-12)


def slab_records(steps_nm):
    exact = {p: slab_exact(p) for p in ("TE", "TM")}
    for step_nm in steps_nm:
        step = step_nm / 1000
        z = nodes(CORE_LOW_UM - 3, CORE_HIGH_UM + 3, step, [CORE_LOW_UM, CORE_HIGH_UM])
        x = np.array([0, step, 2 * step])
        zc = (z[:-1] + z[1:]) / 2
        eps = np.repeat(np.where((zc > CORE_LOW_UM) & (zc < CORE_HIGH_UM), EPS_SI,
                                 EPS_SIO2)[:, None], 2, axis=1).astype(complex)
        record = {"name": "slab", "step_nm": step_nm}
        # TE: E along x, H along z (the solver's y): Hy is even across mirror walls that are
        # electric (no normal H) on the west and east; TM: H along x, magnetic walls.
        for polarization, wall in (("TE", "electric"), ("TM", "magnetic")):
            n, _, _ = solve(x, z, eps, [wall, wall, "zero", "zero"], exact[polarization])
            record[polarization] = n
            record[polarization + "_error"] = n - exact[polarization]
        emit(record)


def side_slab_records(steps_nm):
    """The strip's two side walls alone: a slab 0.5 um wide, uniform in height, from three rows
    between mirror walls. E across the walls (the TE0 strip's field) and E along them."""
    exact = {"E_across": slab_exact("TM", WIDTH_UM), "E_along": slab_exact("TE", WIDTH_UM)}
    for step_nm in steps_nm:
        step = step_nm / 1000
        x = nodes(-3, 3, step, [-WIDTH_UM / 2, WIDTH_UM / 2])
        z = np.array([0, step, 2 * step])
        xc = (x[:-1] + x[1:]) / 2
        eps = np.repeat(np.where(np.abs(xc) < WIDTH_UM / 2, EPS_SI, EPS_SIO2)[None, :], 2,
                        axis=0).astype(complex)
        record = {"name": "side_slab", "step_nm": step_nm}
        # E along x: H along the solver's y, even across horizontal magnetic walls; E along y:
        # H along x, electric walls.
        for label, wall in (("E_across", "magnetic"), ("E_along", "electric")):
            n, _, _ = solve(x, z, eps, ["zero", "zero", wall, wall], exact[label])
            record[label] = n
            record[label + "_error"] = n - exact[label]
        emit(record)


def varying_slab_records(steps_nm):
    """The 220 nm slab between two mirror walls 0.5 um apart, in the mode that varies once across
    them (cos(pi x / W)): the field changes along the interfaces, so Hx and Hy couple there, and
    still no corner. Exactly, beta^2 = (k0 n_slab)^2 - (pi / W)^2 with the slab's TE index (E
    along the walls' normal, electric walls) or TM index (magnetic walls)."""
    width = 0.5
    exact = {p: np.sqrt(slab_exact(p) ** 2 - (np.pi / (width * K0)) ** 2) for p in ("TE", "TM")}
    for step_nm in steps_nm:
        step = step_nm / 1000
        x = nodes(0, width, step, [])
        z = nodes(CORE_LOW_UM - 2, CORE_HIGH_UM + 2, step, [CORE_LOW_UM, CORE_HIGH_UM])
        zc = (z[:-1] + z[1:]) / 2
        eps = np.repeat(np.where((zc > CORE_LOW_UM) & (zc < CORE_HIGH_UM), EPS_SI,
                                 EPS_SIO2)[:, None], len(x) - 1, axis=1).astype(complex)
        record = {"name": "varying_slab", "step_nm": step_nm}
        for polarization, wall in (("TE", "electric"), ("TM", "magnetic")):
            n, _, _ = solve(x, z, eps, [wall, wall, "zero", "zero"], exact[polarization])
            record[polarization] = n
            record[polarization + "_error"] = n - exact[polarization]
        emit(record)


def contrast_records(steps_nm, ratio):
    """The strip of the job's window with its silicon replaced by a glass of `ratio` times the
    silica's permittivity: the same corners, a weaker jump. The observed orders."""
    half, depth = WINDOWS["job"]
    values = {"TE0": [], "TM0": []}
    core = EPS_SIO2 * ratio
    n_clad = np.sqrt(EPS_SIO2.real)
    for step_nm in steps_nm:
        step = step_nm / 1000
        x = nodes(0, half, step, [WIDTH_UM / 2])
        z = nodes(MIDDLE_UM, CORE_HIGH_UM + depth, step, [CORE_HIGH_UM])
        eps = np.where(strip_cells(x, z) == EPS_SI, core, EPS_SIO2).astype(complex)
        record = {"name": "contrast", "eps_ratio": ratio, "step_nm": step_nm,
                  "cladding_index": float(n_clad)}
        for label, walls in (("TE0", ["electric", "zero", "magnetic", "zero"]),
                             ("TM0", ["magnetic", "zero", "electric", "zero"])):
            n, _, _ = solve(x, z, eps, walls, np.sqrt(core.real))
            values[label].append(n)
            record[label] = n
            if len(values[label]) >= 3:
                a, b, c = values[label][-3:]
                record[label + "_order"] = float(np.log2((a - b) / (b - c)))
        emit(record)


def strip_records(steps_nm, window):
    """TE0 and TM0 on the quarter window x >= 0, z >= the strip's middle."""
    half, depth = WINDOWS[window]
    results = {"TE0": [], "TM0": []}
    for step_nm in steps_nm:
        step = step_nm / 1000
        x = nodes(0, half, step, [WIDTH_UM / 2])
        z = nodes(MIDDLE_UM, CORE_HIGH_UM + depth, step, [CORE_HIGH_UM])
        eps = strip_cells(x, z)
        record = {"name": "strip", "window": window, "step_nm": step_nm,
                  "unknowns": 2 * len(x) * len(z)}
        # TE0: E along x is even in x (electric wall on the plane x = 0: no normal H) and even in
        # z (magnetic wall on the horizontal plane). TM0 the other way round.
        for label, walls, near in (("TE0", ["electric", "zero", "magnetic", "zero"], 2.45),
                                   ("TM0", ["magnetic", "zero", "electric", "zero"], 1.77)):
            n, te, seconds = solve(x, z, eps, walls, near)
            results[label].append(n)
            record[label] = n
            record[label + "_minus_fem"] = n - FEM[label]
            record[label + "_seconds"] = seconds
        for label, values in results.items():
            if len(values) >= 3:
                a, b, c = values[-3:]
                record[label + "_order"] = float(np.log2((a - b) / (b - c)))
        emit(record)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--job", default="20,10,5")
    parser.add_argument("--steps", default="10,5,2.5")
    parser.add_argument("--large", default="10,5",
                        help="the steps of the larger window (the same rule as --steps)")
    parser.add_argument("--slab", default="20,10,5,2.5")
    parser.add_argument("--contrast", default="2.5",
                        help="the core's permittivity over the silica's in the weak strip, or ''")
    args = parser.parse_args()
    job_steps = [float(s) for s in args.job.split(",") if s]
    steps = [float(s) for s in args.steps.split(",") if s]
    slab_steps = [float(s) for s in args.slab.split(",") if s]
    slab_records(slab_steps)
    side_slab_records(slab_steps)
    varying_slab_records(slab_steps)
    if args.contrast:
        contrast_records(steps, float(args.contrast))
    job_records(job_steps)
    replica_records(job_steps)
    large = [float(s) for s in args.large.split(",") if s]
    for window, window_steps in (("job", steps), ("large", large)):
        results = strip_records(window_steps, window)
        if len(window_steps) >= 3:
            for label, values in results.items():
                a, b, c = values[-3:]
                ratio = window_steps[-2] / window_steps[-1]
                p = np.log((a - b) / (b - c)) / np.log(ratio)
                value = c + (c - b) / (ratio**p - 1)
                emit({"name": "extrapolated", "window": window, "mode": label, "order": p,
                      "value": value, "minus_fem": value - FEM[label]})


if __name__ == "__main__":
    main()
