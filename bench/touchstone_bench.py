"""Touchstone reading and writing: a 4-port RI file of 10^6 frequencies, quenlight against
scikit-rf in the same run.

Every measurement runs in a child process of its own, so that its peak resident memory (ru_maxrss)
belongs to that operation alone; each child reports its time, the file size, and its resident
memory before and at the peak. Throughput is the file's size in MB (10^6 bytes) per second. Both
readers read the same file (the one quenlight writes, Version 2.0); each writer is timed on its own
output; quenlight also reads the peer's file (Version 1 syntax). The peer is installed by bench/requirements.txt; without it quenlight's figures are still
reported. Prints one JSON line per measurement and a final line with the ratios.

    python bench/touchstone_bench.py [frequencies] [folder]
"""

import json
import os
import subprocess
import sys
import tempfile

PORTS = 4
CHILD = r"""
import json, resource, sys, time, os
import numpy as np
kind, path, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1e6
def arrays():
    rng = np.random.default_rng(1)
    s = rng.uniform(-1, 1, (size, 4, 4)) + 1j * rng.uniform(-1, 1, (size, 4, 4))
    wavelength_um = np.linspace(1.6, 1.5, size)
    return wavelength_um, s
if kind == "quenlight_write":
    import quenlight
    wavelength_um, s = arrays()
    before = rss_mb()
    start = time.perf_counter()
    quenlight.write_touchstone(path, ["a", "b", "c", "d"], wavelength_um, s, "physics", None)
elif kind == "quenlight_read":
    import quenlight
    before = rss_mb()
    start = time.perf_counter()
    result = quenlight.read_touchstone(path, "physics")
    assert result["s"].shape == (size, 4, 4)
elif kind == "skrf_write":
    import skrf
    wavelength_um, s = arrays()
    network = skrf.Network(frequency=skrf.Frequency.from_f(299792458.0 / (wavelength_um * 1e-6), unit="Hz"), s=s)
    before = rss_mb()
    start = time.perf_counter()
    folder, name = os.path.split(path)
    network.write_touchstone(filename=name.rsplit(".", 1)[0], dir=folder, form="ri")
elif kind == "skrf_read":
    import skrf
    before = rss_mb()
    start = time.perf_counter()
    network = skrf.Network(path)
    assert network.s.shape == (size, 4, 4)
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e3
print(json.dumps({"seconds": seconds, "rss_before_mb": before, "peak_rss_mb": peak}))
"""


def run(kind, path, size):
    out = subprocess.run(
        [sys.executable, "-c", CHILD, kind, path, str(size)], capture_output=True, text=True, check=True
    )
    return json.loads(out.stdout.strip().splitlines()[-1])


def report(name, size, path, figures):
    megabytes = os.path.getsize(path) / 1e6
    line = {
        "name": name,
        "size": size,
        "seconds": figures["seconds"],
        "throughput": megabytes / figures["seconds"],
        "unit": "MB/s",
        "file_mb": megabytes,
        "peak_rss_mb": figures["peak_rss_mb"],
        "added_rss_mb": figures["peak_rss_mb"] - figures["rss_before_mb"],
        "s_array_mb": size * PORTS * PORTS * 16 / 1e6,
        "peak_over_s_array": figures["peak_rss_mb"] / (size * PORTS * PORTS * 16 / 1e6),
        "added_over_s_array": (figures["peak_rss_mb"] - figures["rss_before_mb"]) / (size * PORTS * PORTS * 16 / 1e6),
        "cpus": os.cpu_count(),
    }
    print(json.dumps(line), flush=True)
    return line


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 10**6
    folder = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="touchstone-bench-")
    ours = os.path.join(folder, "quenlight.s4p")
    peers = os.path.join(folder, "skrf.s4p")
    results = {}
    results["quenlight_write"] = report("quenlight.write_touchstone", size, ours, run("quenlight_write", ours, size))
    results["quenlight_read"] = report("quenlight.read_touchstone", size, ours, run("quenlight_read", ours, size))
    try:
        import skrf  # noqa: F401
    except ImportError:
        print(json.dumps({"name": "scikit-rf", "missing": "pip install -r bench/requirements.txt"}))
        return
    results["skrf_write"] = report("skrf.Network.write_touchstone", size, peers, run("skrf_write", peers, size))
    results["skrf_read"] = report("skrf.Network", size, ours, run("skrf_read", ours, size))
    # The peer's own file (Version 1 syntax) through our reader, for the Version 1 path's figures.
    report("quenlight.read_touchstone (scikit-rf's Version 1 file)", size, peers, run("quenlight_read", peers, size))
    print(
        json.dumps(
            {
                "name": "ratios_quenlight_over_skrf",
                "size": size,
                "read_throughput": results["quenlight_read"]["throughput"] / results["skrf_read"]["throughput"],
                "write_throughput": results["quenlight_write"]["throughput"] / results["skrf_write"]["throughput"],
                "read_peak_rss": results["quenlight_read"]["peak_rss_mb"] / results["skrf_read"]["peak_rss_mb"],
            }
        )
    )
    for path in (ours, peers):
        os.remove(path)


if __name__ == "__main__":
    main()
