"""The guided modes of a silicon strip over its width: a modes job with a width sweep.

Runs the job into a run folder and prints, for each width, the effective index and TE fraction of
the first two modes, from the run's sweep_point events. Where matplotlib is installed it draws
n_eff over the width into modes_sweep.png inside the run folder.

Usage: modes_sweep.py [RUNS_DIR [PICTURE]]   (default: runs in the current folder)
"""

import json
import pathlib
import sys

import quenlight

JOB = """
name = "strip-width-sweep"

[task]
kind = "modes"
stack = "soi_220"
wavelength_um = 1.55
layer = "Si"
x_um = [-1.5, 1.5]
step_nm = 40
modes = 2

[[task.rect]]
layer = "Si"
center_um = [0, 0]
size_um = [0.5, 4]

[task.sweep]
parameter = "width"
from = 0.35
to = 0.65
points = 4
"""


def main() -> int:
    runs = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path("runs")
    runs.mkdir(parents=True, exist_ok=True)
    result = quenlight.run_job(None, JOB, "toml", runs, 300.0)
    events = [json.loads(line) for line in result["events"]]
    print(f"run folder: {result['dir']}")
    points = [e for e in events if e["type"] == "sweep_point"]
    print("width_um  n_eff (TE fraction) of each mode")
    for point in points:
        modes = "  ".join(f"{n[0]:.4f} ({te:.2f})"
                          for n, te in zip(point["effective_indices"], point["te_fractions"]))
        print(f"{point['value']:8.3f}  {modes}")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib isn't installed, so no picture was drawn "
              "(pip install -r examples/requirements.txt)")
        return 0
    figure, axis = plt.subplots(figsize=(6, 3.5))
    count = max(len(p["effective_indices"]) for p in points)
    for m in range(count):
        widths = [p["value"] for p in points if len(p["effective_indices"]) > m]
        indices = [p["effective_indices"][m][0] for p in points if len(p["effective_indices"]) > m]
        axis.plot(widths, indices, "o-", label=f"mode {m + 1}")
    axis.set_xlabel("strip width (um)")
    axis.set_ylabel("effective index")
    axis.set_title("220 nm silicon strip at 1.55 um")
    axis.legend()
    figure.tight_layout()
    picture = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else result["dir"] / "modes_sweep.png"
    figure.savefig(picture, dpi=120)
    print(f"picture: {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
