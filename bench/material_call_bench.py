"""The cost of one small call: refractive_index("sio2", [1.55]) repeated, in µs per call.

This is the overhead a caller pays per lookup (binding, catalogue lookup, model build, one
evaluation); the best of several rounds is reported. Prints one JSON line per round size.
"""

import json
import time

import numpy as np

import quenlight


def per_call_seconds(calls, rounds):
    wavelength_um = np.array([1.55])
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(calls):
            quenlight.refractive_index("sio2", wavelength_um)
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def main(calls=100_000, rounds=5):
    seconds = per_call_seconds(calls, rounds)
    print(
        json.dumps(
            {
                "name": "refractive_index_sio2_one_wavelength",
                "size": calls,
                "seconds": seconds * calls,
                "throughput": 1.0 / seconds,
                "us_per_call": seconds * 1e6,
            }
        )
    )


if __name__ == "__main__":
    main()
