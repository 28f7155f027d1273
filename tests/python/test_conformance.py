"""_conformance(): each case recomputed from Python (through the module function it names, and from
closed forms where the physics has one), the exact form of its JSON texts, and the Touchstone files
it leaves, read with scikit-rf."""

import decimal
import json
import math
import pathlib
import tempfile

import numpy as np
import pytest
import scipy.optimize
import skrf

import quenlight
from quenlight import errors

C_UM_PER_S = 299792458e6


@pytest.fixture(scope="module")
def computed():
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="quenlight-conformance-"))
    cases = quenlight._conformance(scratch)
    return scratch, {case["name"]: case for case in cases}, cases


def loads(case):
    return json.loads(case["args"]), json.loads(case["result"])


# The writer's text of a value, built from Python's own shortest repr of each float and laid out as
# the texts lay it: plain decimals for exponents -5 to 15, else d.ddde±x.
def number_text(x):
    if x == 0:
        return "-0.0" if math.copysign(1.0, x) < 0 else "0.0"
    sign, digits, exponent = decimal.Decimal(repr(x)).normalize().as_tuple()
    digits = "".join(map(str, digits))
    e = exponent + len(digits) - 1
    minus = "-" if sign else ""
    if -5 <= e <= 15:
        if e < 0:
            body = "0." + "0" * (-e - 1) + digits
        elif e < len(digits) - 1:
            body = digits[: e + 1] + "." + digits[e + 1:]
        else:
            body = digits + "0" * (e - len(digits) + 1) + ".0"
    else:
        mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
        body = f"{mantissa}e{'+' if e >= 0 else '-'}{abs(e)}"
    return minus + body


def text_of(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return number_text(value)
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, list):
        return "[" + ",".join(text_of(v) for v in value) + "]"
    return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + text_of(value[k])
                          for k in sorted(value, key=lambda k: k.encode())) + "}"


@pytest.mark.parametrize("x, text", [
    (1e15, "1000000000000000.0"), (1e16, "1e+16"), (1e-5, "0.00001"), (1e-6, "1e-6"),
    (0.1, "0.1"), (-0.0, "-0.0"), (150.0, "150.0"), (1.5e-6, "1.5e-6"), (0.15000000000000002,
                                                                          "0.15000000000000002"),
])
def test_number_forms_relaid_from_repr(x, text):
    assert number_text(x) == text


def test_every_text_is_in_the_writers_exact_form(computed):
    # Reading a text and writing it back in the rules' own form gives it byte for byte: member
    # order, integers against doubles, every number's digits, escapes and no white space.
    _, _, cases = computed
    for case in cases:
        for key in ("args", "result"):
            assert text_of(json.loads(case[key])) == case[key], (case["name"], key)


def test_sixteen_cases_in_order_with_their_ignore_lists(computed):
    _, _, cases = computed
    assert [(c["name"], c["function"]) for c in cases] == [
        ("materials/catalogue", "materials"),
        ("refractive_index/si", "refractive_index"),
        ("refractive_index/si-one", "refractive_index"),
        ("refractive_index/linbo3-extraordinary", "refractive_index"),
        ("refractive_index/algaas-0.3", "refractive_index"),
        ("group_index/sio2", "group_index"),
        ("slab_modes/book-te", "slab_modes"),
        ("slab_modes/book-tm", "slab_modes"),
        ("slab_modes/thick-te", "slab_modes"),
        ("vector_modes/strip-quarter", "vector_modes"),
        ("check_job/modes", "check_job"),
        ("run_job/modes", "run_job"),
        ("fdfd_s_parameters/straight", "fdfd_s_parameters"),
        ("circuit_spectrum/mzi", "circuit_spectrum"),
        ("read_touchstone/mzi", "read_touchstone"),
        ("write_touchstone/mzi", "write_touchstone"),
    ]
    for case in cases:
        assert list(case) == ["name", "function", "args", "result", "ignore"]
        assert case["ignore"] == (["dir", "seconds"] if case["name"] == "run_job/modes" else [])
    assert computed[1]["slab_modes/book-te"]["args"] == (
        '{"above":1.444,"below":1.444,"core":3.473,"polarization":"te","thickness_um":0.22,'
        '"wavelength_um":1.55,"x_um":[-0.1,0.0,0.05,0.11,0.22,0.3]}')


def test_every_module_function_has_a_case(computed):
    # core_version is a text, and _conformance gives the cases themselves.
    functions = [name for name in quenlight.__all__
                 if callable(getattr(quenlight, name)) and name != "_conformance"]
    with_a_case = {case["function"] for case in computed[2]}
    assert [name for name in functions if name not in with_a_case] == []


def test_catalogue_and_indices_match_the_module_functions(computed):
    _, named, _ = computed
    _, catalogue = loads(named["materials/catalogue"])
    listed = quenlight.materials()
    assert [m["id"] for m in catalogue] == [m["id"] for m in listed]
    for ours, theirs in zip(catalogue, listed):
        for model in theirs["models"]:
            model["range_um"] = list(model["range_um"])
        assert ours == theirs

    for name in ("refractive_index/si", "refractive_index/si-one",
                 "refractive_index/linbo3-extraordinary", "refractive_index/algaas-0.3",
                 "group_index/sio2"):
        args, result = loads(named[name])
        wavelengths = np.atleast_1d(np.asarray(args.pop("wavelength_um"), dtype=float))
        function = getattr(quenlight, named[name]["function"])
        expected = function(args.pop("material"), wavelengths, **args)
        if name == "group_index/sio2":
            assert isinstance(result, float)
            np.testing.assert_allclose([result], expected, rtol=1e-15)
            continue
        pairs = np.array([result] if name.endswith("si-one") else result)
        assert pairs.shape == (len(wavelengths), 2)
        np.testing.assert_allclose(pairs[:, 0] + 1j * pairs[:, 1], expected, rtol=1e-15)


def malitson(wavelength):
    l2 = wavelength ** 2
    return np.sqrt(1 + 0.6961663 * l2 / (l2 - 0.0684043 ** 2) + 0.4079426 * l2 / (l2 - 0.1162414 ** 2)
                   + 0.8974794 * l2 / (l2 - 9.896161 ** 2))


def zelmon_extraordinary(wavelength):
    l2 = wavelength ** 2
    return np.sqrt(1 + 2.9804 * l2 / (l2 - 0.02047) + 0.5981 * l2 / (l2 - 0.0666)
                   + 8.9543 * l2 / (l2 - 416.08))


def test_published_dispersion_formulas(computed):
    _, named, _ = computed
    # The Sellmeier forms as the papers print them; the difference step leaves ~1e-10 of error.
    _, group = loads(named["group_index/sio2"])
    h = 1e-5
    slope = (malitson(1.55 + h) - malitson(1.55 - h)) / (2 * h)
    assert group == pytest.approx(malitson(1.55) - 1.55 * slope, rel=1e-9)
    _, pairs = loads(named["refractive_index/linbo3-extraordinary"])
    np.testing.assert_allclose([p[0] for p in pairs], zelmon_extraordinary(np.array([1.064, 1.55])),
                               rtol=1e-12)
    assert [p[1] for p in pairs] == [0.0, 0.0]


def slab_modes(below, core, above, thickness, polarization, wavelength, x):
    """Guided modes from the transverse resonance condition, solved by bracketing each order."""
    k0 = 2 * math.pi / wavelength
    tm = polarization == "tm"

    def parts(n):
        kx = k0 * math.sqrt(core ** 2 - n ** 2)
        gb = k0 * math.sqrt(n ** 2 - below ** 2)
        ga = k0 * math.sqrt(n ** 2 - above ** 2)
        rb = (core / below) ** 2 if tm else 1.0
        ra = (core / above) ** 2 if tm else 1.0
        return kx, gb, ga, rb, ra

    def mismatch(n, order):
        kx, gb, ga, rb, ra = parts(n)
        return kx * thickness - order * math.pi - math.atan(rb * gb / kx) - math.atan(ra * ga / kx)

    low, high = max(below, above) * (1 + 1e-15), core * (1 - 1e-15)
    modes = []
    for order in range(100):
        if mismatch(low, order) <= 0:
            break
        n = scipy.optimize.brentq(mismatch, low, high, args=(order,), xtol=1e-15, rtol=1e-15)
        kx, gb, ga, rb, ra = parts(n)
        # TE: 1 at x = 0; TM: sine coefficient 1 in the core (H with 1/n² dH/dx continuous).
        a, b = (1.0, gb / kx) if not tm else (kx / (gb * rb), 1.0)
        at_top = a * math.cos(kx * thickness) + b * math.sin(kx * thickness)
        field = [a * math.exp(gb * xi) if xi < 0 else
                 at_top * math.exp(-ga * (xi - thickness)) if xi > thickness else
                 a * math.cos(kx * xi) + b * math.sin(kx * xi) for xi in x]
        modes.append((order, n, field))
    return modes


@pytest.mark.parametrize("name", ["slab_modes/book-te", "slab_modes/book-tm", "slab_modes/thick-te"])
def test_slab_modes_solve_the_dispersion_relation(computed, name):
    _, named, _ = computed
    args, result = loads(named[name])
    expected = slab_modes(args["below"], args["core"], args["above"], args["thickness_um"],
                          args["polarization"], args["wavelength_um"], args["x_um"])
    assert len(result) == len(expected) >= 1
    for mode, (order, n, field) in zip(result, expected):
        assert mode["order"] == order and isinstance(mode["order"], int)
        assert mode["polarization"] == args["polarization"]
        assert mode["x_um"] == args["x_um"]
        # Both sides solve one smooth scalar equation to round-off.
        assert mode["effective_index"] == pytest.approx(n, rel=1e-12)
        np.testing.assert_allclose(mode["field"], field, rtol=1e-9, atol=1e-12)


def test_strip_quarter_is_the_full_strips_fundamental_mode(computed):
    _, named, _ = computed
    args, result = loads(named["vector_modes/strip-quarter"])
    assert args["count"] == 2 and isinstance(args["count"], int)
    x, y = np.array(args["x_um"]), np.array(args["y_um"])
    eps = np.array(args["permittivity"], dtype=complex)
    assert eps.shape == (15, 20)
    again = quenlight.vector_modes(x, y, eps, args["wavelength_um"], args["count"], None,
                                   args["boundaries"], [0.0] * 4, 0.0, None)
    assert len(result) == len(again) == 2
    for mode, direct in zip(result, again):
        assert complex(*mode["effective_index"]) == pytest.approx(direct["effective_index"], rel=1e-12)
        assert mode["te_fraction"] == pytest.approx(direct["te_fraction"], rel=1e-12)
        for component in ("ex", "ey", "ez", "hx", "hy", "hz"):
            values = np.array(mode[component])
            assert values.shape == (len(mode["y_um"]), len(mode["x_um"]), 2)
            np.testing.assert_allclose(values[..., 0] + 1j * values[..., 1], direct[component],
                                       rtol=1e-9, atol=1e-12 * np.abs(direct[component]).max())
    # Mirrored across both symmetry walls, the whole strip's first mode is the quarter's: the walls
    # sit on cell edges of the same grid, so only round-off separates the two.
    full_x, full_y = np.concatenate([-x[:0:-1], x]), np.concatenate([-y[:0:-1], y])
    full_eps = np.block([[eps[::-1, ::-1], eps[::-1, :]], [eps[:, ::-1], eps]])
    full = quenlight.vector_modes(full_x, full_y, full_eps, 1.55, 1, None, ["zero"] * 4, [0.0] * 4,
                                  0.0, None)
    assert complex(*result[0]["effective_index"]) == pytest.approx(full[0]["effective_index"],
                                                                   rel=1e-10)


def without(value, names):
    if isinstance(value, dict):
        return {k: without(v, names) for k, v in value.items() if k not in names}
    if isinstance(value, list):
        return [without(v, names) for v in value]
    return value


def test_job_cases_match_a_run_from_python(computed, tmp_path):
    scratch, named, _ = computed
    args, result = loads(named["check_job/modes"])
    assert result is None
    assert quenlight.check_job(None, json.dumps(args["job"]), "json") is None

    args, result = loads(named["run_job/modes"])
    assert args["runs_dir"] == str(scratch / "runs")
    assert pathlib.Path(result["dir"]).parent == scratch / "runs"
    assert result["stopped"] is None
    run = quenlight.run_job(None, json.dumps(args["job"]), "json", tmp_path, None)
    events = [json.loads(line) for line in run["events"]]
    assert [e["type"] for e in result["events"]] == [e["type"] for e in events]
    assert "seconds" in result["events"][-1]
    ignore = set(named["run_job/modes"]["ignore"])
    assert without(result, ignore) == without({"events": events, "stopped": None}, ignore)


def test_straight_guide_transmits_with_its_ports_phase(computed):
    _, named, _ = computed
    args, result = loads(named["fdfd_s_parameters/straight"])
    job = args["job"]
    assert args["wavelength_um"] == [1.5, 1.55]
    assert job["task"]["step_nm"] == 50.0 and job["timeout_minutes"] == 5
    assert result["wavelength_um"] == args["wavelength_um"]
    assert result["polarization"] == "te" and result["cell_um"] == [0.05, 0.05]
    assert len(result["ports"]) == 2
    length = job["task"]["port"][1]["x_um"] - job["task"]["port"][0]["x_um"]
    for wavelength, rows, indices in zip(result["wavelength_um"], result["s"], result["effective_index"]):
        s = as_complex(rows)
        n = indices[0]
        assert indices[1] == pytest.approx(n, rel=1e-12)  # one guide, one mode at both ports
        # A lossless, uniform guide between matched ports: no reflection, full transmission,
        # reciprocal, and the phase of the port mode over the ports' distance.
        assert abs(s[0, 0]) < 1e-6 and abs(s[1, 1]) < 1e-6
        assert abs(s[1, 0]) == pytest.approx(1.0, abs=1e-6)
        assert s[0, 1] == pytest.approx(s[1, 0], abs=1e-12)
        phase = s[1, 0] / np.exp(2j * math.pi * n * length / wavelength)
        assert abs(np.angle(phase)) < 1e-9
        # The effective-index reduction of the 220 nm SOI strip: the vertical slab's TE index as
        # the core of a 0.5 µm lateral slab, whose in-plane field is TM. The 50 nm grid (about 11
        # cells per wavelength in the core) shifts the discrete index by a few hundredths (0.035
        # here); the lateral TE index lies 0.09 away.
        silicon, silica = (quenlight.refractive_index(m, np.array([wavelength]))[0].real
                           for m in ("si", "sio2"))
        vertical = slab_modes(silica, silicon, silica, 0.22, "te", wavelength, [0.0])[0][1]
        lateral = slab_modes(silica, vertical, silica, 0.5, "tm", wavelength, [0.0])[0][1]
        assert n == pytest.approx(lateral, abs=0.05)


@pytest.mark.skipif(not hasattr(quenlight, "fdfd_s_parameters"), reason="fdfd_s_parameters is not in this build")
def test_fdfd_case_matches_the_module_function(computed):
    _, named, _ = computed
    args, result = loads(named["fdfd_s_parameters/straight"])
    direct = quenlight.fdfd_s_parameters(None, json.dumps(args["job"]), "json",
                                         np.array(args["wavelength_um"]))
    assert direct["ports"] == result["ports"]
    np.testing.assert_allclose(as_complex(result["s"]), direct["s"], rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(result["effective_index"], direct["effective_index"], rtol=1e-12)


def coupler(k):
    # (o3, o4) from (o1, o2): o1 crosses to o3 and passes through to o4.
    t, c = math.sqrt(1 - k), math.sqrt(k)
    return np.array([[1j * c, t], [t, 1j * c]])


def guide(spec, wavelength):
    n = spec["n_eff"] + (spec["n_eff"] - spec["n_g"]) / spec["wavelength_um"] * (
        wavelength - spec["wavelength_um"])
    alpha = spec["loss"] * math.log(10) / 20 * 1e-4  # dB/cm to 1/µm of amplitude
    return np.exp((2j * math.pi * n / wavelength - alpha) * spec["length"])


def mzi_matrices(args):
    """S (in1, in2, out1, out2) of the interferometer, from the transfer product of its parts."""
    inst = args["instances"]
    out = []
    for wavelength in args["wavelength_um"]:
        upper, lower = guide(inst["upper"], wavelength), guide(inst["lower"], wavelength)
        # split: in2 is o1, in1 is o2; o3 feeds the upper arm, o4 the lower; the upper arm ends
        # at combine.o2 and the lower at combine.o1.
        swap = np.array([[0, 1], [1, 0]])
        arms = np.array([[0, lower], [upper, 0]])
        transfer = coupler(inst["combine"]["coupling"]) @ arms @ coupler(
            inst["split"]["coupling"]) @ swap
        s = np.zeros((4, 4), complex)
        s[2:, :2], s[:2, 2:] = transfer, transfer.T
        out.append(s)
    return np.array(out)


def as_complex(pairs):
    values = np.array(pairs, dtype=float)
    return values[..., 0] + 1j * values[..., 1]


def test_circuit_and_touchstone_cases(computed):
    scratch, named, _ = computed
    args, result = loads(named["circuit_spectrum/mzi"])
    assert args["wavelength_um"] == [1.54, 1.542, 1.544, 1.546, 1.548, 1.55, 1.552, 1.554, 1.556,
                                     1.558, 1.56]
    expected = mzi_matrices(args)
    assert result["ports"] == ["in1", "in2", "out1", "out2"]
    assert result["wavelength_um"] == args["wavelength_um"]
    np.testing.assert_allclose(as_complex(result["s"]), expected, atol=1e-12)
    netlist = {k: args[k] for k in ("connections", "instances", "ports")}
    direct = quenlight.circuit_spectrum(json.dumps(netlist), np.array(args["wavelength_um"]))
    np.testing.assert_array_equal(as_complex(result["s"]), direct["s"])

    # The file read back in the convention it was written in: the circuit's values, in the file's
    # order of wavelengths, with digits enough to round-trip.
    args, read = loads(named["read_touchstone/mzi"])
    assert args == {"convention": "engineering", "path": str(scratch / "mzi.s4p")}
    order = np.argsort(read["wavelength_um"])
    np.testing.assert_allclose(np.array(read["wavelength_um"])[order], result["wavelength_um"],
                               rtol=1e-12)
    np.testing.assert_allclose(as_complex(read["s"])[order], expected, atol=1e-12)

    # scikit-rf takes the files' values as they stand: the engineering file holds the conjugates
    # of the circuit's own (physics) values, the physics file the values themselves.
    wavelengths = np.array(result["wavelength_um"])
    for file, convert, atol in (("mzi.s4p", np.conj, 1e-12), ("written-by-core.s4p", np.asarray, 1e-11)):
        network = skrf.Network(str(scratch / file))
        np.testing.assert_allclose(C_UM_PER_S / network.f, wavelengths[::-1], rtol=1e-12)
        np.testing.assert_allclose(network.s, convert(expected[::-1]), atol=atol, err_msg=file)

    args, text = loads(named["write_touchstone/mzi"])
    assert args["convention"] == "physics" and args["significant_digits"] == 12
    assert args["path"] == str(scratch / "written-by-binding.s4p")
    assert args["spectrum"] == result
    assert text == (scratch / "written-by-core.s4p").read_text(encoding="utf-8")
    # The module function with the case's arguments writes the same text.
    quenlight.write_touchstone(args["path"], args["spectrum"]["ports"], wavelengths,
                               as_complex(args["spectrum"]["s"]), "physics", 12)
    assert (scratch / "written-by-binding.s4p").read_text(encoding="utf-8") == text


def test_a_second_call_makes_a_second_run_folder():
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="quenlight-conformance-"))
    first = {c["name"]: c for c in quenlight._conformance(scratch)}
    (scratch / "mzi.s4p").unlink()
    second = {c["name"]: c for c in quenlight._conformance(scratch)}
    dirs = [json.loads(cases["run_job/modes"]["result"])["dir"] for cases in (first, second)]
    assert dirs[0] != dirs[1]
    assert sorted(str(p) for p in (scratch / "runs").iterdir()) == sorted(dirs)
    assert (scratch / "mzi.s4p").exists()


def test_a_scratch_folder_where_nothing_can_be_made_fails_at_the_run():
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="quenlight-conformance-"))
    blocker = scratch / "file"
    blocker.write_text("not a folder")
    with pytest.raises(errors.IoError) as caught:
        quenlight._conformance(blocker / "scratch")
    assert str(blocker / "scratch" / "runs") in caught.value.path
