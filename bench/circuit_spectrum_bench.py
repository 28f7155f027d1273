"""circuit_spectrum on a chain of 64 Mach-Zehnder interferometers (256 instances) at 10^4
wavelengths, from Python. Prints JSON lines: name, size, seconds, throughput.

The time outside the native core is the whole call less the time of the same netlist through the
C++ pipeline alone (bench target circuit_text_bench; give its path as the second argument, or the
share is not reported); the netlist text is written once, so its JSON encoding is timed on its own
line. Usage: circuit_spectrum_bench.py [n] [path/to/circuit_text_bench]

With --chain N [N ...] it times instead a chain of N phase shifters at the one wavelength 1.55 µm
(best of three for each N), which shows how reading, checking and compiling a netlist grow with
its size.
"""

import json
import subprocess
import sys
import tempfile
import time

import numpy as np

import quenlight

GUIDE = {"wavelength_um": 1.55, "n_eff": 2.4, "n_g": 4.2}


def mesh(stages=64):
    instances, connections = {}, []
    for i in range(stages):
        instances[f"c{i}a"] = {"kind": "coupler", "coupling": 0.5}
        instances[f"c{i}b"] = {"kind": "coupler", "coupling": 0.5}
        instances[f"w{i}t"] = {"kind": "waveguide", **GUIDE, "length": 100.0 + i}
        instances[f"w{i}b"] = {"kind": "waveguide", **GUIDE, "length": 100.0}
        connections += [[f"c{i}a.o3", f"w{i}t.o1"], [f"w{i}t.o2", f"c{i}b.o1"],
                        [f"c{i}a.o4", f"w{i}b.o1"], [f"w{i}b.o2", f"c{i}b.o2"]]
        if i > 0:
            connections += [[f"c{i-1}b.o3", f"c{i}a.o1"], [f"c{i-1}b.o4", f"c{i}a.o2"]]
    last = stages - 1
    ports = {"in0": "c0a.o1", "in1": "c0a.o2", "out0": f"c{last}b.o3", "out1": f"c{last}b.o4"}
    return {"instances": instances, "connections": connections, "ports": ports}


def shifter_chain(count):
    instances = {f"p{i}": {"kind": "phase-shifter"} for i in range(count)}
    connections = [[f"p{i - 1}.o2", f"p{i}.o1"] for i in range(1, count)]
    return {"instances": instances, "connections": connections,
            "ports": {"in": "p0.o1", "out": f"p{count - 1}.o2"}}


def chains(sizes):
    for count in sizes:
        text = json.dumps(shifter_chain(count))
        best = None
        for _ in range(3):
            started = time.perf_counter()
            result = quenlight.circuit_spectrum(text, np.array([1.55]))
            elapsed = time.perf_counter() - started
            best = elapsed if best is None else min(best, elapsed)
        assert result["s"].shape == (1, 2, 2)
        line("circuit_spectrum/shifter_chain_best", count, best)


def line(name, size, seconds):
    print(json.dumps({"name": name, "size": size, "seconds": seconds,
                      "throughput": size / seconds if seconds > 0 else None}))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--chain":
        chains([int(arg) for arg in sys.argv[2:]])
        return
    points = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    started = time.perf_counter()
    text = json.dumps(mesh())
    line("circuit_spectrum/json_dumps", 1, time.perf_counter() - started)
    wavelengths = np.linspace(1.5, 1.6, points)
    best = None
    for _ in range(3):
        started = time.perf_counter()
        result = quenlight.circuit_spectrum(text, wavelengths)
        elapsed = time.perf_counter() - started
        best = elapsed if best is None else min(best, elapsed)
        line("circuit_spectrum/mzi64", points, elapsed)
    assert result["s"].shape == (points, 4, 4)
    started = time.perf_counter()
    quenlight.circuit_spectrum(text, wavelengths[:0])
    line("circuit_spectrum/mzi64_no_wavelengths", 0, time.perf_counter() - started)
    line("circuit_spectrum/mzi64_best", points, best)
    if len(sys.argv) > 2:
        with tempfile.NamedTemporaryFile("w", suffix=".json") as file:
            file.write(text)
            file.flush()
            out = subprocess.run([sys.argv[2], file.name, str(points)], check=True,
                                 capture_output=True, text=True).stdout
        core = min(json.loads(row)["seconds"] for row in out.splitlines())
        line("circuit_spectrum/mzi64_core_best", points, core)
        print(json.dumps({"name": "circuit_spectrum/mzi64_outside_core_share", "size": points,
                          "seconds": best - core, "throughput": None,
                          "share": (best - core) / best}))
    else:
        print("circuit_text_bench not given: the share outside the core is not measured",
              file=sys.stderr)


if __name__ == "__main__":
    main()
