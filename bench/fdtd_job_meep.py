"""An fdtd job end to end against the same simulation in Meep, side by side in one run.

quenlight runs bench/fdtd_job_bench: a 3-D silicon strip of soi_220 (0.5 x 0.22 um, along x) in a
6 x 4 um window from 1 um below to 1 um above the layer, 20 cells of CPML on every side, a mode
source at x = 1.5 um (an Ey current over the core where Meep lacks MPB), a mode monitor at 4.5 um and a flux plane at 4.2 um over five wavelengths
from 1.5 to 1.6 um, frames, run for a fixed time. Meep runs the same cell, resolution, PML
thickness, materials (silicon and silica at 1.55 um from quenlight's catalogue, non-dispersive),
pulse, eigenmode source, mode monitor and flux plane for the same time. Prints the JSON lines of
both and the ratio of the wall times (Meep's over quenlight's: above 1 means quenlight is faster).

Meep is Debian's python3-meep (bench/install_fdtd_peers.sh); without it the script says so and
reports quenlight's figures alone.

Usage: python bench/fdtd_job_meep.py PATH/TO/fdtd_job_bench [time_um] [step_nm] [threads]
       [meep_processes]

With meep_processes above 1, Meep runs under mpirun with that many processes (Debian's MPI build
of Meep). The ratio line also compares Meep's stepping with quenlight's job loop.
"""

import json
import math
import os
import subprocess
import sys
import time

SYSTEM_PYTHON = "/usr/bin/python3"


def meep_worker(time_um, step_nm, n_si, n_ox):
    import meep as mp

    mp.verbosity(0)
    resolution = 1000 / step_nm
    pml = 20 * step_nm / 1000
    z_lo, z_hi = 1.0, 3.22  # the layer of soi_220 is 2 to 2.22 um
    size = mp.Vector3(6, 4, z_hi - z_lo)
    centre = mp.Vector3(3, 0, (z_lo + z_hi) / 2)

    def at(x, y, z):
        return mp.Vector3(x, y, z) - centre

    f0 = 1 / 1.55
    spread = max(abs(1 / 1.5 - f0), abs(1 / 1.6 - f0))
    bandwidth = max(2 * spread, 0.05 * f0)
    frequencies = [1 / (1.5 + 0.025 * i) for i in range(5)]
    pulse = mp.GaussianSource(f0, fwidth=bandwidth)
    plane = mp.Vector3(0, 4, z_hi - z_lo)

    def simulation(eigenmode):
        # Without MPB (Debian's build lacks it) the mode source becomes an Ey current over the
        # core's section: the same pulse and the same cost per step.
        if eigenmode:
            source = mp.EigenModeSource(pulse, center=at(1.5, 0, 2.11), size=plane, eig_band=1,
                                        eig_parity=mp.NO_PARITY)
        else:
            source = mp.Source(pulse, component=mp.Ey, center=at(1.5, 0, 2.11),
                               size=mp.Vector3(0, 0.5, 0.22))
        sim = mp.Simulation(
            cell_size=size,
            resolution=resolution,
            boundary_layers=[mp.PML(pml)],
            default_material=mp.Medium(index=n_ox),
            geometry=[mp.Block(size=mp.Vector3(8, 0.5, 0.22), center=at(3, 0, 2.11),
                               material=mp.Medium(index=n_si))],
            sources=[source],
        )
        mode = sim.add_mode_monitor(frequencies, mp.ModeRegion(center=at(4.5, 0, 2.11), size=plane))
        flux = sim.add_flux(frequencies, mp.FluxRegion(center=at(4.2, 0, 2.11), size=plane))
        start = time.perf_counter()
        sim.init_sim()
        return sim, mode, flux, time.perf_counter() - start

    # A Meep without MPB refuses the eigenmode source with a RuntimeError on one process but
    # aborts every process under MPI, so the eigenmode source is tried only where MPB's module is.
    try:
        import meep.mpb  # noqa: F401
        eigenmode = True
    except ImportError:
        eigenmode = False
    try:
        sim, mode, flux, build = simulation(eigenmode)
    except RuntimeError:
        eigenmode = False
        sim, mode, flux, build = simulation(False)
    start = time.perf_counter()
    sim.run(until=time_um)
    stepping = time.perf_counter() - start
    start = time.perf_counter()
    if eigenmode:
        sim.get_eigenmode_coefficients(mode, [1])
    mp.get_fluxes(flux)
    readout = time.perf_counter() - start
    cells = round(6 * resolution) * round(4 * resolution) * round((z_hi - z_lo) * resolution)
    steps = sim.fields.t
    whole = build + stepping + readout
    if not mp.am_master():
        return
    print(json.dumps({"name": "meep_job", "processes": mp.count_processors(), "size": cells,
                      "seconds": whole, "throughput": cells * steps / whole, "steps": steps,
                      "eigenmode_source": eigenmode, "build_seconds": build,
                      "stepping_seconds": stepping, "readout_seconds": readout,
                      "stepping_cell_updates_per_second": cells * steps / stepping}), flush=True)


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


def meep_available():
    if not os.path.exists(SYSTEM_PYTHON):
        return False
    return subprocess.run([SYSTEM_PYTHON, "-c", "import meep"], capture_output=True).returncode == 0


def materials():
    import numpy as np
    import quenlight

    wavelength = np.array([1.55])
    return (float(quenlight.refractive_index("si", wavelength)[0].real),
            float(quenlight.refractive_index("sio2", wavelength)[0].real))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--meep-worker":
        meep_worker(*map(float, sys.argv[2:6]))
        return
    bench = sys.argv[1]
    time_um = sys.argv[2] if len(sys.argv) > 2 else "30"
    step_nm = sys.argv[3] if len(sys.argv) > 3 else "50"
    threads = sys.argv[4] if len(sys.argv) > 4 else "0"
    processes = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    ours = json_lines(subprocess.run([bench, time_um, step_nm, threads], capture_output=True,
                                     text=True, check=True).stdout)
    for line in ours:
        print(json.dumps(line), flush=True)
    if not meep_available():
        print(json.dumps({"name": "meep_job", "error": "Meep is not installed "
                          "(bench/install_fdtd_peers.sh installs it)"}), flush=True)
        return
    try:
        n_si, n_ox = materials()
    except Exception as error:  # the package isn't built in this environment
        print(json.dumps({"name": "meep_job", "error": f"quenlight's indices: {error}"}))
        return
    command = [SYSTEM_PYTHON, os.path.abspath(__file__), "--meep-worker", time_um, step_nm,
               str(n_si), str(n_ox)]
    if processes > 1:
        command = ["mpirun", "--allow-run-as-root", "--oversubscribe", "-np",
                   str(processes)] + command
    done = subprocess.run(command, capture_output=True, text=True)
    theirs = [l for l in json_lines(done.stdout) if l.get("name") == "meep_job"]
    if done.returncode != 0 or not theirs:
        print(json.dumps({"name": "meep_job", "error": (done.stderr or done.stdout)[-400:]}))
        return
    print(json.dumps(theirs[0]), flush=True)
    job = next(l for l in ours if l["name"] == "fdtd_job")
    loop = next(l for l in ours if l["name"] == "fdtd_job_loop")
    print(json.dumps({"name": "ratio", "meep_over_quenlight_seconds":
                      theirs[0]["seconds"] / job["seconds"],
                      "meep_stepping_over_quenlight_loop":
                      theirs[0]["stepping_seconds"] / loop["seconds"],
                      "quenlight_threads": job["threads"], "meep_processes": processes}),
          flush=True)


if __name__ == "__main__":
    main()
