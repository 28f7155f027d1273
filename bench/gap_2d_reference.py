"""The 2-D butt-coupled gap against an independent eigenmode-expansion reference, in one run.

The structure: two 0.5 um guides of the soi_220 effective index (2.8475) in silica (1.4440),
butt-coupled across a 0.2 um gap of silica, TE in the plane (H along z), at 1.55 um. The fdtd and
fdfd jobs of quenlight put a mode source at x = 1.5 um, the gap at 3.9-4.1 um, a flux plane at
6.0 um and a mode monitor at 6.5 um.

The reference is a mode-matching (eigenmode expansion) solution written here with NumPy and SciPy
only. Along x it is exact: each of the three sections (guide, gap, guide) is uniform in x, so the
field in it is a sum of its own modes with e^(i beta x), and the two facets are matched for the
tangential fields Hz and Ey with every mode of the section (a complete basis of the discretised
cross-section, so there is no truncation). Across y the modes come from a finite-volume solve of

    d/dy (1/eps dHz/dy) + k0^2 Hz = beta^2 Hz / eps

on cells of h um with the guide's edge on a face, a perfectly matched layer (complex stretching)
at the outer end, and the mirror plane y = 0 (even modes only: the guided mode is even). On a face
between cells the coefficient is 1 over the arithmetic mean of eps: the field through such a face
is Ex, tangential to the guide's side walls, whose eps averages arithmetically. The mode
normalisation is the unconjugated integral of Hz^2 / eps (the E x H product of the mode), which
makes the expansion exact for forward and backward waves alike.

Prints JSON lines:
- `slab`: the guided index of the lateral slab from the finite-volume solve, with the arithmetic
  and with the harmonic mean of eps on the faces, against the closed-form slab index: the
  harmonic mean (the choice for an E component normal to an interface, wrong for Ex here)
  converges only to first order;
- `eme`: transmission |t|^2 and reflection |r|^2 into the guided mode for each step and window,
  and the extrapolation of the first window's figures to a step of 0 (the steps halve, second
  order);
- `eme_harmonic`: the same with the harmonic mean of eps on the faces across y, the error that
  this choice makes at the guide's side walls alone;
- `monitor`: at the mode monitor (2.4 um past the gap), the guided power that an overlap finds
  from the expanded field: the mixed E x H overlap, and one field (Hz) alone projected with and
  without the 1/eps weight over the window of the fdtd job's interior; and the flux through the
  flux plane (1.9 um past the gap) over that interior and over the whole window of +-2 um;
- `gap_width`: the slope of the transmission with the gap's width (per um), which turns a shift
  of the facets into an error of the transmission;
- `quenlight`: (with --quenlight) |S21|^2 and |S11|^2 of quenlight's fdfd job of the same gap at
  the given steps, and the difference from the reference;
- `quenlight_fdtd`: (with --fdtd) the power in the guided mode at the mode monitor of quenlight's
  fdtd job of the same gap (a mode source, 20 absorbing cells, until the field has decayed to 1e-6
  of its peak, or another --fractions) at the given steps, the difference from the reference, the
  time simulated and the share of its peak that the field had left at the last decay check.

Usage: python bench/gap_2d_reference.py [--steps 0.01,0.005,0.0025] [--quenlight 20,10] [--fdtd 20]
    [--pml 10,40] [--fractions 1e-4,1e-8]
  (--steps in um for the reference, each a divisor of the guide's half width 0.25 um;
  --quenlight the fdfd job's and --fdtd the fdtd job's step_nm values; --pml other pml_cells of
  the fdfd job and --fractions other stop fractions of the fdtd job, at their first step; BLAS is
  held to one thread)
"""

import argparse
import json
import os
import time

for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import numpy as np
import scipy.linalg as sl
import scipy.optimize as so

WAVELENGTH_UM = 1.55
K0 = 2 * np.pi / WAVELENGTH_UM
N_CORE = 2.8475
N_CLAD = 1.4440
WIDTH_UM = 0.5
GAP_UM = 0.2
# The fdtd job's monitors past the gap's far facet (4.1 um) and its interior along y (the window
# of +-2 um less 20 cells of 20 nm of absorbing layer at each side).
MONITOR_UM = 6.5 - 4.1
FLUX_UM = 6.0 - 4.1
INTERIOR_HALF_UM = 1.6
WINDOW_HALF_UM = 2.0
# The reference's half windows and PML depths (um): the first makes the figures, the second shows
# that the window does not matter. At steps below 5 nm the larger window's 1600 modes and more
# lose digits in the facet solves; the first stays consistent there.
WINDOWS = ((3.0, 1.0), (4.0, 1.5))


def emit(record):
    print(json.dumps(record), flush=True)


def stretch(y, half_um, pml_um):
    """The PML's complex stretch 1 + i sigma (y) over the last pml_um of [0, half_um]."""
    depth = np.clip((y - (half_um - pml_um)) / pml_um, 0, 1)
    sigma = 4 * np.log(1e8) / (2 * K0 * pml_um * N_CLAD)
    return 1 + 1j * sigma * depth**3


def slab_index_exact():
    """The even guided mode of the symmetric slab with Hz along the guide's axis of symmetry."""

    def f(n):
        kx = K0 * np.sqrt(N_CORE**2 - n**2)
        g = K0 * np.sqrt(n**2 - N_CLAD**2)
        return np.tan(kx * WIDTH_UM / 2) - (N_CORE**2 / N_CLAD**2) * g / kx

    lo = np.sqrt(N_CORE**2 - (np.pi / (WIDTH_UM * K0)) ** 2) + 1e-9
    return so.brentq(f, lo, N_CORE - 1e-9)


class Section:
    """The modes of one cross-section: beta (decaying or travelling towards +x), Hz profiles
    normalised so that sum(Hz_m Hz_n s / eps) = delta_mn, with the guided mode (nearest to
    `guess`) first."""

    def __init__(self, eps, step_um, half_um, pml_um, guess, face_mean="arithmetic"):
        n = len(eps)
        centres = (np.arange(n) + 0.5) * step_um
        faces = np.arange(n + 1) * step_um
        s_centre = stretch(centres, half_um, pml_um)
        s_face = stretch(faces, half_um, pml_um)
        eps_face = np.empty(n + 1, complex)
        if face_mean == "arithmetic":
            eps_face[1:n] = 0.5 * (eps[:-1] + eps[1:])
        else:
            eps_face[1:n] = 2 / (1 / eps[:-1] + 1 / eps[1:])
        eps_face[0], eps_face[n] = eps[0], eps[-1]
        c = 1 / (eps_face * s_face * step_um * step_um)
        c[0] = 0  # mirror plane: dHz/dy = 0
        c[n] = 0  # behind the PML: a wall with dHz/dy = 0
        a = np.diag(K0**2 * s_centre - (c[:-1] + c[1:])) + np.diag(c[1:n], 1) + np.diag(c[1:n], -1)
        weight = s_centre / eps
        # Symmetric scaling keeps the generalised problem a standard complex-symmetric one.
        root = np.sqrt(weight)
        beta2, v = sl.eig(a / root[:, None] / root[None, :])
        v = v / root[:, None]
        v = v / np.sqrt(np.sum(v * v * weight[:, None], axis=0))
        beta = np.sqrt(beta2)
        beta = np.where(beta.imag < -1e-9 * np.abs(beta), -beta, beta)
        guided = int(np.argmin(np.abs(beta - guess)))
        order = [guided] + [i for i in np.argsort(-beta.real) if i != guided]
        self.beta = beta[order]
        self.hz = v[:, order]
        self.eps = eps
        self.stretch = s_centre
        self.centres = centres


def interface(q, beta_a, beta_b):
    """Transmission and reflection matrices of a facet from section a into b; q[k, n] is the
    overlap of Ey of b's mode n with Hz of a's mode k."""
    m = np.diag(beta_b) + q.T @ (q / beta_a[:, None])
    t = 2 * np.linalg.solve(m, q.T)
    r = np.eye(len(beta_a)) - (q / beta_a[:, None]) @ t
    return t, r


def solve_gap(step_um, half_um, pml_um, face_mean="arithmetic", gap_um=GAP_UM):
    """The gap's mode amplitudes in the output guide (every mode) and |r|^2, with the sections."""
    n = int(round(half_um / step_um))
    y = (np.arange(n) + 0.5) * step_um
    eps_guide = np.where(y < WIDTH_UM / 2, N_CORE**2, N_CLAD**2).astype(complex)
    eps_gap = np.full(n, N_CLAD**2, complex)
    guide = Section(eps_guide, step_um, half_um, pml_um, K0 * slab_index_exact(), face_mean)
    gap = Section(eps_gap, step_um, half_um, pml_um, K0 * N_CLAD, face_mean)
    s = guide.stretch
    q_in = (guide.hz.T * (s / eps_gap)) @ gap.hz * gap.beta[None, :]
    q_out = (gap.hz.T * (s / eps_guide)) @ guide.hz * guide.beta[None, :]
    t_in, r_in = interface(q_in, guide.beta, gap.beta)
    t_out, r_back = interface(q_out, gap.beta, guide.beta)
    p = np.diag(np.exp(1j * gap.beta * gap_um))
    forward = np.linalg.solve(np.eye(n) - r_back @ p @ r_back @ p, t_in[:, 0])
    out = t_out @ p @ forward
    reflected = r_in[0, 0] + (t_out @ p @ r_back @ p @ forward)[0]
    return guide, out, abs(reflected) ** 2


def monitor_figures(guide, out):
    """The guided power that overlaps of the field at the mode monitor find, and the flux."""
    inside = guide.centres < INTERIOR_HALF_UM
    dy = guide.centres[1] - guide.centres[0]

    def fields(distance_um):
        phase = out * np.exp(1j * guide.beta * distance_um)
        hz = guide.hz @ phase
        ey = guide.hz @ (phase * guide.beta) / guide.eps
        return hz, ey

    h0 = guide.hz[:, 0]
    e0 = guide.beta[0] * h0 / guide.eps
    norm = np.sum(e0 * h0) * dy  # the guided mode's E x H integral over the half plane
    hz, ey = fields(MONITOR_UM)
    mixed = (np.sum((ey * h0 + e0 * hz)[inside]) * dy) / (2 * norm)
    hz_weighted = np.sum((hz * h0 / guide.eps)[inside]) / np.sum((h0 * h0 / guide.eps)[inside])
    hz_plain = np.sum((hz * h0)[inside]) / np.sum((h0 * h0)[inside])
    hz_f, ey_f = fields(FLUX_UM)
    density = (ey_f * np.conj(hz_f)).real * dy / norm.real
    return {
        "mixed_overlap": abs(mixed) ** 2,
        "hz_overlap_1_over_eps": abs(hz_weighted) ** 2,
        "hz_overlap_plain": abs(hz_plain) ** 2,
        "flux_interior": np.sum(density[inside]),
        "flux_whole_window": np.sum(density[guide.centres < WINDOW_HALF_UM]),
    }


def slab_records(steps):
    exact = slab_index_exact()
    for step in steps:
        half = 3.0
        y = (np.arange(int(round(half / step))) + 0.5) * step
        eps = np.where(y < WIDTH_UM / 2, N_CORE**2, N_CLAD**2).astype(complex)
        record = {"name": "slab", "step_um": step, "exact": exact}
        for mean in ("arithmetic", "harmonic"):
            section = Section(eps, step, half, 1.0, K0 * exact, mean)
            record[mean] = section.beta[0].real / K0
            record[mean + "_error"] = record[mean] - exact
        emit(record)


def quenlight_records(steps_nm, reference, pml_cells=20):
    try:
        import quenlight
    except ImportError:
        emit({"name": "quenlight", "missing": "quenlight is not importable"})
        return
    for step_nm in steps_nm:
        job = f"""name = "gap"
[task]
kind = "fdfd"
stack = "soi_220"
layer = "Si"
wavelength_um = {WAVELENGTH_UM}
polarization = "te"
x_um = [0, 8]
y_um = [-2, 2]
step_nm = {step_nm}
pml_cells = {pml_cells}
rect = [{{layer = "Si", center_um = [1.4, 0], size_um = [5.0, 0.5]}},
        {{layer = "Si", center_um = [6.6, 0], size_um = [5.0, 0.5]}}]

[[task.port]]
x_um = 1.5
side = "left"

[[task.port]]
x_um = 6.5
side = "right"
"""
        start = time.perf_counter()
        result = quenlight.fdfd_s_parameters(None, job, "toml", np.array([WAVELENGTH_UM]))
        seconds = time.perf_counter() - start
        s = np.asarray(result["s"])[0]
        transmission = abs(s[1, 0]) ** 2
        emit({"name": "quenlight", "step_nm": step_nm, "pml_cells": pml_cells,
              "s21_squared": transmission,
              "s11_squared": abs(s[0, 0]) ** 2, "minus_reference": transmission - reference,
              "seconds": seconds})


def fdtd_records(steps_nm, reference, fraction=1e-6):
    try:
        import tempfile

        import quenlight
    except ImportError:
        emit({"name": "quenlight_fdtd", "missing": "quenlight is not importable"})
        return
    for step_nm in steps_nm:
        job = f"""name = "gap"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
wavelength_um = {WAVELENGTH_UM}
x_um = [0, 8]
y_um = [-2, 2]
step_nm = {step_nm}
[task.spectrum]
from_um = 1.45
to_um = 1.65
points = 3
[task.stop]
fraction = {fraction}
[[task.rect]]
layer = "Si"
center_um = [1.4, 0]
size_um = [5.0, 0.5]
[[task.rect]]
layer = "Si"
center_um = [6.6, 0]
size_um = [5.0, 0.5]
[[task.source]]
type = "mode"
normal = "x"
at_um = 1.5
[[task.monitor]]
type = "mode"
name = "out"
normal = "x"
at_um = 6.5
"""
        start = time.perf_counter()
        with tempfile.TemporaryDirectory() as runs:
            ran = quenlight.run_job(None, job, "toml", runs, None)
        seconds = time.perf_counter() - start
        events = [json.loads(line) for line in ran["events"]]
        (out,) = [e for e in events
                  if e["type"] == "fdtd_spectrum" and e["monitor"] == "out" and e["last"]]
        transmission = out["series"][0]["values"][1]
        progress = [e for e in events if e["type"] == "fdtd_progress"][-1]
        left = [e["error"] for e in events if e["type"] == "solve_error"]
        emit({"name": "quenlight_fdtd", "step_nm": step_nm, "fraction": fraction,
              "time_um": progress["time_um"], "field_left": left[-1] if left else None,
              "wavelength_um": out["wavelengths_um"][1],
              "transmission": transmission, "minus_reference": transmission - reference,
              "seconds": seconds})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--steps", default="0.01,0.005,0.0025")
    parser.add_argument("--quenlight", default="")
    parser.add_argument("--fdtd", default="")
    parser.add_argument("--pml", default="",
                        help="more pml_cells for the fdfd job at the first --quenlight step")
    parser.add_argument("--fractions", default="",
                        help="further stop fractions for the fdtd job at the first --fdtd step")
    args = parser.parse_args()
    steps = [float(s) for s in args.steps.split(",")]
    for step in steps:
        # The guide's edge must fall on a face between cells, where the scheme is second order.
        if abs(WIDTH_UM / 2 / step - round(WIDTH_UM / 2 / step)) > 1e-9:
            parser.error(f"a step of {step} um puts the guide's edge inside a cell")

    slab_records(steps)
    results = []
    for step in steps:
        records = []
        for half_um, pml_um in WINDOWS:
            start = time.perf_counter()
            guide, out, reflection = solve_gap(step, half_um, pml_um)
            records.append({"name": "eme", "step_um": step, "half_window_um": half_um,
                            "pml_um": pml_um, "transmission": abs(out[0]) ** 2,
                            "reflection": reflection, "seconds": time.perf_counter() - start})
            emit(records[-1])
            if len(records) == 1:
                emit({"name": "monitor", "step_um": step, **monitor_figures(guide, out)})
        # The same with the harmonic mean of eps on the faces across y: the error it makes at the
        # guide's side walls alone (the facets are exact along x here).
        _, out, reflection = solve_gap(step, *WINDOWS[0], face_mean="harmonic")
        emit({"name": "eme_harmonic", "step_um": step, "transmission": abs(out[0]) ** 2,
              "reflection": reflection})
        results.append(records[0]["transmission"])
    extrapolated = results[-1]
    if len(results) >= 2:
        # Steps halve and the scheme is second order.
        extrapolated = results[-1] + (results[-1] - results[-2]) / 3
        emit({"name": "eme", "step_um": 0, "half_window_um": WINDOWS[0][0],
              "pml_um": WINDOWS[0][1], "transmission": extrapolated})
    # How fast the transmission falls as the gap widens: a scheme that puts the facets' eps a
    # fraction of a cell off (the harmonic mean for Ey, which lies along the facets) moves it by
    # this slope times that shift.
    step = steps[0]
    wider = abs(solve_gap(step, *WINDOWS[0], gap_um=GAP_UM + 0.01)[1][0]) ** 2
    emit({"name": "gap_width", "step_um": step,
          "transmission_per_um": (wider - results[0]) / 0.01})
    if args.quenlight:
        steps_nm = [float(s) for s in args.quenlight.split(",")]
        quenlight_records(steps_nm, extrapolated)
        for cells in [int(s) for s in args.pml.split(",") if s]:
            quenlight_records(steps_nm[:1], extrapolated, cells)
    if args.fdtd:
        steps_nm = [float(s) for s in args.fdtd.split(",")]
        fdtd_records(steps_nm, extrapolated)
        for fraction in [float(s) for s in args.fractions.split(",") if s]:
            fdtd_records(steps_nm[:1], extrapolated, fraction)


if __name__ == "__main__":
    main()
