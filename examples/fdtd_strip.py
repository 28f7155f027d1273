"""The transmission spectrum of a 3-D silicon strip by the time-domain solver: a mode source
launches the strip's guided mode and a mode monitor 1.8 um further on measures it.

The grid is coarse (60 nm cells) so that it runs in seconds: the figures show how to read a run,
not converged values. Prints the monitor's spectrum, the power in the guide's mode over the
incident power, and, where matplotlib is installed, draws it into fdtd_strip.png inside the run
folder. The 2 to 5 % missing from 1.55 um on is not reflected but absorbed on the way:
the window's z extent, 0.5 um below and above the strip, puts the CPMLs into the mode's evanescent
tail, longer at longer wavelengths (with z_um = [1.1, 3.1] the transmission is 1.000 throughout,
at twice the run time).

Usage: fdtd_strip.py [RUNS_DIR [PICTURE]]   (default: runs in the current folder)
"""

import json
import pathlib
import sys

import quenlight

JOB = """
name = "strip-transmission"

[task]
kind = "fdtd"
dimensions = 3
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [0, 3.6]
y_um = [-1, 1]
z_um = [1.5, 2.7]
step_nm = 60
pml_cells = 6

[task.spectrum]
from_um = 1.35
to_um = 1.75
points = 5

[task.stop]
fraction = 1e-4

[[task.rect]]
layer = "Si"
center_um = [1.8, 0]
size_um = [4, 0.5]

[[task.source]]
type = "mode"
normal = "x"
at_um = 0.8

[[task.monitor]]
type = "mode"
name = "through"
normal = "x"
at_um = 2.6
"""


def main() -> int:
    runs = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path("runs")
    runs.mkdir(parents=True, exist_ok=True)
    result = quenlight.run_job(None, JOB, "toml", runs, 300.0)
    events = [json.loads(line) for line in result["events"]]
    print(f"run folder: {result['dir']}")
    solver = next(e for e in events if e["type"] == "solver")
    details = dict(solver["details"])
    print(f"grid: {details['dimensions']}; time step: {details['time step']}")
    progress = [e for e in events if e["type"] == "fdtd_progress"][-1]
    print(f"stopped at t = {progress['time_um']:.1f} um/c after {progress['step']} steps, "
          f"field left {progress['decay']:.1e} of its peak")
    spectrum = next(e for e in events if e["type"] == "fdtd_spectrum" and e["monitor"] == "through"
                    and e["last"])
    series = {s["label"]: s["values"] for s in spectrum["series"]}
    forward = series["towards +x"]
    print(f"{spectrum['quantity']}:")
    for wavelength, power in zip(spectrum["wavelengths_um"], forward):
        print(f"  {wavelength:.3f} um  {power:.3f}")
    reflection = next(e for e in events if e["type"] == "fdtd_spectrum" and e["kind"] ==
                      "reflection" and e["last"])
    print(f"reflected into the source's mode: at most {max(reflection['series'][0]['values']):.0e};"
          " the rest of what is missing is absorbed by the CPMLs above and below, which reach into"
          " the mode's evanescent tail")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib isn't installed, so no picture was drawn "
              "(pip install -r examples/requirements.txt)")
        return 0
    figure, axis = plt.subplots(figsize=(6, 3.5))
    axis.plot(spectrum["wavelengths_um"], forward, "o-", label="towards +x")
    axis.plot(spectrum["wavelengths_um"], series["towards -x"], "s-", label="towards -x")
    axis.set_xlabel("wavelength (um)")
    axis.set_ylabel(spectrum["quantity"])
    axis.set_title("3-D strip, mode source to mode monitor")
    axis.legend()
    figure.tight_layout()
    picture = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else result["dir"] / "fdtd_strip.png"
    figure.savefig(picture, dpi=120)
    print(f"picture: {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
