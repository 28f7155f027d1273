"""Event lines read back by Python's own json module give the values that were written."""

import json
import math

import numpy as np


def test_event_lines_read_back_with_the_same_values(hooks):
    lines = hooks.sample_event_lines()
    assert all("\n" not in line and "\r" not in line for line in lines)
    started, field, sweep_point, solve_error, finished = [json.loads(line) for line in lines]

    assert started == {"type": "started", "job": "ring-1.x", "kind": "fdtd"}
    assert list(started) == ["type", "job", "kind"]

    assert field["label"] == '"|E|²"\tat z = 0.11 µm \\ \x01'
    assert '"\\"|E|²\\"\\tat z = 0.11 µm \\\\ \\u0001"' in lines[1]  # µ and ² stay UTF-8
    assert field["wavelength_um"] == 1e-7 and field["z_um"] is None
    raster = field["intensity"]
    assert list(raster) == ["nx", "ny", "x0", "x1", "y0", "y1", "values"]
    cells = raster["values"]
    assert cells[2] is None
    expected = np.array([0.1, 3.4028235e38, 0.0, -1.0e-20], dtype=np.float32)
    read = np.array([c if c is not None else 0.0 for c in cells], dtype=np.float32)
    assert np.array_equal(read[[0, 1, 3]], expected[[0, 1, 3]])

    assert sweep_point["value"] == 1.5e16 and sweep_point["wavelength_um"] is None
    assert sweep_point["effective_indices"] == [[2.4, -1e-9], [None, None]]
    assert sweep_point["te_fractions"] == [0.99, None]

    assert solve_error == {
        "type": "solve_error",
        "point": None,
        "value": 5e-324,
        "measure": "residual",
        "error": 1.7976931348623157e308,
    }
    assert finished == {"type": "finished", "stopped": None, "seconds": 0.125}
    assert not any(isinstance(v, float) and math.isnan(v) for v in finished.values())
