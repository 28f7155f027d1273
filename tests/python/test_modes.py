"""slab_modes and vector_modes from Python: values against SciPy, result layout, argument errors,
timeouts, Ctrl+C and concurrent calls."""

import contextlib
import json
import os
import signal
import threading
import time

import numpy as np
import pytest
from scipy.optimize import brentq

import quenlight
from quenlight.errors import InvalidValue

ZEROS = ["zero"] * 4


def dispersion_roots(below, core, above, thickness, polarization, wavelength):
    """Every guided index from the classical relation, by SciPy's root finding on a fine bracket scan.

    (κ² − pb·pa·γb·γa)·sin(κd) − κ·(pb·γb + pa·γa)·cos(κd) = 0, the TM factors p = (nc/n)².
    """
    k0 = 2 * np.pi / wavelength

    def f(n):
        kappa = k0 * np.sqrt(core**2 - n**2)
        gb = k0 * np.sqrt(n**2 - below**2)
        ga = k0 * np.sqrt(n**2 - above**2)
        pb = (core / below) ** 2 if polarization == "tm" else 1.0
        pa = (core / above) ** 2 if polarization == "tm" else 1.0
        return (kappa**2 - pb * pa * gb * ga) * np.sin(kappa * thickness) - kappa * (pb * gb + pa * ga) * np.cos(
            kappa * thickness
        )

    floor = max(below, above)
    grid = np.linspace(core - (core - floor) * 1e-9, floor, 100001)
    values = f(grid)
    roots = []
    for i in range(len(grid) - 1):
        if np.sign(values[i]) != np.sign(values[i + 1]):
            roots.append(brentq(f, grid[i + 1], grid[i], xtol=1e-15, rtol=1e-15, maxiter=500))
    return roots


@pytest.mark.parametrize(
    "below, core, above, thickness, wavelength",
    [
        (1.444, 3.476, 1.444, 0.22, 1.55),  # symmetric, one mode
        (1.0, 1.5, 1.0, 1.0, 1.0),  # symmetric, three modes
        (1.444, 3.476, 1.0, 0.5, 1.55),  # asymmetric
        (1.45, 2.0, 1.33, 3.0, 1.3),  # asymmetric, several modes
    ],
)
@pytest.mark.parametrize("polarization", ["te", "tm"])
def test_slab_modes_match_the_dispersion_relation(below, core, above, thickness, wavelength, polarization):
    x = np.array([0.5, -0.1, 0.0])
    modes = quenlight.slab_modes(below, core, above, thickness, polarization.upper(), wavelength, x)
    reference = dispersion_roots(below, core, above, thickness, polarization, wavelength)
    assert len(modes) == len(reference) >= 1
    for order, (mode, n) in enumerate(zip(modes, reference)):
        assert list(mode) == ["polarization", "order", "effective_index", "x_um", "field"]
        assert mode["polarization"] == polarization and mode["order"] == order
        # Both solvers reach the last bits of n; the relation's conditioning costs a few of them.
        assert mode["effective_index"] == pytest.approx(n, rel=1e-10, abs=0)
        assert mode["x_um"].tolist() == x.tolist()
        assert mode["field"].dtype == np.float64 and mode["field"].shape == (3,)
    if polarization == "te":
        assert modes[0]["field"][2] == 1.0  # x = 0


def test_slab_modes_errors():
    with pytest.raises(InvalidValue) as caught:
        quenlight.slab_modes(1.444, 3.476, 1.444, 0.22, "t e", 1.55, np.array([0.0]))
    assert caught.value.what == "polarization"
    assert str(caught.value) == 'invalid polarization: is "te" or "tm", not "t e"'
    with pytest.raises(InvalidValue, match="invalid slab: the thickness must be positive, got 0 um"):
        quenlight.slab_modes(1.444, 3.476, 1.444, 0.0, "te", -1.0, np.array([0.0]))
    with pytest.raises(InvalidValue, match="invalid wavelength: must be positive and finite, got NaN um"):
        quenlight.slab_modes(1.444, 3.476, 1.444, 0.22, "tm", float("nan"), np.array([0.0]))


def strip(cells, window=2.0):
    """A 0.5 x 0.22 um silicon strip in silica, nodes on the strip's edges."""
    nodes = -window / 2 - 0.01 + window * np.arange(cells + 1) / cells
    centres = (nodes[1:] + nodes[:-1]) / 2
    inside = (np.abs(centres)[None, :] < 0.25) & (np.abs(centres)[:, None] < 0.11)
    return nodes, nodes.copy(), (np.where(inside, 3.4757, 1.4440) ** 2).astype(np.complex128)


def test_vector_modes_of_the_silicon_strip():
    x, y, eps = strip(100)
    modes = quenlight.vector_modes(x, y, eps, 1.55, 2, None, ZEROS, [0.0] * 4, 0.0, None)
    assert len(modes) == 2
    first = modes[0]
    assert list(first) == ["effective_index", "te_fraction", "x_um", "y_um", "ex", "ey", "ez", "hx", "hy", "hz"]
    assert isinstance(first["effective_index"], complex)
    # 20 nm cells: within about 0.01 of the converged 2.445.
    assert first["effective_index"].real == pytest.approx(2.44, abs=0.015)
    assert first["te_fraction"] > 0.9 and modes[1]["te_fraction"] < 0.1
    assert first["x_um"].tolist() == ((x[1:] + x[:-1]) / 2).tolist()
    for key in ("ex", "ey", "ez", "hx", "hy", "hz"):
        assert first[key].shape == (100, 100) and first[key].dtype == np.complex128
    # Row j belongs to y_um[j]: the strip is wider than tall, so |Ex| along the middle row is
    # wider than along the middle column.
    ex = np.abs(first["ex"])
    row = ex[50, :] > 0.5 * ex.max()
    column = ex[:, 50] > 0.5 * ex.max()
    assert row.sum() > column.sum()


def test_the_mode_operator_converges_at_second_order_at_plane_interfaces():
    # The 220 nm silicon slab in silica between mirror sides, nodes on both interfaces: the error
    # against the closed form falls by 4 when the step halves (docs/method.md), TE and TM.
    n_si, n_ox = 3.4757, 1.4440
    for polarization, wall in (("te", "electric"), ("tm", "magnetic")):
        (exact,) = quenlight.slab_modes(n_ox, n_si, n_ox, 0.22, polarization, 1.55, np.array([0.0]))
        errors = []
        for step in (0.01, 0.005):
            z = np.linspace(-2.0, 2.22, round(4.22 / step) + 1)
            zc = (z[:-1] + z[1:]) / 2
            eps = np.where((zc > 0) & (zc < 0.22), n_si**2, n_ox**2)[:, None].repeat(2, axis=1)
            (mode,) = quenlight.vector_modes(np.array([0, step, 2 * step]), z, eps.astype(complex), 1.55, 1,
                                             exact["effective_index"], [wall, wall, "zero", "zero"],
                                             [0.0] * 4, 0.0, None)
            errors.append(mode["effective_index"].real - exact["effective_index"])
        assert 3.9 < errors[0] / errors[1] < 4.1, (polarization, errors)


def job_nodes(low, high, step, fixed):
    """Nodes as a modes job places them: `step` apart from each fixed point on, the last interval
    of each stretch evened out with the one before when it is shorter than half a step."""
    out = [low]
    for v in sorted({high, *[p for p in fixed if low < p < high]}):
        run, t = [], out[-1]
        while v - 1e-12 > t:
            t = min(t + step, v)
            run.append(t)
        if len(run) >= 2 and step / 2 > v - run[-2]:
            run[-2] = ((run[-3] if len(run) > 2 else out[-1]) + v) / 2
        out.extend(run)
    return np.array(out)


def test_a_modes_job_puts_a_node_on_every_interface(tmp_path):
    # The strip of examples/strip_modes.toml at 30 nm: neither the strip's sides nor the layer
    # interfaces fall on the window's uniform grid. Built by hand with a node on each of them and
    # the catalogue's permittivities, the cross-section gives the job's very indices.
    job = """name = "strip"
[task]
kind = "modes"
stack = "soi_220"
wavelength_um = 1.55
layer = "Si"
x_um = [-1.5, 1.5]
step_nm = 30
modes = 2
[[task.rect]]
layer = "Si"
center_um = [0, 0]
size_um = [0.5, 4]
"""
    events = [json.loads(line) for line in quenlight.run_job(None, job, "toml", tmp_path, None)["events"]]
    ours = sorted(e["effective_index"][0] for e in events if e["type"] == "mode")
    x = job_nodes(-1.5, 1.5, 0.03, [-0.25, 0.25])
    z = job_nodes(1.0, 3.22, 0.03, [2.0, 2.22])  # the layer 1 um down and up; Si from 2 to 2.22
    xc, zc = (x[:-1] + x[1:]) / 2, (z[:-1] + z[1:]) / 2
    eps_si, eps_ox = (complex(quenlight.refractive_index(m, np.array([1.55]))[0]) ** 2 for m in ("si", "sio2"))
    eps = np.where((np.abs(xc)[None, :] < 0.25) & (zc[:, None] > 2) & (zc[:, None] < 2.22), eps_si, eps_ox)
    modes = quenlight.vector_modes(x, z, eps.astype(complex), 1.55, 2, None, ZEROS, [0.0] * 4, 0.0, None)
    assert len(ours) == 2
    assert sorted(m["effective_index"].real for m in modes) == pytest.approx(ours, abs=1e-12)


def test_vector_modes_argument_errors():
    x, y, eps = strip(20)
    with pytest.raises(ValueError) as caught:
        quenlight.vector_modes(x, y, eps[:, :-1], 1.55, 1, None, ZEROS, [0.0] * 4, 0.0, None)
    assert str(caught.value) == "permittivity must have one value per cell, shape (ny, nx) = (20, 20), not [20, 19]"
    with pytest.raises(InvalidValue) as caught:
        quenlight.vector_modes(x, y, eps, 1.55, 1, None, ["zero", "zero", "open", "zero"], [0.0] * 4, 0.0, None)
    assert caught.value.what == "boundary"
    with pytest.raises(InvalidValue, match="invalid mode count: must be at least 1"):
        quenlight.vector_modes(x, y, eps, 1.55, 0, None, ZEROS, [0.0] * 4, 0.0, None)
    with pytest.raises(ValueError, match="timeout_s must be positive and finite, or None, not 0"):
        quenlight.vector_modes(x, y, eps, 1.55, 1, None, ZEROS, [0.0] * 4, 0.0, 0.0)


def test_a_tiny_timeout_raises_timeout_error():
    x, y, eps = strip(40)
    with pytest.raises(TimeoutError) as caught:
        quenlight.vector_modes(x, y, eps, 1.55, 1, None, ZEROS, [0.0] * 4, 0.0, 1e-9)
    assert str(caught.value) == "the mode solve stopped at its timeout, 0.000000001 s"


@contextlib.contextmanager
def signal_once_the_call_works(signum):
    """Sends `signum` to this process once a call made in the block has started its worker thread,
    a thread that the process did not have when the block began (the pool's threads must be up
    by then); yields the set of the new threads' ids, filled when the signal is sent."""
    counted, done = threading.Event(), threading.Event()
    started = set()

    def send_once_working():
        before = set(os.listdir("/proc/self/task"))
        counted.set()
        while not done.is_set():
            new = set(os.listdir("/proc/self/task")) - before
            if new:
                started.update(new)
                os.kill(os.getpid(), signum)
                return
            time.sleep(0.001)

    watcher = threading.Thread(target=send_once_working)
    watcher.start()
    counted.wait()
    try:
        yield started
    finally:
        done.set()
        watcher.join()


@pytest.mark.thread_unsafe(
    reason="signals reach Python in the main thread only, and only it may set a handler"
)
def test_ctrl_c_stops_a_long_solve(sigint_raises):
    # A search that runs for seconds: many modes of a fine grid. Ctrl+C is pressed once the call's
    # work has begun on its own thread (the pool's threads are up from the first solve).
    x, y, eps = strip(200)
    quenlight.vector_modes(*strip(20), 1.55, 1, None, ZEROS, [0.0] * 4, 0.0, None)
    with signal_once_the_call_works(signal.SIGINT) as started:
        with pytest.raises(KeyboardInterrupt):
            quenlight.vector_modes(x, y, eps, 1.55, 30, None, ZEROS, [0.0] * 4, 0.0, 600.0)
    assert started


def test_two_threads_get_their_own_results():
    problems = [strip(30), strip(36)]
    expected = [quenlight.vector_modes(x, y, e, 1.55, 2, None, ZEROS, [0.0] * 4, 0.0, None) for x, y, e in problems]
    results = [None, None]
    barrier = threading.Barrier(2)

    def work(i):
        barrier.wait()
        x, y, e = problems[i]
        results[i] = quenlight.vector_modes(x, y, e, 1.55, 2, None, ZEROS, [0.0] * 4, 0.0, 60.0)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, expected):
        assert [m["effective_index"] for m in got] == [m["effective_index"] for m in want]
        assert np.array_equal(got[0]["hy"], want[0]["hy"])


@pytest.mark.parametrize(
    "n, wanted, sigma, seed",
    [(300, 4, 10.0 + 0.5j, 1), (500, 6, 25.3 - 0.2j, 2), (200, 1, 3.0 + 3.0j, 3), (400, 10, 20.0, 4)],
)
def test_krylov_schur_agrees_with_scipy_eigs(hooks, n, wanted, sigma, seed):
    import scipy.sparse as sp
    from scipy.sparse.linalg import eigs

    rng = np.random.default_rng(seed)
    off = sp.random(n, n, density=4.0 / n, random_state=rng, format="coo")
    off.data = 0.3 * (rng.standard_normal(off.nnz) + 1j * rng.standard_normal(off.nnz))
    diagonal = 0.1 * np.arange(n) + rng.standard_normal(n) + 1j * rng.standard_normal(n)
    a = (off + sp.diags(diagonal)).tocoo()
    found = hooks.krylov_schur(
        n, a.row.astype(float), a.col.astype(float), a.data.reshape(1, -1), sigma.real, sigma.imag, wanted, 1e-12
    )
    reference = eigs(a.tocsc(), k=wanted, sigma=sigma, which="LM", return_eigenvectors=False)
    reference = reference[np.argsort(np.abs(reference - sigma))]
    assert len(found) == wanted
    # Nearest the shift first, each within the eigensolvers' tolerances of ARPACK's value.
    assert np.all(np.diff(np.abs(found - sigma)) >= 0)
    assert np.max(np.abs(found - reference) / np.maximum(np.abs(reference), 1)) < 1e-9


@pytest.mark.thread_unsafe(
    reason="signals reach Python in the main thread only, and only it may set a handler"
)
def test_a_handler_that_returns_lets_the_solve_finish():
    # A solve of seconds, signalled once its worker thread runs: the handler runs while the call
    # waits for that thread, and returns, and the solve goes on to its modes.
    x, y, eps = strip(240)
    quenlight.vector_modes(*strip(20), 1.55, 1, None, ZEROS, [0.0] * 4, 0.0, None)
    working = []
    previous = signal.signal(
        signal.SIGUSR1,
        lambda signum, frame: working.append(started <= set(os.listdir("/proc/self/task"))))
    try:
        with signal_once_the_call_works(signal.SIGUSR1) as started:
            modes = quenlight.vector_modes(x, y, eps, 1.55, 2, None, ZEROS, [0.0] * 4, 0.0, None)
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert started and working == [True]
    assert len(modes) == 2
