"""circuit_spectrum(): netlist texts against closed forms evaluated with NumPy, measured data and
the failures in the order the pipeline raises them."""

import json
import pathlib

import numpy as np
import pytest

import quenlight
from quenlight import errors

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "touchstone"
GUIDE = {"wavelength_um": 1.55, "n_eff": 2.4, "n_g": 4.2}
WAVELENGTHS = np.linspace(1.5, 1.6, 41)


def guide_factor(length_um, loss_db_per_cm=0.0, wavelength=WAVELENGTHS):
    n = GUIDE["n_eff"] + (GUIDE["n_eff"] - GUIDE["n_g"]) / GUIDE["wavelength_um"] * (
        wavelength - GUIDE["wavelength_um"])
    alpha = loss_db_per_cm * np.log(10) / 20 * 1e-4
    return np.exp((2j * np.pi * n / wavelength - alpha) * length_um)


def coupler_matrix(k):
    # (o3, o4) from (o1, o2): o1 crosses to o3 and passes through to o4.
    t, c = np.sqrt(1 - k), np.sqrt(k)
    return np.array([[1j * c, t], [t, 1j * c]])


def spectrum(netlist, wavelengths=WAVELENGTHS):
    return quenlight.circuit_spectrum(json.dumps(netlist), np.asarray(wavelengths, dtype=float))


def test_mach_zehnder_matches_the_transfer_product():
    netlist = {
        "instances": {
            "c1": {"kind": "coupler", "coupling": 0.3},
            "c2": {"kind": "coupler", "coupling": 0.6},
            "top": {"kind": "waveguide", **GUIDE, "length": 40.0, "loss": 2.0},
            "bottom": {"kind": "waveguide", **GUIDE, "length": 25.0},
        },
        "connections": [["c1.o3", "top.o1"], ["top.o2", "c2.o1"],
                        ["c1.o4", "bottom.o1"], ["bottom.o2", "c2.o2"]],
        "ports": {"in1": "c1.o1", "in2": "c1.o2", "out1": "c2.o3", "out2": "c2.o4"},
    }
    result = spectrum(netlist)
    assert result["ports"] == ["in1", "in2", "out1", "out2"]
    assert result["s"].shape == (len(WAVELENGTHS), 4, 4)
    np.testing.assert_array_equal(result["wavelength_um"], WAVELENGTHS)
    top, bottom = guide_factor(40.0, 2.0), guide_factor(25.0)
    for k in range(len(WAVELENGTHS)):
        transfer = coupler_matrix(0.6) @ np.diag([top[k], bottom[k]]) @ coupler_matrix(0.3)
        np.testing.assert_allclose(result["s"][k, 2:, :2], transfer, atol=1e-12)
        np.testing.assert_allclose(result["s"][k, :2, 2:], transfer.T, atol=1e-12)


@pytest.mark.parametrize("loss_db_per_cm, round_trip_db", [(0.0, None), (3.0, 0.5)])
def test_ring_kind_and_looped_coupler_match_the_all_pass_formula(loss_db_per_cm, round_trip_db):
    length, k = 60.0, 0.1
    ring = {"kind": "ring-all-pass", **GUIDE, "loss_db_per_cm": loss_db_per_cm, "length": length,
            "coupling": k}
    if round_trip_db is not None:
        ring["round_trip_loss_db"] = round_trip_db
    a = guide_factor(length, loss_db_per_cm) * 10 ** (-(round_trip_db or 0.0) / 20)
    t = np.sqrt(1 - k)
    expected = (t - a) / (1 - t * a)
    result = spectrum({"instances": {"r": ring}, "ports": {"in": "r.in", "out": "r.through"}})
    np.testing.assert_allclose(result["s"][:, 1, 0], expected, atol=1e-12)
    if round_trip_db is None:
        # The same ring built from a coupler whose cross port feeds back through a guide.
        looped = spectrum({
            "instances": {"c": {"kind": "coupler", "coupling": 1 - k},
                          "w": {"kind": "waveguide", **GUIDE, "length": length}},
            "connections": [["c.o3", "w.o1"], ["w.o2", "c.o2"]],
            "ports": {"in": "c.o1", "out": "c.o4"},
        })
        # Through and cross swap roles when the loop is closed on the cross port.
        np.testing.assert_allclose(np.abs(looped["s"][:, 1, 0]), np.abs(expected), atol=1e-12)


def test_touchstone_instance_interpolates_the_file():
    path = DATA / "v1_two_port.s2p"
    measured = quenlight.read_touchstone(str(path), "physics")
    names = measured["ports"]
    netlist = {"instances": {"m": {"kind": "touchstone", "file": str(path),
                                   "convention": "PHYSICS"}},
               "ports": {name: "m." + name for name in names}}
    nodes = np.sort(np.round(measured["wavelength_um"], 9))
    order = np.argsort(np.round(measured["wavelength_um"], 9))
    at_nodes = spectrum(netlist, nodes)
    np.testing.assert_allclose(at_nodes["s"], measured["s"][order], atol=1e-12)
    # Between two nodes the value is linear in 1/λ.
    f0, f1 = 1 / nodes[0], 1 / nodes[1]
    middle = 1 / (0.25 * f0 + 0.75 * f1)
    between = spectrum(netlist, [middle])
    expected = 0.25 * measured["s"][order][0] + 0.75 * measured["s"][order][1]
    np.testing.assert_allclose(between["s"][0], expected, atol=1e-12)


def test_a_key_given_twice_in_an_instance_keeps_its_later_value():
    text = ('{"instances": {"w": {"kind": "waveguide", "wavelength_um": 1.55, "n_eff": 2.4,'
            ' "n_g": 4.2, "length": 10, "length": 20}}, "ports": {"a": "w.o1", "b": "w.o2"}}')
    s = quenlight.circuit_spectrum(text, WAVELENGTHS)["s"]
    np.testing.assert_allclose(s[:, 1, 0], guide_factor(20), atol=1e-12)
    # The kind too: the later one builds the component, here a y-branch with its three ports.
    branch = ('{"instances": {"c": {"kind": "phase-shifter", "kind": "y-branch"}},'
              ' "ports": {"a": "c.o1", "b": "c.o2", "c": "c.o3"}}')
    assert quenlight.circuit_spectrum(branch, np.array([1.55]))["s"].shape == (1, 3, 3)


PS = {"ps": {"kind": "phase-shifter"}}
FAILURES = [
    ("{\"instances\": {}, \"ports\": {}} x", [1.55], errors.ParseError,
     "trailing characters at line 1 column 32"),
    ("{\"instances\": {},\n \"ports\": [}", [1.55], errors.ParseError, "at line 2 column"),
    # A member of the netlist given twice is refused (a key given twice within one instance is not).
    ('{"instances": {}, "ports": {}, "ports": {}}', [1.55], errors.ParseError,
     "duplicate field `ports` at line 1 column 38"),
    ({"instances": {"a": {"kind": 3}}, "ports": {}}, [1.55], errors.InvalidValue,
     "instance a needs its kind"),
    ({"instances": {"a": {"kind": "bend", "radius_um": "5"}}, "ports": {}}, [1.55],
     errors.InvalidValue, "radius_um must be a number, not \"5\""),
    ({"instances": {"t": {"kind": "touchstone", "file": "missing.s2p"}}, "ports": {}}, [1.55],
     errors.InvalidValue, "needs its file's convention"),
    ({"instances": {"t": {"kind": "touchstone", "file": "missing.s2p", "convention": "physics"}},
      "ports": {}}, [1.55], errors.IoError, "missing.s2p"),
    ({"instances": {"t": {"kind": "touchstone", "file": str(DATA), "convention": "physics"}},
      "ports": {}}, [1.55], errors.IoError, "is not a regular file"),
    ({"instances": {"f": {"kind": "fixed", "ports": ["a"], "s": [[[0, 0], [0, 0]], [[0, 0], [0, 0]]]}},
      "ports": {}}, [1.55], errors.InvalidValue, "S-matrix"),
    ({"instances": PS, "ports": {"x": "nowhere.o1"}}, [-1.0], errors.NetlistError, "nowhere"),
    ({"instances": PS, "ports": {}}, [1.55, float("nan")], errors.InvalidValue,
     "must be positive and finite, got NaN um"),
    ({"instances": PS, "ports": {"x": "ps.o1"}}, [1.55], errors.NetlistError,
     "ps.o2 is neither connected nor exposed"),
]


@pytest.mark.parametrize("netlist, wavelengths, error, message", FAILURES)
def test_failures_in_pipeline_order(netlist, wavelengths, error, message):
    text = netlist if isinstance(netlist, str) else json.dumps(netlist)
    with pytest.raises(error) as raised:
        quenlight.circuit_spectrum(text, np.asarray(wavelengths))
    assert message in str(raised.value)
