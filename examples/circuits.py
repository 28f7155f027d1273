"""A Mach-Zehnder interferometer and an all-pass ring from netlists, through circuit_spectrum.

Both are built from compact models: couplers, waveguides and a ring given by their effective and
group indices. Prints the interferometer's free spectral range and the ring's resonances and,
where matplotlib is installed, draws both spectra into circuits.png (in the folder given as the
first argument, else the current one).

Usage: circuits.py [FOLDER [PICTURE]]
"""

import json
import pathlib
import sys

import numpy as np

import quenlight

# A strip guide of 220 nm silicon-on-insulator near 1.55 um.
GUIDE = {"wavelength_um": 1.55, "n_eff": 2.44, "n_g": 4.2}

MZI = {
    "instances": {
        "split": {"kind": "coupler", "coupling": 0.5},
        "join": {"kind": "coupler", "coupling": 0.5},
        "long": {"kind": "waveguide", **GUIDE, "length": 100.0, "loss": 2.0},
        "short": {"kind": "waveguide", **GUIDE, "length": 50.0, "loss": 2.0},
    },
    "connections": [["split.o3", "long.o1"], ["long.o2", "join.o1"],
                    ["split.o4", "short.o1"], ["short.o2", "join.o2"]],
    "ports": {"in1": "split.o1", "in2": "split.o2", "out1": "join.o3", "out2": "join.o4"},
}

RING = {
    "instances": {
        "ring": {"kind": "ring-all-pass", **GUIDE, "loss_db_per_cm": 3.0,
                 "length": 2 * np.pi * 10.0, "coupling": 0.01},
    },
    "ports": {"in": "ring.in", "through": "ring.through"},
}


def minima(values):
    """The indices of the strict local minima of a sampled curve."""
    return [k for k in range(1, len(values) - 1) if values[k] < values[k - 1]
            and values[k] < values[k + 1]]


def main() -> int:
    folder = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path.cwd()
    wavelengths = np.linspace(1.53, 1.57, 8001)

    mzi = quenlight.circuit_spectrum(json.dumps(MZI), wavelengths)
    bar = np.abs(mzi["s"][:, 2, 0]) ** 2
    dips = minima(bar)
    print(f"MZI ports {mzi['ports']}, {len(wavelengths)} wavelengths")
    fsr = np.diff(wavelengths[dips]).mean()
    expected = 1.55**2 / (GUIDE["n_g"] * 50.0)
    print(f"MZI: {len(dips)} dips at out1, free spectral range {fsr * 1000:.2f} nm "
          f"(lambda^2 / (n_g dL) = {expected * 1000:.2f} nm)")

    ring = quenlight.circuit_spectrum(json.dumps(RING), wavelengths)
    through = np.abs(ring["s"][:, 1, 0]) ** 2
    resonances = minima(through)
    print("ring resonances:", ", ".join(
        f"{wavelengths[k]:.4f} um ({10 * np.log10(through[k]):.1f} dB)" for k in resonances))

    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib isn't installed, so no picture was drawn "
              "(pip install -r examples/requirements.txt)")
        return 0
    figure, axes = plt.subplots(2, 1, figsize=(6, 5), sharex=True)
    axes[0].plot(wavelengths, 10 * np.log10(bar), label="in1 to out1")
    axes[0].plot(wavelengths, 10 * np.log10(np.abs(mzi["s"][:, 3, 0]) ** 2), label="in1 to out2")
    axes[0].set_title("Mach-Zehnder interferometer")
    axes[1].plot(wavelengths, 10 * np.log10(through), label="in to through")
    axes[1].set_title("all-pass ring, radius 10 um")
    for axis in axes:
        axis.set_ylabel("power (dB)")
        axis.legend()
    axes[1].set_xlabel("wavelength (um)")
    figure.tight_layout()
    picture = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else folder / "circuits.png"
    figure.savefig(picture, dpi=120)
    print(f"picture: {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
