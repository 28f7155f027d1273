"""Tidy3D's local mode solver on the strip of vector_modes_bench.py, for the same-run comparison.

A 0.5 x 0.22 um silicon strip (3.4757) in silica (1.4440) at 1.55 um in a 2 x 2 um window, 4 modes
near n = 3.4757, on a uniform grid of N x N cells with zero (PEC) walls. Times ModeSolver.solve()
only (the finite-difference operator, ARPACK shift-invert and the fields) and prints one JSON line
per grid. Runs in the interpreter that has tidy3d (bench/install_modes_peers.sh):

    bench/.venv-tidy3d/bin/python bench/vector_modes_tidy3d.py [N ...]
"""

import json
import sys
import time

import tidy3d as td
from tidy3d.plugins.mode import ModeSolver

WAVELENGTH = 1.55
MODES = 4


def solve(cells):
    step = 2.0 / cells
    grid = td.UniformGrid(dl=step)
    simulation = td.Simulation(
        size=(1, 2, 2),
        grid_spec=td.GridSpec(grid_x=grid, grid_y=grid, grid_z=grid),
        structures=[
            td.Structure(
                geometry=td.Box(center=(0, 0, 0), size=(td.inf, 0.5, 0.22)),
                medium=td.Medium(permittivity=3.4757**2),
            )
        ],
        medium=td.Medium(permittivity=1.4440**2),
        run_time=1e-12,
        boundary_spec=td.BoundarySpec.all_sides(td.PECBoundary()),
    )
    solver = ModeSolver(
        simulation=simulation,
        plane=td.Box(center=(0, 0, 0), size=(0, 2, 2)),
        mode_spec=td.ModeSpec(num_modes=MODES, target_neff=3.4757, precision="double"),
        freqs=[td.C_0 / WAVELENGTH],
    )
    start = time.perf_counter()
    data = solver.solve()
    seconds = time.perf_counter() - start
    return seconds, [float(n) for n in data.n_eff.values.ravel()]


def main():
    td.config.logging.level = "ERROR"
    for cells in [int(arg) for arg in sys.argv[1:]] or [100, 200, 400]:
        seconds, indices = solve(cells)
        print(json.dumps({"name": "tidy3d.mode_solver", "size": cells, "seconds": seconds,
                          "effective_indices": indices}), flush=True)


if __name__ == "__main__":
    main()
