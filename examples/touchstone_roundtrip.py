"""A Touchstone file written by quenlight and read back: by quenlight, and by scikit-rf when it is
installed.

The S-parameters of an add-drop ring (from circuit_spectrum) are written as ring.s4p in the
engineering convention (e^(+jwt), the one RF tools use) and read back. Where matplotlib is
installed, the through and drop spectra read back are drawn into touchstone.png. Both files go to
the folder given as the first argument, else the current one.

Usage: touchstone_roundtrip.py [FOLDER [PICTURE]]
"""

import json
import pathlib
import sys

import numpy as np

import quenlight

RING = {
    "instances": {
        "ring": {"kind": "ring-add-drop", "wavelength_um": 1.55, "n_eff": 2.44, "n_g": 4.2,
                 "loss_db_per_cm": 3.0, "length": 60.0, "coupling": 0.1, "coupling_drop": 0.1},
    },
    "ports": {"in": "ring.in", "through": "ring.through", "add": "ring.add", "drop": "ring.drop"},
}


def main() -> int:
    folder = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path.cwd()
    wavelengths = np.linspace(1.54, 1.56, 201)
    ring = quenlight.circuit_spectrum(json.dumps(RING), wavelengths)
    path = folder / "ring.s4p"
    quenlight.write_touchstone(path, ring["ports"], wavelengths, ring["s"], "engineering", None)
    print(f"wrote {path.name}: {len(wavelengths)} points, {len(ring['ports'])} ports, "
          f"{path.stat().st_size} bytes")
    print("header:", " | ".join(path.read_text().splitlines()[:5]))

    back = quenlight.read_touchstone(path, "engineering")
    # The file runs by increasing frequency: the wavelengths come back reversed.
    same = np.array_equal(back["s"][::-1], ring["s"])
    print(f"read back by quenlight: ports {back['ports']}, identical values: {same}")
    physics = quenlight.read_touchstone(path, "physics")
    print("read in the physics convention: the complex conjugate:",
          np.array_equal(physics["s"], np.conj(back["s"])))

    try:
        import skrf
    except ImportError:
        print("scikit-rf isn't installed, so the file wasn't read by it")
    else:
        network = skrf.Network(str(path))
        # scikit-rf takes the file's values as they are, in e^(+jwt): the complex conjugate of
        # quenlight's, and by increasing frequency, so in the reverse order of the wavelengths.
        theirs = np.conj(network.s[np.argsort(network.f)][::-1])
        error = np.max(np.abs(theirs - ring["s"]))
        print(f"read back by scikit-rf {skrf.__version__}: {network.nports} ports, "
              f"{len(network.f)} points, largest difference from the conjugate {error:.1e}")

    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib isn't installed, so no picture was drawn "
              "(pip install -r examples/requirements.txt)")
        return 0
    figure, axis = plt.subplots(figsize=(6, 3.5))
    through = np.abs(back["s"][:, 1, 0]) ** 2
    drop = np.abs(back["s"][:, 3, 0]) ** 2
    axis.plot(back["wavelength_um"], 10 * np.log10(through), label="in to through")
    axis.plot(back["wavelength_um"], 10 * np.log10(drop), label="in to drop")
    axis.set_xlabel("wavelength (um)")
    axis.set_ylabel("power (dB)")
    axis.set_title("add-drop ring read back from ring.s4p")
    axis.legend()
    figure.tight_layout()
    picture = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else folder / "touchstone.png"
    figure.savefig(picture, dpi=120)
    print(f"picture: {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
