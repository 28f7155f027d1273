"""The module as a guest of the dense linear-algebra library that the process shares: what it
exports and uses of it, what it leaves as it found it, and its results under each build of the
library that Debian and Ubuntu can select."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

import quenlight
from conftest import peer_missing

ROOT = pathlib.Path(__file__).resolve().parents[2]
LIBRARIES = pathlib.Path("/usr/lib/x86_64-linux-gnu")


def symbols(*flags):
    if shutil.which("nm") is None:
        peer_missing("nm (binutils) is not installed")
    listed = subprocess.run(["nm", "-D", *flags, quenlight._quenlight.__file__],
                            capture_output=True, text=True, check=True).stdout
    return {line.split()[-1] for line in listed.splitlines() if line.strip()}


def test_the_module_exports_its_entry_point_alone_and_uses_public_routines_only():
    assert symbols("--defined-only") == {"PyInit__quenlight"}
    # OpenBLAS's exit and re-initialisation, and its private buffer table.
    private = {"gotoblas_quit", "gotoblas_dynamic_init", "blas_memory_alloc", "blas_memory_free"}
    assert not private & symbols("--undefined-only")


# A child that has the system's OpenBLAS multiply 600 x 600 matrices in a thread, without pause,
# while its main thread imports quenlight and then makes one call of each kind that reaches the
# dense library (the library LU and Krylov search of vector_modes, the multifrontal LU of
# fdfd_s_parameters). It prints what it saw: the library's thread count, the environment variable
# and the soft address-space limit before the import, after it and after the calls, whether the
# other thread ever saw the variable change, and whether its last product was right.
BESIDE = textwrap.dedent("""
    import ctypes, json, os, resource, sys, threading
    import numpy as np
    openblas = ctypes.CDLL("libopenblas.so.0")
    libc = ctypes.CDLL(None)
    libc.getenv.restype = ctypes.c_char_p
    n = 600
    rng = np.random.default_rng(1)
    a, b = rng.random((n, n)), rng.random((n, n))
    expected = a @ b
    c = np.zeros((n, n))
    pointer = ctypes.POINTER(ctypes.c_double)
    args = [101, 111, 111, n, n, n, ctypes.c_double(1.0), a.ctypes.data_as(pointer), n,
            b.ctypes.data_as(pointer), n, ctypes.c_double(0.0), c.ctypes.data_as(pointer), n]
    started, stop = threading.Event(), threading.Event()
    seen = set()
    def multiply():
        while not stop.is_set():
            openblas.cblas_dgemm(*args)
            seen.add(libc.getenv(b"OPENBLAS_NUM_THREADS"))
            started.set()
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (64 * 2**30, hard))
    def state():
        return [openblas.openblas_get_num_threads(), os.environ.get("OPENBLAS_NUM_THREADS"),
                resource.getrlimit(resource.RLIMIT_AS)[0]]
    before = state()
    worker = threading.Thread(target=multiply, daemon=True)
    worker.start()
    started.wait()
    try:
        import quenlight
        after_import = state()
        nodes = np.linspace(-1.0, 1.0, 41)
        centres = (nodes[1:] + nodes[:-1]) / 2
        inside = (np.abs(centres)[None, :] < 0.25) & (np.abs(centres)[:, None] < 0.11)
        eps = np.where(inside, 12.08, 2.085).astype(np.complex128)
        quenlight.vector_modes(nodes, nodes, eps, 1.55, 2, None, ["zero"] * 4, [0.0] * 4, 0.0,
                               None)
        quenlight.fdfd_s_parameters(None, sys.argv[1], "toml", np.array([1.55]))
        after_calls = state()
    finally:
        stop.set()
        worker.join()
    print(json.dumps({"before": before, "after_import": after_import, "after_calls": after_calls,
                      "seen": sorted(v.decode() if v else "" for v in seen),
                      "right": bool(np.allclose(c, expected, rtol=1e-12, atol=0))}))
""")

SMALL_FDFD = """
name = "small"
[task]
kind = "fdfd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
polarization = "te"
x_um = [-2, 2]
y_um = [-1, 1]
step_nm = 50
pml_cells = 10
rect = [{ layer = "Si", center_um = [0, 0], size_um = [4, 0.45] }]
port = [{ x_um = -1.2, side = "left", y_um = [-1, 1] }, { x_um = 1.2, side = "right", y_um = [-1, 1] }]
"""


def beside(_):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="4")
    done = subprocess.run([sys.executable, "-c", BESIDE, SMALL_FDFD], capture_output=True,
                          text=True, env=env, timeout=300)
    return done.returncode, done.stdout, done.stderr


def test_the_import_and_calls_leave_another_user_of_the_library_alone():
    # The import used to end the library's worker threads and unmap their buffers under the other
    # thread's product (a crash or a hang), set the variable for the import's length, raise the
    # soft limit meanwhile, and leave the library on one thread for every user of it.
    with ThreadPoolExecutor(4) as runs:
        results = list(runs.map(beside, range(20)))
    for code, out, err in results:
        assert code == 0, err
        seen = json.loads(out)
        limit = 64 * 2**30
        # OpenBLAS takes the count asked for, at most one a CPU the process may run on.
        threads = min(4, len(os.sched_getaffinity(0)))
        assert seen["before"] == [threads, "4", limit]
        assert seen["after_import"] == seen["before"]
        assert seen["after_calls"] == seen["before"]
        assert seen["seen"] == ["4"]
        assert seen["right"]


# A child that runs the directional coupler of the examples at one wavelength and a small mode
# search, and prints their results, the dense-library files it has mapped, and the threads that
# the calls started.
VARIANT = textwrap.dedent("""
    import json, os, runpy, sys
    if sys.argv[2] == "one":
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    import numpy as np
    import quenlight
    def threads():
        with open("/proc/self/status") as status:
            return [int(line.split()[1]) for line in status if line.startswith("Threads:")][0]
    before = threads()
    job = runpy.run_path(sys.argv[1], run_name="example")["JOB"]
    s = quenlight.fdfd_s_parameters(None, job, "toml", np.array([1.55]))["s"][0]
    nodes = np.linspace(-1.0, 1.0, 61)
    centres = (nodes[1:] + nodes[:-1]) / 2
    inside = (np.abs(centres)[None, :] < 0.25) & (np.abs(centres)[:, None] < 0.11)
    eps = np.where(inside, 12.08, 2.085).astype(np.complex128)
    modes = quenlight.vector_modes(nodes, nodes, eps, 1.55, 2, None, ["zero"] * 4, [0.0] * 4,
                                   0.0, None)
    with open("/proc/self/maps") as maps:
        files = sorted({line.split()[-1] for line in maps
                        if any(name in line for name in ("libblas", "libopenblas", "libblis"))})
    print(json.dumps({"s31": abs(s[2, 0]) ** 2, "s41": abs(s[3, 0]) ** 2,
                      "neff": [m["effective_index"].real for m in modes], "files": files,
                      "started": threads() - before}))
""")

# Each build, how a process chooses it and the package that holds it. OpenBLAS's builds replace
# libopenblas.so.0 itself (LD_LIBRARY_PATH to their folder). A libblas.so.3 of another build
# found by LD_LIBRARY_PATH serves no call of the module: the module loads libopenblas.so.0 first,
# and the sparse LU library's calls reach that. Loaded ahead of everything (LD_PRELOAD), it serves
# the module's kernels and the LU library, and LAPACK stays on the system's OpenBLAS.
VARIANTS = {
    "openblas-serial": ("LD_LIBRARY_PATH", "openblas-serial", "libopenblas0-serial"),
    "openblas-openmp": ("LD_LIBRARY_PATH", "openblas-openmp", "libopenblas0-openmp"),
    "blis-pthread": ("LD_PRELOAD", "blis-pthread/libblas.so.3", "libblis4-pthread"),
    "reference": ("LD_PRELOAD", "blas/libblas.so.3", "libblas3"),
}

# A routine each caller calls, as the dynamic linker reports the binding.
CALLERS = {"kernels": ("_quenlight", "cblas_zgemm"), "lapack": ("liblapacke", "zgetrf_"),
           "lu": ("libsuperlu", "ztrsv_")}


def reached(log_files):
    """The file whose routine each caller's calls reached, from the dynamic linker's log of
    bindings ("binding file A [0] to B [0]: normal symbol `name'")."""
    found = {}
    for log in log_files:
        for line in log.read_text(errors="replace").splitlines():
            if "binding file" not in line:
                continue
            parts = line.split()
            at = parts.index("file")
            source, target = parts[at + 1], parts[parts.index("to", at) + 1]
            symbol = line.rsplit("`", 1)[-1].rstrip("'")
            for caller, (file, routine) in CALLERS.items():
                if file in pathlib.Path(source).name and symbol == routine:
                    found[caller] = str(pathlib.Path(target).resolve())
    return found


def run_variant(build, cpus, logs):
    env = dict(os.environ)
    if build is not None:
        variable, path, _ = VARIANTS[build]
        env[variable] = str(LIBRARIES / path)
    env["LD_DEBUG"] = "bindings"
    env["LD_DEBUG_OUTPUT"] = str(logs / "bindings")
    done = subprocess.run([sys.executable, "-c", VARIANT, str(ROOT / "examples/fdfd_coupler.py"),
                           cpus], capture_output=True, text=True, env=env, timeout=600)
    assert done.returncode == 0, done.stderr
    assert "BLAS" not in done.stderr, done.stderr  # "BLAS : Bad memory unallocation!"
    got = json.loads(done.stdout)
    got["reached"] = reached(logs.glob("bindings.*"))
    return got


@pytest.fixture(scope="module")
def default_results(tmp_path_factory):
    return {cpus: run_variant(None, cpus, tmp_path_factory.mktemp("default"))
            for cpus in ("one", "all")}


@pytest.mark.parametrize("cpus", ["one", "all"])
@pytest.mark.parametrize("build", sorted(VARIANTS))
def test_every_build_of_the_library_gives_the_same_results(build, cpus, default_results,
                                                           tmp_path):
    # With OpenBLAS's serial build, whose buffer table takes no lock, pool threads calling it at
    # once gave |S31|^2 of 0.058, 0.377 or 100.45 instead of 0.6997; its OpenMP build ran a team
    # of threads in every pool task.
    variable, path, package = VARIANTS[build]
    if not (LIBRARIES / path).exists():
        peer_missing(f"{package} is not installed")
    got = run_variant(build, cpus, tmp_path)
    # Each caller's calls reached the build's file, or, for LAPACK beside a libblas.so.3 of its
    # own, the system's OpenBLAS: the row runs on the build it names, not on the default one.
    chosen = str((LIBRARIES / path).resolve())
    default = default_results[cpus]["reached"]
    expected = {caller: (chosen + "/libopenblas.so.0" if variable == "LD_LIBRARY_PATH" else chosen)
                for caller in CALLERS}
    if variable == "LD_PRELOAD":
        expected["lapack"] = default["lapack"]
    expected = {caller: str(pathlib.Path(file).resolve()) for caller, file in expected.items()}
    assert got["reached"] == expected, (got["reached"], default)
    assert all("openblas-pthread" in file for file in default.values()), default
    reference = default_results[cpus]
    assert reference["s31"] == pytest.approx(0.6997, abs=5e-5)
    # Sums in another order: a few units of the last place of the solves, amplified by the
    # operators' condition (about 1e6).
    assert got["s31"] == pytest.approx(reference["s31"], rel=1e-8)
    assert got["s41"] == pytest.approx(reference["s41"], rel=1e-8)
    assert got["neff"] == pytest.approx(reference["neff"], rel=1e-10)
    # The pool's workers and no more: no call ran a team of the library's threads inside a pool
    # task (the OpenMP build started 56 of them on 8 CPUs).
    assert got["started"] <= (len(os.sched_getaffinity(0)) if cpus == "all" else 1)
