"""vector_modes against SciPy's eigs (ARPACK, shift-invert through splu) on the same operator.

A 0.5 x 0.22 um silicon strip (3.4757) in silica (1.4440) at 1.55 um in a 2 x 2 um window, 4 modes
on grids of N x N cells. For each grid, in one run: quenlight.vector_modes end to end (operator,
factorisation, Krylov-Schur, fields), then scipy.sparse.linalg.eigs(A, k=4, sigma=s) on the very
matrix A that quenlight assembles (exported by bench/vector_modes_bench --export) with the same
shift s = (k0 * 3.4757)^2. Prints one JSON line per measurement, the largest relative difference of
the eigenvalues, and the ratio SciPy time / quenlight time (above 1: quenlight is faster).

    python bench/vector_modes_bench.py [--bench build/dev/bench/vector_modes_bench]
        [--tidy3d-python bench/.venv-tidy3d/bin/python] [N ...]

With --tidy3d-python, Tidy3D's local mode solver (bench/vector_modes_tidy3d.py, run by that
interpreter; bench/install_modes_peers.sh installs it) solves the same strip on the same grid in the
same run, and the ratio Tidy3D time / quenlight time is printed too.
"""

import argparse
import json
import os
import subprocess
import tempfile
import time

# Both sides factorise with SuperLU on one BLAS thread (quenlight holds OpenBLAS to one thread);
# SciPy's bundled OpenBLAS would otherwise start a thread per core for every small block.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import quenlight  # noqa: E402

WAVELENGTH = 1.55
MODES = 4


def strip(cells):
    # Nodes from -1.01 to 0.99 um, as in vector_modes_bench.cpp, so the strip's edges fall on nodes.
    nodes = -1.01 + 2.0 * np.arange(cells + 1) / cells
    centres = (nodes[1:] + nodes[:-1]) / 2
    inside = (np.abs(centres)[None, :] < 0.25) & (np.abs(centres)[:, None] < 0.11)
    eps = np.where(inside, 3.4757, 1.4440) ** 2
    return nodes, nodes.copy(), eps.astype(np.complex128)


def emit(**record):
    print(json.dumps(record), flush=True)


def quenlight_run(cells):
    x, y, eps = strip(cells)
    start = time.perf_counter()
    modes = quenlight.vector_modes(x, y, eps, WAVELENGTH, MODES, None, ["zero"] * 4, [0.0] * 4, 0.0, None)
    seconds = time.perf_counter() - start
    k0 = 2 * np.pi / WAVELENGTH
    return seconds, np.array([(m["effective_index"] * k0) ** 2 for m in modes]), modes


def load_operator(folder, cells):
    import scipy.sparse as sp

    base = os.path.join(folder, f"strip_{cells}")
    with open(base + ".meta") as meta:
        n, _, shift = meta.read().split()
    rows = np.fromfile(base + ".rows", dtype=np.int64)
    cols = np.fromfile(base + ".cols", dtype=np.int64)
    values = np.fromfile(base + ".values", dtype=np.complex128)
    a = sp.coo_matrix((values, (rows, cols)), shape=(int(n), int(n))).tocsc()  # duplicates summed
    return a, float(shift)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default="build/dev/bench/vector_modes_bench")
    parser.add_argument("sizes", nargs="*", type=int, default=[100, 200, 400])
    parser.add_argument("--tidy3d-python", default=None)
    args = parser.parse_args()
    tidy3d_script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vector_modes_tidy3d.py")
    try:
        import scipy.sparse.linalg as spla
    except ImportError:
        spla = None
        emit(name="note", text="SciPy is missing: only quenlight's figures are reported")
    emit(name="threads", count=os.cpu_count())
    with tempfile.TemporaryDirectory() as folder:
        for cells in args.sizes:
            ours, ours_values, modes = quenlight_run(cells)
            unknowns = 2 * (cells + 1) ** 2
            emit(name="quenlight.vector_modes", size=cells, seconds=ours, throughput=unknowns / ours)
            emit(name="quenlight.effective_indices", size=cells,
                 values=[m["effective_index"].real for m in modes], te_fraction=[m["te_fraction"] for m in modes])
            if args.tidy3d_python is not None:
                run = subprocess.run([args.tidy3d_python, tidy3d_script, str(cells)], check=True,
                                     capture_output=True, text=True)
                peer = json.loads(run.stdout.strip().splitlines()[-1])
                print(json.dumps(peer), flush=True)
                emit(name="ratio_tidy3d_over_quenlight", size=cells, ratio=peer["seconds"] / ours)
            if spla is None or not os.path.exists(args.bench):
                if spla is not None:
                    emit(name="note", text=f"{args.bench} is missing: build it with -DQUENLIGHT_BUILD_BENCH=ON")
                continue
            subprocess.run([args.bench, "--export", folder, str(cells)], check=True, stdout=subprocess.DEVNULL)
            a, shift = load_operator(folder, cells)
            start = time.perf_counter()
            values = spla.eigs(a, k=MODES, sigma=shift, which="LM", return_eigenvectors=False)
            scipy_seconds = time.perf_counter() - start
            for suffix in ("rows", "cols", "values", "meta"):
                os.remove(os.path.join(folder, f"strip_{cells}.{suffix}"))
            emit(name="scipy.eigs_shift_invert", size=cells, seconds=scipy_seconds, throughput=unknowns / scipy_seconds)
            values = values[np.argsort(np.abs(values - shift))]
            difference = float(np.max(np.abs(values - ours_values) / np.abs(values)))
            emit(name="eigenvalue_agreement", size=cells, max_relative_difference=difference)
            emit(name="ratio_scipy_over_quenlight", size=cells, ratio=scipy_seconds / ours)


if __name__ == "__main__":
    main()
