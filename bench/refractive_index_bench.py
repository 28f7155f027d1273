"""refractive_index on 10^6 wavelengths against NumPy evaluating the same Sellmeier formula.

Both evaluate the 1965 fused-silica model (three-term Sellmeier) over the same wavelengths in one
run; each is timed as the best of several repetitions. Prints one JSON line per measurement and a
final line with the ratio (NumPy time / quenlight time: above 1 means quenlight is faster).
"""

import json
import os
import time

import numpy as np

import quenlight

A = (0.6961663, 0.4079426, 0.8974794)
L = (0.0684043, 0.1162414, 9.896161)


def numpy_sellmeier(wavelength_um):
    l2 = wavelength_um * wavelength_um
    n2 = 1.0 + A[0] * l2 / (l2 - L[0] ** 2) + A[1] * l2 / (l2 - L[1] ** 2) + A[2] * l2 / (l2 - L[2] ** 2)
    return np.sqrt(n2)


def best_of(function, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return best, result


def main(size=10**6, repeats=15):
    wavelength_um = np.linspace(0.25, 3.5, size)
    core_seconds, core = best_of(lambda: quenlight.refractive_index("sio2", wavelength_um), repeats)
    numpy_seconds, reference = best_of(lambda: numpy_sellmeier(wavelength_um), repeats)
    agreement = float(np.max(np.abs(core.real - reference)))
    for name, seconds in (("quenlight.refractive_index", core_seconds), ("numpy_sellmeier", numpy_seconds)):
        print(json.dumps({"name": name, "size": size, "seconds": seconds, "throughput": size / seconds}))
    print(
        json.dumps(
            {
                "name": "ratio_numpy_over_quenlight",
                "size": size,
                "ratio": numpy_seconds / core_seconds,
                "max_abs_difference": agreement,
                "cpus": os.cpu_count(),
            }
        )
    )


if __name__ == "__main__":
    main()
