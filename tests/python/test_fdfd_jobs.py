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
