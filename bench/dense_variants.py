"""quenlight under each build of the dense linear-algebra library that Debian and Ubuntu can select:
the address space of the import and the results of a modes job, an fdtd job and an fdfd call, on
one CPU and on all.

Each build is chosen for its child process alone, as a user could, never through the system's
alternatives: OpenBLAS's pthreads (the usual default), OpenMP and serial builds with
LD_LIBRARY_PATH to their folder, BLIS and the reference BLAS with LD_PRELOAD of their libblas.so.3
(which then serves the module's kernels and the sparse LU library, LAPACK staying with OpenBLAS;
found by LD_LIBRARY_PATH instead, it would serve no call: the module loads libopenblas.so.0 first,
and the sparse LU library's calls reach that). A build that isn't installed is reported and
skipped (scripts/install.sh installs OpenBLAS's and BLIS's; the reference BLAS comes with
libblas3). Every case runs in a fresh process pinned with sched_setaffinity before the import.

One JSON line per case: build, cpus, files (the library files the process mapped), import_peak_gb
(VmPeak once quenlight is imported), modes_neff (the first two effective indices of the strip of
examples/strip_modes.toml), fdtd_out (the mode monitor's spectrum at 1.55 um of the strip of
bench/strip_job.py in 2-D at 40 nm, 40 um of time: each series's label and value), fdfd_s31 (|S31|^2 of examples/fdfd_coupler.py at
1.55 um), seconds (the three calls). A table follows on stderr.

    python bench/dense_variants.py [--cpus 1,8]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import textwrap

from strip_job import strip_with_mode_planes

ROOT = pathlib.Path(__file__).resolve().parents[1]
LIBRARIES = pathlib.Path("/usr/lib/x86_64-linux-gnu")
BUILDS = {
    "openblas-pthread": None,
    "openblas-openmp": ("LD_LIBRARY_PATH", "openblas-openmp"),
    "openblas-serial": ("LD_LIBRARY_PATH", "openblas-serial"),
    "blis-pthread": ("LD_PRELOAD", "blis-pthread/libblas.so.3"),
    "reference": ("LD_PRELOAD", "blas/libblas.so.3"),
}

CHILD = textwrap.dedent("""
    import json, os, runpy, sys, tempfile, time
    cpus = int(sys.argv[1])
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:cpus])
    def status(key):
        with open("/proc/self/status") as status:
            return [int(line.split()[1]) * 1024 for line in status if line.startswith(key)][0]
    import numpy as np
    import quenlight
    import_peak = status("VmPeak")
    start = time.perf_counter()
    with tempfile.TemporaryDirectory() as runs:
        modes = quenlight.run_job(sys.argv[2], None, "toml", runs, None)["events"]
        fdtd = quenlight.run_job(None, sys.argv[3], "toml", runs, None)["events"]
    def real(value):
        if isinstance(value, dict):
            return value.get("re", value.get("real"))
        if isinstance(value, (list, tuple)):
            return value[0]
        return complex(value).real
    modes = [json.loads(e) if isinstance(e, str) else e for e in modes]
    fdtd = [json.loads(e) if isinstance(e, str) else e for e in fdtd]
    neff = [real(e["effective_index"]) for e in modes if e["type"] == "mode"][:2]
    last = [e for e in fdtd if e["type"] == "fdtd_spectrum" and e["kind"] == "mode" and e["last"]]
    waves = last[0]["wavelengths_um"]
    k = min(range(len(waves)), key=lambda i: abs(waves[i] - 1.55))
    out = [series["label"] + " " + repr(series["values"][k]) for series in last[0]["series"]]
    job = runpy.run_path(sys.argv[4], run_name="example")["JOB"]
    s = quenlight.fdfd_s_parameters(None, job, "toml", np.array([1.55]))["s"][0]
    seconds = time.perf_counter() - start
    with open("/proc/self/maps") as maps:
        files = sorted({line.split()[-1] for line in maps
                        if any(n in line for n in ("libblas", "libopenblas", "libblis", "liblapack"))})
    print(json.dumps({"files": files, "import_peak_gb": import_peak / 1e9, "modes_neff": neff,
                      "fdtd_out": out, "fdfd_s31": abs(s[2, 0]) ** 2, "seconds": seconds}))
""")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cpus", default=f"1,{len(os.sched_getaffinity(0))}")
    parser.add_argument("--builds", default=",".join(BUILDS))
    args = parser.parse_args()
    fdtd = strip_with_mode_planes("variants", 2, 40, 40)
    rows = []
    for build in args.builds.split(","):
        chosen = BUILDS[build]
        env = dict(os.environ)
        if chosen is not None:
            variable, path = chosen
            if not (LIBRARIES / path).exists():
                print(json.dumps({"build": build, "skipped": f"{LIBRARIES / path} is missing"}))
                continue
            env[variable] = str(LIBRARIES / path)
        for cpus in args.cpus.split(","):
            done = subprocess.run([sys.executable, "-c", CHILD, cpus,
                                   str(ROOT / "examples/strip_modes.toml"), fdtd,
                                   str(ROOT / "examples/fdfd_coupler.py")],
                                  capture_output=True, text=True, env=env)
            row = {"build": build, "cpus": int(cpus)}
            if done.returncode != 0:
                row["failed"] = done.stderr.strip().splitlines()[-1:]
            else:
                row.update(json.loads(done.stdout))
            print(json.dumps(row), flush=True)
            rows.append(row)
    print(f"{'build':18} {'cpus':>4} {'import VmPeak GB':>16} {'neff (modes)':>22} "
          f"{'fdtd out':>10} {'fdfd |S31|^2':>12} {'s':>6}", file=sys.stderr)
    for row in rows:
        if "failed" in row:
            print(f"{row['build']:18} {row['cpus']:>4} failed: {row['failed']}", file=sys.stderr)
            continue
        neff = " ".join(f"{n:.6f}" for n in row["modes_neff"])
        out = row["fdtd_out"][0].split()[-1][:10] if row["fdtd_out"] else "-"
        print(f"{row['build']:18} {row['cpus']:>4} {row['import_peak_gb']:>16.2f} {neff:>22} "
              f"{out:>10} {row['fdfd_s31']:>12.6f} {row['seconds']:>6.1f}", file=sys.stderr)


if __name__ == "__main__":
    main()
