"""S-parameters of a silicon directional coupler over wavelength, by the 2-D frequency-domain solver.

Two 0.45 um wide strips of 220 nm silicon-on-insulator run side by side 0.2 um apart; a port at
each end of each strip. Prints the power to the bar and the cross port at each wavelength, as a
share of the power entering port 1, and, where matplotlib is installed, draws the spectrum into
fdfd_coupler.png (in the folder given as the first argument, else the current one). The 3 to 4 %
missing from the total is neither reflected nor sent to port 2 but lost to mode mismatch: each
port's mode is solved on its own half of the window, as if a wall stood between the strips, and is
not quite a field the coupled pair carries (with the strips 0.4 um apart the total is 0.993 to
0.995, at 0.8 um 0.9998).

Usage: fdfd_coupler.py [FOLDER [PICTURE]]
"""

import pathlib
import sys

import numpy as np

import quenlight

JOB = """
name = "directional-coupler"

[task]
kind = "fdfd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
polarization = "te"
x_um = [-4, 4]
y_um = [-1.6, 1.6]
step_nm = 40
pml_cells = 15

[task.parameters]
core_width = "0.45 um"
gap = "0.2 um"
offset = "(core_width + gap) / 2"

[[task.rect]]
layer = "Si"
center = ["0 um", "offset"]
size = ["8 um", "core_width"]

[[task.rect]]
layer = "Si"
center = ["0 um", "-offset"]
size = ["8 um", "core_width"]

# Each port sees one strip: its rows end halfway between the two.
[[task.port]]
x_um = -3
side = "left"
y_um = [0, 1.6]

[[task.port]]
x_um = -3
side = "left"
y_um = [-1.6, 0]

[[task.port]]
x_um = 3
side = "right"
y_um = [0, 1.6]

[[task.port]]
x_um = 3
side = "right"
y_um = [-1.6, 0]
"""


def main() -> int:
    folder = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path.cwd()
    wavelengths = np.linspace(1.50, 1.60, 6)
    quenlight.check_job(None, JOB, "toml")
    result = quenlight.fdfd_s_parameters(None, JOB, "toml", wavelengths)
    s = result["s"]
    print("ports:", "; ".join(result["ports"]))
    print(f"cell {result['cell_um'][0] * 1000:.0f} nm, polarization {result['polarization']}")
    print("wavelength_um  bar |S31|^2  cross |S41|^2  reflected |S11|^2  total")
    bar = np.abs(s[:, 2, 0]) ** 2
    cross = np.abs(s[:, 3, 0]) ** 2
    back = np.abs(s[:, 0, 0]) ** 2
    for k, wavelength in enumerate(wavelengths):
        total = np.sum(np.abs(s[k, :, 0]) ** 2)
        print(f"{wavelength:13.3f}  {bar[k]:11.4f}  {cross[k]:13.4f}  {back[k]:17.2e}  {total:.4f}")
    print(f"reflected at most {back.max():.0e}; the rest of what is missing is mode mismatch: "
          "each port's mode, solved on its half of the window, is not quite a field of the pair")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib isn't installed, so no picture was drawn "
              "(pip install -r examples/requirements.txt)")
        return 0
    figure, axis = plt.subplots(figsize=(6, 3.5))
    axis.plot(wavelengths, bar, "o-", label="bar, port 3")
    axis.plot(wavelengths, cross, "s-", label="cross, port 4")
    axis.set_xlabel("wavelength (um)")
    axis.set_ylabel("power out / power in at port 1")
    axis.set_title("directional coupler, 2-D FDFD")
    axis.legend()
    figure.tight_layout()
    picture = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else folder / "fdfd_coupler.png"
    figure.savefig(picture, dpi=120)
    print(f"picture: {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
