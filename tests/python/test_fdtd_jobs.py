"""fdtd jobs through run_job: frames as base64 bytes, the decay rule, and stops that still write
the end of the run."""

import base64
import importlib.util
import json
import os
import subprocess

import numpy as np
import pytest

import quenlight
from conftest import peer_missing

# A dipole in a 2-D TM box of walls, run for a fixed time, with every kind of end event.
TIMED = """name = "box"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [0, 2]
y_um = [0, 1.5]
step_nm = 50
polarization = "tm"
[task.boundaries]
x = "wall"
y = "wall"
[task.stop]
until = "time"
time_um = 20
[task.view]
every_um = 4
[[task.source]]
type = "dipole"
position_um = [0.7, 0.6]
component = "Ez"
[[task.monitor]]
type = "flux"
normal = "x"
at_um = 1.5
[[task.monitor]]
type = "field"
[[task.monitor]]
type = "resonance"
position_um = [1.3, 0.9]
"""

# A silicon strip with a mode source and monitor that stops when its fields have decayed.
GUIDE = """name = "guide"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [0, 5]
y_um = [-2, 2]
step_nm = 50
[task.stop]
fraction = 1e-5
[[task.rect]]
layer = "Si"
center_um = [2.5, 0]
size_um = [6, 0.5]
[[task.source]]
type = "mode"
normal = "x"
at_um = 1.5
[[task.monitor]]
type = "mode"
normal = "x"
at_um = 3.5
"""

# A run that only a stop ends: 160 × 160 cells for a time that takes tens of millions of steps.
LONG = GUIDE.replace("x_um = [0, 5]", "x_um = [0, 8]").replace(
    "y_um = [-2, 2]", "y_um = [-4, 4]").replace("fraction = 1e-5", 'until = "time"\ntime_um = 1e6')

END = ["fdtd_spectrum", "fdtd_spectrum", "finished"]

# LONG with a dipole and a flux plane in place of the mode source and monitor: a set-up without
# mode planes.
PLAIN = LONG.replace('type = "mode"\nnormal = "x"\nat_um = 1.5',
                     'type = "dipole"\nposition_um = [1.5, 0]\ncomponent = "Hz"').replace(
    'type = "mode"\nnormal = "x"\nat_um = 3.5', 'type = "flux"\nnormal = "x"\nat_um = 3.5')
PLAIN_END = ["fdtd_spectrum", "finished"]


def events(result):
    return [json.loads(line) for line in result["events"]]


def of_type(items, kind):
    return [e for e in items if e["type"] == kind]


def test_frames_decode_to_the_blocks_of_the_interior(tmp_path):
    items = events(quenlight.run_job(None, TIMED, "toml", tmp_path, None))
    frames = of_type(items, "fdtd_frame")
    # A frame every 4 um/c over 20 um/c: 5 frames, or as few as 2 (at 4 and 12) where the interval
    # doubles at every frame, as it does when writing one costs more than a tenth of the stepping.
    assert 2 <= len(frames) <= 5
    for k, frame in enumerate(frames):
        assert frame["time_um"] >= 4 * (k + 1)
        blocks = np.frombuffer(base64.b64decode(frame["data"]), dtype=np.int8)
        assert blocks.size == frame["nx"] * frame["ny"] == 40 * 30
        picture = blocks.reshape(frame["ny"], frame["nx"])
        assert frame["field"] == "Ez"
        assert frame["peak"] > 0
        assert np.abs(picture).max() == 127
    # Fields move on between frames.
    assert frames[0]["data"] != frames[-1]["data"]
    assert [e["type"] for e in items][-4:] == [
        "fdtd_spectrum", "field", "fdtd_resonances", "finished"]


def test_the_decay_rule_ends_the_run(tmp_path):
    result = quenlight.run_job(None, GUIDE, "toml", tmp_path, None)
    assert result["stopped"] is None
    items = events(result)
    progress = of_type(items, "fdtd_progress")
    assert progress[-1]["time_um"] < progress[-1]["until_um"] == 2000
    (report,) = of_type(items, "solve_error")
    assert report["error"] <= 1e-5
    assert progress[-1]["cell_updates_per_second"] > 0


def test_a_timeout_still_writes_the_end_of_the_run(tmp_path):
    result = quenlight.run_job(None, PLAIN, "toml", tmp_path, 0.5)
    assert result["stopped"] == "timeout"
    items = events(result)
    types = [e["type"] for e in items]
    # Wherever the deadline lands, in the permittivity sampling or in the time loop, the end is
    # written after the solver event.
    assert types[:4] == ["started", "scene", "permittivity", "solver"]
    assert types[-2:] == PLAIN_END
    assert items[-2]["last"]
    assert items[-1]["stopped"] == "timeout"


# The end of TIMED: its flux plane's spectrum, its field monitor's snapshot and its resonances.
TIMED_END = ["fdtd_spectrum", "field", "fdtd_resonances", "finished"]


def assert_never_stepped(items):
    # A run stopped in its set-up took no step: its spectra are 0 / 0 at every wavelength (written
    # null) at time 0, its snapshots 0 and its resonances none.
    for spectrum in of_type(items, "fdtd_spectrum"):
        assert spectrum["last"] and spectrum["time_um"] == 0
        for series in spectrum["series"]:
            assert series["values"] == [None] * len(spectrum["wavelengths_um"])
    for field in of_type(items, "field"):
        assert set(field["intensity"]["values"]) == {0}
    for found in of_type(items, "fdtd_resonances"):
        assert found["resonances"] == []


def test_a_deadline_passed_during_the_set_up(tmp_path):
    # The deadline has passed before the run begins: the permittivity sampling sees it, no item is
    # placed and no step taken, and the run still writes the end of every source and monitor after
    # its solver event, whether or not mode planes would have been solved after the sampling.
    for name, job, end in (("timed", TIMED, TIMED_END), ("plain", PLAIN, PLAIN_END),
                           ("planes", LONG, END)):
        result = quenlight.run_job(None, job, "toml", tmp_path / name, 1e-9)
        assert result["stopped"] == "timeout"
        items = events(result)
        assert [e["type"] for e in items] == [
            "started", "scene", "permittivity", "solver", *end], name
        assert_never_stepped(items)
        assert items[-1]["stopped"] == "timeout"


@pytest.mark.thread_unsafe(
    reason="signals reach Python in the main thread only, and only it may set a handler"
)
def test_ctrl_c_before_the_first_step_still_writes_the_end(tmp_path, hooks, sigint_raises):
    # Ctrl+C is pressed from the run's worker before the job begins (a test hook): the sampling
    # sees it, and the log ends as a run's that took no step.
    with pytest.raises(KeyboardInterrupt):
        hooks.run_job_interrupted(None, TIMED, "toml", tmp_path, None)
    (folder,) = tmp_path.iterdir()
    items = [json.loads(line) for line in (folder / "events.jsonl").read_text().splitlines()]
    assert [e["type"] for e in items] == ["started", "scene", "permittivity", "solver", *TIMED_END]
    assert_never_stepped(items)
    assert items[-1]["stopped"] == "requested"


def raster_of(event):
    raster = event["raster"]
    values = np.array(raster["values"], dtype=np.float32).reshape(raster["ny"], raster["nx"])
    across = np.linspace(raster["x0"], raster["x1"], raster["nx"] + 1)
    up = np.linspace(raster["y0"], raster["y1"], raster["ny"] + 1)
    return values, (across[:-1] + across[1:]) / 2, (up[:-1] + up[1:]) / 2


def test_a_2d_run_maps_its_effective_index_permittivity(tmp_path):
    timed = GUIDE.replace("fraction = 1e-5", 'until = "time"\ntime_um = 1')
    items = events(quenlight.run_job(None, timed, "toml", tmp_path, None))
    assert [e["type"] for e in items][:4] == ["started", "scene", "permittivity", "solver"]
    (view,) = of_type(items, "permittivity")
    assert view["view"] == "top view of layer Si, effective index"
    assert view["axes"] == ["x", "y"] and view["wavelength_um"] == 1.55
    # The frames' extent: 20 absorbing cells and 2 guard cells of 50 nm inside each side.
    raster = view["raster"]
    assert (raster["nx"], raster["ny"]) == (56, 36)
    assert [raster["x0"], raster["x1"], raster["y0"], raster["y1"]] == pytest.approx(
        [1.1, 3.9, -0.9, 0.9], abs=1e-12)
    values, _, y = raster_of(view)
    n_si, n_ox = (quenlight.refractive_index(m, np.array([1.55]))[0].real for m in ("si", "sio2"))
    (slab,) = quenlight.slab_modes(n_ox, n_si, n_ox, 0.22, "TE", 1.55, np.array([0.0]))
    # Rows whose centres lie on the 0.5 um guide hold its column's slab index, the others silica.
    expected = np.where(np.abs(y) < 0.25, slab["effective_index"] ** 2, n_ox ** 2)
    np.testing.assert_allclose(values, np.repeat(expected[:, None], 56, axis=1), rtol=1e-6)


def test_a_window_of_no_whole_number_of_steps_is_simulated_on_the_cells_that_fill_it(tmp_path):
    # 2.03 um at 50 nm is 40.6 steps: 41 cells of 2.03/41 um, so the box's walls stand 2.03 um
    # apart, as the permittivity raster and the frames say, and not 41 x 0.05 = 2.05 um.
    box = TIMED.replace("x_um = [0, 2]", "x_um = [0, 2.03]").replace(
        "time_um = 20", "time_um = 150").replace(
        "[task.view]", "[task.spectrum]\nfrom_um = 1.2\nto_um = 2.2\npoints = 3\n[task.view]")
    items = events(quenlight.run_job(None, box, "toml", tmp_path, None))
    (solver,) = of_type(items, "solver")
    (view,) = of_type(items, "permittivity")
    raster = view["raster"]
    assert solver["cells"] == [41, 30] and (raster["nx"], raster["ny"]) == (41, 30)
    assert [raster["x0"], raster["x1"], raster["y0"], raster["y1"]] == pytest.approx(
        [0, 2.03, 0, 1.5], abs=1e-12)
    for frame in of_type(items, "fdtd_frame"):
        assert frame["x_um"] == pytest.approx([0, 2.03], abs=1e-12)
    # The Ez modes of a box of walls, Lx by 1.5 um, in the layer's silica: f = |(m/Lx, p/Ly)| / 2n;
    # the leapfrog's dispersion lowers each a little (under 0.4 % at these 31 to 49 cells a
    # wavelength). The (3, 1) mode tells the widths apart: 0.8 % lower in a box 2.05 um wide.
    n = np.sqrt(raster["values"][0])
    def modes(width):
        return np.array([np.hypot(m / width, p / 1.5) / (2 * n) for m in range(1, 6)
                         for p in range(1, 4)])
    (report,) = of_type(items, "fdtd_resonances")
    found = np.array([r["frequency"] for r in report["resonances"]])
    assert len(found) >= 4
    for f in found:
        nearest = modes(2.03)[np.argmin(np.abs(modes(2.03) - f))]
        assert -0.004 < f / nearest - 1 <= 0
    (m31,) = [f for f in found if abs(f / (3 * np.hypot(1 / 2.03, 1 / 4.5) / (2 * n)) - 1) < 0.004]
    assert np.min(np.abs(modes(2.05) / m31 - 1)) > 0.005


# A 3-D strip of silicon on the BOX, a few steps of 100 nm cells with 4 absorbing cells a side.
THREE_D = """name = "strip"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
dimensions = 3
x_um = [0, 3]
y_um = [-1.2, 1.2]
z_um = [1.4, 2.8]
step_nm = 100
pml_cells = 4
[task.stop]
until = "time"
time_um = 0.5
[[task.rect]]
layer = "Si"
center_um = [1.0, 0.1]
size_um = [2.0, 0.4]
[[task.source]]
type = "dipole"
position_um = [1.0, 0.1, 2.11]
component = "Ey"
"""


def test_a_3d_run_maps_a_top_and_a_side_view(tmp_path):
    items = events(quenlight.run_job(None, THREE_D, "toml", tmp_path, None))
    assert [e["type"] for e in items][:5] == [
        "started", "scene", "permittivity", "permittivity", "solver"]
    top, side = of_type(items, "permittivity")
    eps_si, eps_ox = (quenlight.refractive_index(m, np.array([1.55]))[0].real ** 2
                      for m in ("si", "sio2"))
    # The strip (x 0 to 2, y -0.1 to 0.3) ends inside the interior (x 0.6 to 2.4, y -0.6 to 0.6),
    # off the axis, so a flip or a swap of the axes shows.
    # It cuts the layer's middle, the frames' z.
    assert top["view"] == f"top view at z = {(2 + 2.22) / 2!r} um" and top["axes"] == ["x", "y"]
    values, x, y = raster_of(top)
    assert values.shape == (12, 18)
    assert x[0] == pytest.approx(0.65) and y[0] == pytest.approx(-0.55)
    inside = (x[None, :] < 2) & (y[:, None] > -0.1) & (y[:, None] < 0.3)
    np.testing.assert_allclose(values, np.where(inside, eps_si, eps_ox), rtol=1e-6)
    # The side view at the window's middle, y = 0, over the grid's heights: the strip's two rows of
    # cells in the layer (2 to 2.22 um), silica of the BOX below and of the cladding above.
    assert side["view"] == "side view at y = 0 um" and side["axes"] == ["x", "z"]
    values, x, z = raster_of(side)
    assert values.shape == (14, 18)
    assert [side["raster"]["y0"], side["raster"]["y1"]] == pytest.approx([1.4, 2.8])
    inside = (x[None, :] < 2) & (z[:, None] > 2) & (z[:, None] < 2.22)
    np.testing.assert_allclose(values, np.where(inside, eps_si, eps_ox), rtol=1e-6)


@pytest.mark.thread_unsafe(
    reason="signals reach Python in the main thread only, and only it may set a handler"
)
def test_ctrl_c_stops_the_loop_and_the_end_is_written(tmp_path, interrupted_run):
    # Progress follows the solver event once the loop steps: Ctrl+C lands in the loop.
    items = interrupted_run(LONG, tmp_path, lambda log: '"fdtd_progress"' in log)
    assert [e["type"] for e in items][-3:] == END
    assert items[-2]["last"] and items[-3]["last"]
    assert items[-1]["stopped"] == "requested"


# A silicon ring of soi_220 (radius 1 um to the middle of its 0.4 um width) seen through the
# effective index, a dipole inside it and a resonance monitor at the same point.
RING = """name = "ring"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [-2.5, 2.5]
y_um = [-2.5, 2.5]
step_nm = 50
[task.spectrum]
from_um = 1.45
to_um = 1.65
points = 2
[task.stop]
until = "time"
time_um = 300
[[task.ring]]
layer = "Si"
center_um = [0, 0]
radius_um = 1.0
width_um = 0.4
[[task.source]]
type = "dipole"
position_um = [1.1, 0]
component = "Hz"
[[task.monitor]]
type = "resonance"
position_um = [1.1, 0]
"""

# Meep on the same 2-D permittivity map (the ring at the TE slab index of its column, silica
# around), the same 20 cells per um and 1 um of PML, its harminv over the same window.
MEEP_RING = """
import json, sys
import meep as mp
n_ring, n_ox = float(sys.argv[1]), float(sys.argv[2])
f_lo, f_hi = 1 / 1.65, 1 / 1.45
mp.verbosity(0)
sim = mp.Simulation(
    cell_size=mp.Vector3(5, 5), resolution=20, boundary_layers=[mp.PML(1.0)],
    default_material=mp.Medium(index=n_ox),
    geometry=[mp.Cylinder(radius=1.2, material=mp.Medium(index=n_ring)),
              mp.Cylinder(radius=0.8, material=mp.Medium(index=n_ox))],
    sources=[mp.Source(mp.GaussianSource(1 / 1.55, fwidth=0.089), mp.Hz, mp.Vector3(1.1, 0))])
h = mp.Harminv(mp.Hz, mp.Vector3(1.1, 0), (f_lo + f_hi) / 2, f_hi - f_lo)
sim.run(mp.after_sources(h), until_after_sources=250)
print("RESULT", json.dumps([[m.freq, m.Q] for m in h.modes]))
"""


def run_meep(script, *args):
    """Runs a script in Debian's Python, where Debian's Meep lives, and returns the JSON it prints
    after "RESULT "."""
    python = "/usr/bin/python3"
    if not os.path.exists(python) or subprocess.run(
            [python, "-c", "import meep"], capture_output=True).returncode != 0:
        peer_missing("Meep (Debian's python3-meep) is not importable in /usr/bin/python3")
    done = subprocess.run([python, "-c", script, *map(str, args)],
                          capture_output=True, text=True, check=True)
    (line,) = [l for l in done.stdout.splitlines() if l.startswith("RESULT ")]
    return json.loads(line[len("RESULT "):])


PEER = pytest.mark.thread_unsafe(
    reason="runs Meep in a subprocess: one run at a time keeps the suite's time on two cores")


@PEER
def test_ring_resonances_agree_with_meep(tmp_path):
    wavelength = np.array([1.55])
    n_si = quenlight.refractive_index("si", wavelength)[0].real
    n_ox = quenlight.refractive_index("sio2", wavelength)[0].real
    (slab,) = quenlight.slab_modes(n_ox, n_si, n_ox, 0.22, "TE", 1.55, np.array([0.0]))
    theirs = run_meep(MEEP_RING, slab["effective_index"], n_ox)
    (event,) = of_type(events(quenlight.run_job(None, RING, "toml", tmp_path, None)),
                       "fdtd_resonances")
    ours = event["resonances"]
    assert len(theirs) >= 2
    for frequency, q in theirs:
        nearest = min(ours, key=lambda r: abs(r["frequency"] - frequency))
        assert nearest["frequency"] == pytest.approx(frequency, rel=0.01)
        assert nearest["q"] == pytest.approx(q, rel=0.2)


# Two 0.5 um guides butt-coupled across a 0.2 um gap at x = 3.9-4.1 um, TE, 20 nm cells.
GAP = """name = "gap"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [0, 8]
y_um = [-2, 2]
step_nm = 20
[task.spectrum]
from_um = 1.45
to_um = 1.65
points = 3
[task.stop]
fraction = 1e-6
[[task.rect]]
layer = "Si"
center_um = [1.4, 0]
size_um = [5.0, 0.5]
[[task.rect]]
layer = "Si"
center_um = [6.6, 0]
size_um = [5.0, 0.5]
[[task.source]]
type = "mode"
normal = "x"
at_um = 1.5
[[task.monitor]]
type = "mode"
name = "out"
normal = "x"
at_um = 6.5
"""


@pytest.fixture(scope="module")
def gap_transmission(tmp_path_factory):
    """The gap job's guided-mode transmission at 1.55 um, and the map's two indices."""
    items = events(quenlight.run_job(None, GAP, "toml", tmp_path_factory.mktemp("gap"), None))
    (out,) = [e for e in of_type(items, "fdtd_spectrum") if e["monitor"] == "out" and e["last"]]
    assert out["wavelengths_um"][1] == pytest.approx(1.55)
    (view,) = of_type(items, "permittivity")
    n_core, n_ox = np.sqrt(max(view["raster"]["values"])), np.sqrt(min(view["raster"]["values"]))
    return out["series"][0]["values"][1], n_core, n_ox


def eigenmode_expansion():
    """The benchmark's mode-matching solution of the gap: exact along x, every mode of a 10 nm
    cross-section with a PML across."""
    path = os.path.join(os.path.dirname(__file__), "..", "..", "bench", "gap_2d_reference.py")
    spec = importlib.util.spec_from_file_location("gap_2d_reference", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    _, out, _ = module.solve_gap(0.01, 3.0, 1.0)
    return abs(out[0]) ** 2


@PEER
def test_gap_transmission_agrees_with_an_eigenmode_expansion(gap_transmission):
    ours, n_core, n_ox = gap_transmission
    # The expansion's indices are those of the run's map.
    assert (n_core, n_ox) == pytest.approx((2.8475, 1.4440), abs=1e-4)
    # The expansion converges to 0.68594 (0.68608 at 10 nm); this fdtd run at 20 nm is 0.0010
    # above it and the fdfd job of the same gap 0.0009, 0.0006 and 0.0002 above at 20, 10 and 5 nm.
    assert ours == pytest.approx(eigenmode_expansion(), abs=0.002)


# Meep on the same map, cell, PML and monitor plane: a line source of the slab mode's Hz, the
# guided amplitude by the mixed E x H overlap with the slab mode, over a straight guide's.
MEEP_GAP = """
import json, math, sys
import numpy as np
import meep as mp
n_core, n_ox, resolution = map(float, sys.argv[1:4])
f0, w = 1 / 1.55, 0.5
k0 = 2 * math.pi * f0
def mismatch(n):
    kx, g = k0 * math.sqrt(n_core**2 - n**2), k0 * math.sqrt(n**2 - n_ox**2)
    return math.tan(kx * w / 2) - (n_core / n_ox) ** 2 * g / kx
lo, hi = math.sqrt(n_core**2 - (math.pi / (w * k0)) ** 2) + 1e-12, n_core - 1e-12
for _ in range(100):
    mid = (lo + hi) / 2
    lo, hi = (mid, hi) if mismatch(lo) * mismatch(mid) > 0 else (lo, mid)
n_eff = (lo + hi) / 2
kx, g = k0 * math.sqrt(n_core**2 - n_eff**2), k0 * math.sqrt(n_eff**2 - n_ox**2)
def hz(y):
    y = abs(y)
    return math.cos(kx * y) if y <= w / 2 else math.cos(kx * w / 2) * math.exp(-g * (y - w / 2))
mp.verbosity(0)
def amplitude(gap):
    core = mp.Medium(index=n_core)
    blocks = ([mp.Block(mp.Vector3(5, w), center=mp.Vector3(x - 4, 0), material=core)
               for x in (1.4, 6.6)] if gap else [mp.Block(mp.Vector3(mp.inf, w), material=core)])
    source = mp.Source(mp.GaussianSource(f0, fwidth=0.1 * f0), mp.Hz, center=mp.Vector3(-2.5, 0),
                       size=mp.Vector3(0, 3.2), amp_func=lambda p: hz(p.y))
    sim = mp.Simulation(cell_size=mp.Vector3(8, 4), resolution=resolution,
                        boundary_layers=[mp.PML(0.4)], default_material=mp.Medium(index=n_ox),
                        geometry=blocks, sources=[source])
    dft = sim.add_dft_fields([mp.Ey, mp.Hz], [f0], center=mp.Vector3(2.5, 0),
                             size=mp.Vector3(0, 3.2))
    sim.run(until_after_sources=mp.stop_when_fields_decayed(20, mp.Hz, mp.Vector3(2.5, 0), 1e-6))
    ey, h = sim.get_dft_array(dft, mp.Ey, 0), sim.get_dft_array(dft, mp.Hz, 0)
    _, y, _, weights = sim.get_array_metadata(dft_cell=dft)
    mode_h = np.array([hz(v) for v in y])
    eps = np.where(np.abs(np.asarray(y)) < w / 2, n_core**2, n_ox**2)
    mode_e = k0 * n_eff * mode_h / (2 * math.pi * f0 * eps)
    weights = np.asarray(weights).ravel()
    return np.sum(weights * (ey * mode_h + mode_e * h)) / (2 * np.sum(weights * mode_e * mode_h))
print("RESULT", json.dumps(abs(amplitude(True) / amplitude(False)) ** 2))
"""


@PEER
def test_gap_transmission_agrees_with_meep(gap_transmission):
    ours, n_core, n_ox = gap_transmission
    theirs = run_meep(MEEP_GAP, n_core, n_ox, 25)
    # Meep's figure moves with its resolution at the percent level and settles 2 % above the
    # expansion's converged 0.6859: this script gives 0.7086 at 40 nm, 0.7014 at 20 nm and 0.6998
    # at 10 nm (it overlaps with the closed-form slab mode, not Meep's own discrete one, which
    # Debian's Meep cannot compute). The tolerance holds that spread.
    assert ours == pytest.approx(theirs, abs=0.03)


# A plane wave along +x between periodic sides in y, through three bars across the whole period:
# layers normal to x, 0.2 um of the slab's index, 0.3 um of silica apart. Every edge lies on a node
# at both steps. The flux plane at x = 4.4 is past the bars and inside the box's total field.
BARS = """name = "bars"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
polarization = "{polarization}"
wavelength_um = 1.55
x_um = [0, 6]
y_um = [0, 0.1]
step_nm = {step}
[task.boundaries]
y = "periodic"
[task.spectrum]
from_um = 1.45
to_um = 1.65
points = 5
[task.stop]
fraction = 1e-6
{bars}
[[task.source]]
type = "plane_wave"
direction = "+x"
x_um = [1.5, 4.8]
y_um = [0, 0.1]
[[task.monitor]]
type = "flux"
normal = "x"
at_um = 4.4
"""
BAR = '[[task.rect]]\nlayer = "Si"\ncenter_um = [{x}, 0]\nsize_um = [0.2, 1]\n'
BAR_X = (2.5, 3.0, 3.5)


def stack_transmission(wavelength_um, n_out, layers):
    """|t|^2 at normal incidence through (thickness, index) layers in a medium of n_out, by the
    characteristic matrices of thin-film optics."""
    k0 = 2 * np.pi / wavelength_um
    m = np.eye(2, dtype=complex)
    for d, n in layers:
        phase = k0 * n * d
        m = m @ np.array([[np.cos(phase), 1j * np.sin(phase) / n],
                          [1j * n * np.sin(phase), np.cos(phase)]])
    t = 2 * n_out / (n_out * m[0, 0] + n_out**2 * m[0, 1] + m[1, 0] + n_out * m[1, 1])
    return abs(t) ** 2


def bars_run(tmp_path, polarization, step, bars):
    job = BARS.format(polarization=polarization, step=step,
                      bars="".join(BAR.format(x=x) for x in BAR_X) if bars else "")
    items = events(quenlight.run_job(None, job, "toml", tmp_path / f"{polarization}-{step}", None))
    (spectrum,) = [e for e in of_type(items, "fdtd_spectrum") if e["last"]]
    assert spectrum["quantity"] == "flux / incident power"
    (view,) = of_type(items, "permittivity")
    eps = np.array(view["raster"]["values"])
    return (np.array(spectrum["wavelengths_um"]), np.array(spectrum["series"][0]["values"]),
            np.sqrt(eps.min()), np.sqrt(eps.max()))


@pytest.mark.parametrize("polarization", ["te", "tm"])
def test_a_plane_wave_between_periodic_sides_crosses_a_stack_as_its_closed_form_says(
        tmp_path, polarization):
    errors = []
    for step in (50, 25):
        wavelengths, transmitted, n_out, n_bar = bars_run(tmp_path, polarization, step, True)
        # The same layers, at the indices the run froze at the carrier (its permittivity view).
        layers = [(0.2, n_bar), (0.3, n_out), (0.2, n_bar), (0.3, n_out), (0.2, n_bar)]
        expected = [stack_transmission(w, n_out, layers) for w in wavelengths]
        errors.append(np.abs(transmitted - expected).max())
    # The leapfrog's error falls as the step squared: 0.146 and 0.037 (TE), 0.049 and 0.012 (TM).
    assert errors[1] < errors[0] / 3
    assert errors[1] < 0.04
    # Without the bars the box's field crosses the plane whole: 1, to 0.3 % at 25 nm.
    _, transmitted, _, _ = bars_run(tmp_path, polarization, 25, False)
    np.testing.assert_allclose(transmitted, 1, atol=0.005)
