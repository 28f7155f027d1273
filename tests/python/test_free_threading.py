"""The module under many Python threads at once, and on a free-threaded interpreter."""

import os
import subprocess
import sys
import sysconfig
import threading

import numpy as np
import pytest

import quenlight

FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


@pytest.mark.skipif(not FREE_THREADED, reason="needs a free-threaded interpreter")
def test_import_keeps_the_gil_disabled():
    # In a fresh process, where nothing else has been imported yet: a module that does not declare
    # itself safe without the GIL turns it back on when imported (and warns).
    code = (
        "import sys\n"
        "assert not sys._is_gil_enabled(), 'the GIL is on before the import'\n"
        "import quenlight, quenlight._quenlight\n"
        "quenlight.refractive_index('sio2', __import__('numpy').array([1.55]))\n"
        "print(sys._is_gil_enabled())\n"
    )
    env = {k: v for k, v in os.environ.items() if k != "PYTHON_GIL"}
    result = subprocess.run(
        [sys.executable, "-W", "error", "-c", code], capture_output=True, text=True, env=env
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "False"


def _valid_wavelengths(material, count):
    # Wavelengths spread over the part of the range that every model of `material` covers.
    models = next(m for m in quenlight.materials() if m["id"] == material)["models"]
    low = max(model["range_um"][0] for model in models)
    high = min(model["range_um"][1] for model in models)
    return np.linspace(low, high, count)


def test_sixteen_threads_at_once_get_the_single_thread_answers():
    # Each call is large enough to run on the worker pool while the other threads' calls do too.
    count = 1 << 18
    calls = []
    for material in quenlight.materials():
        wavelength_um = _valid_wavelengths(material["id"], count)
        for model in material["models"]:
            for function in (quenlight.refractive_index, quenlight.group_index):
                calls.append((function, material["id"], model["id"], wavelength_um))
    expected = [function(m, w, model=model) for function, m, model, w in calls]

    threads = 16
    barrier = threading.Barrier(threads)
    results = [None] * threads
    failures = []

    def work(index):
        try:
            barrier.wait()
            # Every thread starts at another call, so different functions and models overlap.
            order = [(index + k) % len(calls) for k in range(len(calls))]
            results[index] = {k: calls[k][0](calls[k][1], calls[k][3], model=calls[k][2]) for k in order}
        except BaseException as error:  # reported below, in the test's own thread
            failures.append(error)

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()

    assert not failures, failures
    for got in results:
        for k, want in enumerate(expected):
            assert got[k].dtype == want.dtype
            # Bit for bit: results never depend on how many callers share the pool.
            np.testing.assert_array_equal(got[k], want)
