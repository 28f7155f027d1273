"""fdfd jobs from Python: fdfd_s_parameters' arguments, result and errors, and check_job and run_job."""

import json

import numpy as np
import pytest

import quenlight
from quenlight import errors

GUIDE = """name = "guide"
[task]
kind = "fdfd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [-3, 3]
y_um = [-2, 2]
step_nm = 50
polarization = "te"
rect = [{layer = "Si", center_um = [0, 0], size_um = [6, 0.5]}]

[[task.port]]
x_um = -1.5
side = "left"

[[task.port]]
x_um = 1.5
side = "right"
"""

GUIDE_JSON = json.dumps({
    "name": "guide",
    "task": {
        "kind": "fdfd", "stack": "soi_220", "layer": "Si", "wavelength_um": 1.55,
        "x_um": [-3, 3], "y_um": [-2, 2], "step_nm": 50, "polarization": "te",
        "rect": [{"layer": "Si", "center_um": [0, 0], "size_um": [6, 0.5]}],
        "port": [{"x_um": -1.5, "side": "left"}, {"x_um": 1.5, "side": "right"}],
    },
})


def test_s_parameters_of_a_straight_guide():
    wavelengths = np.array([1.5, 1.55, 1.6])[::-1]  # a reversed view is read in index order
    result = quenlight.fdfd_s_parameters(None, GUIDE, "toml", wavelengths)
    assert list(result) == ["ports", "wavelength_um", "s", "effective_index", "cell_um",
                            "polarization"]
    assert result["ports"] == ["1 (left, x = -1.5 um)", "2 (right, x = 1.5 um)"]
    assert result["wavelength_um"].tolist() == [1.6, 1.55, 1.5]
    s = result["s"]
    assert s.dtype == np.complex128 and s.shape == (3, 2, 2)
    assert np.all(np.abs(s[:, 1, 0]) >= 0.98)
    assert np.all(np.abs(s[:, 0, 0]) <= 0.05)
    np.testing.assert_allclose(s[:, 0, 1], s[:, 1, 0], atol=1e-6)
    n = result["effective_index"]
    assert n.dtype == np.float64 and n.shape == (3, 2)
    # The guide's index falls as the wavelength grows.
    assert n[0, 0] < n[1, 0] < n[2, 0]
    assert result["cell_um"] == (0.05, 0.05)
    assert result["polarization"] == "te"
    # The job's own wavelength, from a file whose extension names its format.
    own = quenlight.fdfd_s_parameters(None, GUIDE_JSON, "JSON", None)
    assert own["wavelength_um"].tolist() == [1.55]
    np.testing.assert_array_equal(own["s"][0], s[1])


def test_no_wavelength_gives_empty_arrays(tmp_path):
    path = tmp_path / "guide.json"
    path.write_text(GUIDE_JSON)
    result = quenlight.fdfd_s_parameters(path, None, "ignored", np.array([]))
    assert result["s"].shape == (0, 2, 2)
    assert result["effective_index"].shape == (0, 2)
    assert len(result["ports"]) == 2


def test_argument_refusals():
    # The wavelengths are converted before the job source is looked at.
    with pytest.raises(TypeError) as caught:
        quenlight.fdfd_s_parameters(None, None, "toml", [1.55])
    assert str(caught.value) == "'list' object is not an instance of 'ndarray'"
    assert caught.value.__notes__ == ["while processing 'wavelength_um'"]
    with pytest.raises(TypeError):
        quenlight.fdfd_s_parameters(None, GUIDE, "toml", np.array([1.55], dtype=np.float32))
    with pytest.raises(ValueError, match="^a job is a path or a text, not both$"):
        quenlight.fdfd_s_parameters(None, None, "toml", None)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'wavelength_um'"):
        quenlight.fdfd_s_parameters(None, GUIDE, "toml")


@pytest.mark.parametrize("text, wavelengths, error, message", [
    (GUIDE, np.array([1.55, 0.0]), errors.InvalidValue,
     "invalid wavelength: must be positive and finite, got 0 um"),
    (GUIDE.replace('side = "right"', 'side = "Right"'), None, errors.ParseError,
     "can't read task: unknown port side \"Right\": left or right"),
    (GUIDE.replace('kind = "fdfd"', 'kind = "fdfd"\npml_cells = 0'), None, errors.ParseError,
     "can't read task: pml_cells must be at least 1: without PMLs the window's walls send "
     "everything back, and the S-parameters are a closed box's"),
    (GUIDE, np.array([1.0]), errors.OutsideValidity,
     "Si is only valid from 1.2 to 14 um, not at 1 um"),
])
def test_refusals_raise_the_errors_classes(text, wavelengths, error, message):
    with pytest.raises(error) as caught:
        quenlight.fdfd_s_parameters(None, text, "toml", wavelengths)
    assert caught.value.message == message


def test_check_and_run_an_fdfd_job(tmp_path):
    assert quenlight.check_job(None, GUIDE, "toml") is None
    ran = quenlight.run_job(None, GUIDE, "toml", tmp_path, None)
    events = [json.loads(line) for line in ran["events"]]
    assert [e["type"] for e in events] == ["started", "scene", "solver", "s_parameters", "field",
                                           "solve_error", "solve_error", "finished"]
    assert ran["stopped"] is None
    # The run's S-matrix is the one fdfd_s_parameters gives.
    s = quenlight.fdfd_s_parameters(None, GUIDE, "toml", None)["s"][0]
    got = np.array([[complex(*v) for v in row] for row in events[3]["s"]])
    np.testing.assert_array_equal(got, s)


def with_port_rows(text, y_um):
    return text.replace('side = "left"', f'side = "left"\ny_um = {y_um}').replace(
        'side = "right"', f'side = "right"\ny_um = {y_um}')


NOT_GUIDED = "invalid fdfd port: port {port} has no guided mode across {rows}: {why}; {remedy}"
WIDEN_Y_UM = "widen its y_um to take in the guide and some cladding on both sides"


@pytest.mark.parametrize("text, message", [
    # 4 cells inside the 0.5 um core: the mode between the walls is evanescent.
    (with_port_rows(GUIDE, "[-0.1, 0.1]"), NOT_GUIDED.format(
        port="1 (left, x = -1.5 um)", rows="its y_um, -0.1 to 0.1 um",
        why="its mode's effective index is 0, not above the 2.8886 that the medium at the ends of "
            "its rows (index 2.8475) gives a wave on this grid, so the ends of its rows hold the "
            "mode and no guide does", remedy=WIDEN_Y_UM)),
    # The core's own width: the mode propagates, but between walls in the core.
    (with_port_rows(GUIDE, "[-0.25, 0.25]"), NOT_GUIDED.format(
        port="1 (left, x = -1.5 um)", rows="its y_um, -0.25 to 0.25 um",
        why="its mode's effective index is 2.4421, not above the 2.8886 that the medium at the "
            "ends of its rows (index 2.8475) gives a wave on this grid, so the ends of its rows "
            "hold the mode and no guide does", remedy=WIDEN_Y_UM)),
    # Port 2 in silica alone: the absorbing layers' stretch lifts its mode to 1.4503, above the
    # silica's 1.4492 on this grid, so it is judged between walls outside them.
    (GUIDE.replace("center_um = [0, 0], size_um = [6, 0.5]",
                   "center_um = [-1.5, 0], size_um = [3, 0.5]"), NOT_GUIDED.format(
        port="2 (right, x = 1.5 um)", rows="the window's height, y from -2 to 2 um",
        why="between walls at the ends of its rows outside the absorbing layers, y from -1 to 1 "
            "um, its mode's effective index is 1.3984, not above the 1.4492 that the medium at "
            "those ends (index 1.444) gives a wave on this grid, so the ends of its rows hold the "
            "mode and no guide does",
        remedy="widen the window's y_um to take in the guide and some cladding on both sides, or "
               "place the port on a guide")),
])
def test_a_port_whose_mode_no_guide_holds_is_refused(tmp_path, text, message):
    # The check solves no mode, so it lets the port pass; the solves refuse it.
    assert quenlight.check_job(None, text, "toml") is None
    with pytest.raises(errors.InvalidValue) as solved:
        quenlight.fdfd_s_parameters(None, text, "toml", None)
    assert solved.value.what == "fdfd port"
    assert str(solved.value) == message
    with pytest.raises(errors.InvalidValue) as ran:
        quenlight.run_job(None, text, "toml", tmp_path, None)
    assert str(ran.value) == message


def test_a_port_wide_enough_for_its_guide_keeps_its_mode():
    wide = quenlight.fdfd_s_parameters(None, with_port_rows(GUIDE, "[-1, 1]"), "toml", None)
    s = wide["s"][0]
    assert abs(s[1, 0]) ** 2 > 0.9999 and abs(s[0, 0]) ** 2 < 1e-10
    # The same guided mode as a port across the whole window.
    whole = quenlight.fdfd_s_parameters(None, GUIDE, "toml", None)
    np.testing.assert_allclose(wide["effective_index"], whole["effective_index"], rtol=1e-6)
