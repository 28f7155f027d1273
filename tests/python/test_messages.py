"""Messages that echo what a caller gave: names and values cut to 100 characters with "…", and
refusals of a name that list the names there are."""

import json

import numpy as np
import pytest

import quenlight
from quenlight import errors

BIG = "x" * 2**20  # a megabyte
CUT = "x" * 100 + "…"
WL = np.array([1.55])

STRUCTURE = """name = "demo"
[task]
kind = "structure"
stack = "soi_220"
wavelength_um = 1.55
layer = "Si"
x_um = [-1, 1]
y_um = [-1, 1]
step_nm = 50
"""

KINDS = ("waveguide, bend, phase-shifter, coupler, directional-coupler, y-branch, ring-all-pass, "
         "ring-add-drop, terminator, touchstone, fixed")
CONVENTIONS = 'is "physics" (e^(-iwt), quenlight\'s) or "engineering" (e^(+jwt), most RF tools\'), not '


def catalogue():
    return ", ".join(material["id"] for material in quenlight.materials())


def models(material_id):
    material = next(m for m in quenlight.materials() if m["id"] == material_id)
    return ", ".join(model["id"] for model in material["models"])


def netlist(instances, ports=None):
    return json.dumps({"instances": instances, "ports": ports or {}})


def spectrum(text):
    return quenlight.circuit_spectrum(text, WL)


def job(text):
    return quenlight.check_job(None, text, "toml")


# (label, call, exception class, what or None, message)
CASES = [
    ("material", lambda: quenlight.refractive_index(BIG, WL), errors.InvalidValue, "material",
     lambda: f'invalid material: no "{CUT}" in the catalogue, which has {catalogue()}'),
    ("model", lambda: quenlight.refractive_index("si", WL, model=BIG), errors.InvalidValue,
     "index model", lambda: f'invalid index model: si has no model "{CUT}", only {models("si")}'),
    ("convention", lambda: quenlight.read_touchstone("a.s2p", BIG), errors.InvalidValue,
     "time convention", lambda: f'invalid time convention: {CONVENTIONS}"{CUT}"'),
    ("polarization", lambda: quenlight.slab_modes(1.44, 3.48, 1.44, 0.22, BIG, 1.55, WL),
     errors.InvalidValue, "polarization", lambda: f'invalid polarization: is "te" or "tm", not "{CUT}"'),
    ("job format", lambda: quenlight.check_job(None, STRUCTURE, BIG), errors.InvalidValue,
     "job format", lambda: f'invalid job format: is "toml", "json" or "yaml", not "{CUT}"'),
    ("job kind", lambda: job(STRUCTURE.replace('"structure"', f'"{BIG}"')), errors.ParseError, "task",
     lambda: f'can\'t read task: unknown kind "{CUT}"'),
    ("stack", lambda: job(STRUCTURE.replace('"soi_220"', f'"{BIG}"')), errors.ParseError, "task",
     lambda: f'can\'t read task: unknown stack "{CUT}": soi_220, soi or nitride'),
    ("layer", lambda: job(STRUCTURE.replace('layer = "Si"', f'layer = "{BIG}"')), errors.ParseError,
     "task", lambda: f"can't read task: the stack has no layer {CUT}: its layers are BOX, Si"),
    ("backend", lambda: job(STRUCTURE + f'[solver]\ndirect = "{BIG.upper()}"\n'),
     errors.InvalidValue, "backend",
     lambda: ("invalid backend: a backend's name is lower-case letters, digits, '-' and '_', got "
              f'"{CUT.upper()}": there are auto, quenlight, superlu')),
    ("netlist kind", lambda: spectrum(netlist({"a": {"kind": BIG}})), errors.InvalidValue, "netlist",
     lambda: f"invalid netlist: instance a ({CUT}): no kind {CUT}; the kinds are {KINDS}"),
    ("netlist name", lambda: spectrum(netlist({BIG: {"kind": 3}})), errors.InvalidValue, "netlist",
     lambda: f"invalid netlist: instance {CUT} needs its kind, one of {KINDS}"),
    ("netlist setting", lambda: spectrum(netlist({"a": {"kind": "bend", "radius_um": BIG}})),
     errors.InvalidValue, "netlist",
     lambda: f'invalid netlist: instance a (bend): radius_um must be a number, not "{CUT[1:]}'),
    ("netlist port", lambda: spectrum(netlist({"ps": {"kind": "phase-shifter"}}, {"x": f"ps.{BIG}"})),
     errors.NetlistError, None,
     lambda: f"invalid netlist: ps has no port {CUT}: its ports are o1, o2"),
    ("touchstone file",
     lambda: spectrum(netlist({"t": {"kind": "touchstone", "file": BIG, "convention": "physics"}})),
     errors.IoError, None, lambda: f"{CUT}: File name too long"),
    ("keyword", lambda: quenlight.refractive_index("si", WL, **{BIG: 1}), TypeError, None,
     lambda: f"refractive_index() got an unexpected keyword argument '{CUT}'"),
    ("type name", lambda: quenlight.refractive_index(type(BIG, (), {})(), WL), TypeError, None,
     lambda: f"'{CUT}' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("label, call, error, what, message", CASES, ids=[c[0] for c in CASES])
def test_echoed_names_and_values_are_cut(label, call, error, what, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message()
    if what is not None:
        assert raised.value.what == what


def test_unknown_keys_of_job_files_and_netlists_are_cut():
    # The readers' messages end with the place: the column of the key's closing quote.
    text = json.dumps({"instances": {}, "ports": {}, BIG: 1})
    with pytest.raises(errors.ParseError) as raised:
        spectrum(text)
    column = text.index(BIG) + len(BIG) + 1
    assert (raised.value.what, raised.value.reason) == (
        "netlist",
        f"unknown field `{CUT}`, expected one of `instances`, `connections`, `ports` at line 1 "
        f"column {column}",
    )
    text = json.dumps({"name": "a", BIG: 1})
    with pytest.raises(errors.ParseError) as raised:
        quenlight.check_job(None, text, "json")
    column = text.index(BIG) + len(BIG) + 1
    assert (raised.value.what, raised.value.reason) == (
        "job",
        f"unknown field `{CUT}`, expected one of `name`, `timeout_minutes`, `solver`, `task` at "
        f"line 1 column {column}",
    )
    # TOML: the quoted line, the message and the key's path, each cut.
    with pytest.raises(errors.ParseError) as raised:
        quenlight.check_job(None, f'name = "a"\n{BIG} = 1\n', "toml")
    assert (raised.value.what, raised.value.reason) == (
        "job",
        f"TOML parse error at line 2, column 1\n  |\n2 | {CUT}\n  | {'^' * 100}\n"
        f"unknown field `{CUT}`, expected one of `name`, `timeout_minutes`, `solver`, `task`\n"
        f"in `{CUT}`\n",
    )
