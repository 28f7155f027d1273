"""A first look at quenlight: the material catalogue and dispersion of the silicon-photonics platform."""

import numpy as np

import quenlight
from quenlight import errors


def main() -> None:
    print(f"quenlight core {quenlight.core_version}")
    print("functions:", ", ".join(name for name in quenlight.__all__ if name != "core_version"))

    print("\nmaterials:")
    for material in quenlight.materials():
        for model in material["models"]:
            low, high = model["range_um"]
            mark = "*" if model["default"] else " "
            print(f"  {mark} {material['id']:6} {model['id']:14} {low:5.2f} to {high:5.2f} um  {material['name']}")

    wavelength_um = np.array([1.31, 1.55])
    print("\nat 1.31 and 1.55 um:")
    for material in ("sio2", "si3n4", "si"):
        n = quenlight.refractive_index(material, wavelength_um).real
        ng = quenlight.group_index(material, wavelength_um)
        print(f"  {material:6} n = {n[0]:.5f}, {n[1]:.5f}   n_g = {ng[0]:.5f}, {ng[1]:.5f}")

    cold = quenlight.refractive_index("sio2", np.array([1.55]), model="silica-2006", temperature_k=30)
    print(f"\nfused silica at 30 K (silica-2006): n = {cold[0].real:.5f}")

    try:
        quenlight.refractive_index("sio2", np.array([5.0]))
    except errors.OutsideValidity as error:
        print(f"outside the model's range: {error}")


if __name__ == "__main__":
    main()
