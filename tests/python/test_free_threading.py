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


def _default_model_calls(count):
    # Both functions on each material's default model, over `count` wavelengths inside the model's
    # own range, on its last axis when it has several.
    calls = []
    for material in quenlight.materials():
        model = next(m for m in material["models"] if m["default"])
        low, high = model["range_um"]
        margin = 0.01 * (high - low)
        wavelength_um = np.linspace(low + margin, high - margin, count)
        axis = None if model["axes"] == ["isotropic"] else model["axes"][-1]
        for function in (quenlight.refractive_index, quenlight.group_index):
            kwargs = {"model": model["id"], "axis": axis}
            calls.append((function, material["id"], wavelength_um, kwargs))
    return calls


def test_sixteen_threads_at_once_get_the_single_thread_answers():
    # Each call is large enough to run on the worker pool while the other threads' calls do too.
    calls = _default_model_calls(1 << 17)
    expected = [function(material, w, **kwargs) for function, material, w, kwargs in calls]

    threads = 16
    barrier = threading.Barrier(threads)
    results = [None] * threads
    failures = []

    def work(index):
        try:
            barrier.wait()
            # Every thread starts at another call, so different functions and materials overlap.
            order = [(index + k) % len(calls) for k in range(len(calls))]
            results[index] = {k: calls[k][0](calls[k][1], calls[k][2], **calls[k][3]) for k in order}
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
