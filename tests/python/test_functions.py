"""Module functions are built from their parameter tables: text signatures and the generic entry."""

import inspect

import numpy as np
import pytest

import quenlight._quenlight as core


# The text signature of every module function, written out: a parameter renamed, reordered,
# dropped or added changes the public API and must show up here first.
SIGNATURES = {
    "materials": "()",
    "refractive_index": "(material, wavelength_um, model=None, axis=None, temperature_k=None, composition=None)",
    "group_index": "(material, wavelength_um, model=None, axis=None, temperature_k=None, composition=None)",
    "slab_modes": "(below, core, above, thickness_um, polarization, wavelength_um, x_um)",
    "vector_modes": "(x_um, y_um, permittivity, wavelength_um, count, near_index, boundaries, pml_um, pml_strength, timeout_s)",
    "check_job": "(path, text, format)",
    "run_job": "(path, text, format, runs_dir, timeout_s)",
    "fdfd_s_parameters": "(path, text, format, wavelength_um)",
    "circuit_spectrum": "(netlist, wavelength_um)",
    "read_touchstone": "(path, convention)",
    "write_touchstone": "(path, ports, wavelength_um, s, convention, significant_digits)",
    "_conformance": "(scratch)",
}


def test_text_signatures_are_the_documented_ones():
    functions = sorted(name for name in dir(core) if callable(getattr(core, name)))
    assert functions == sorted(SIGNATURES)
    assert sorted(name for name in core.__all__ if name != "core_version") == functions
    shown = {name: getattr(core, name).__text_signature__ for name in functions}
    assert shown == SIGNATURES
    # CPython reads every one: no signature falls back to the generic (*args, **kwargs).
    for name, text in SIGNATURES.items():
        assert str(inspect.signature(getattr(core, name))) == text, name


def test_a_descriptor_function_binds_runs_and_converts(hooks):
    # The test-only function is written like every module function: a descriptor and a table row.
    assert hooks.scaled.__text_signature__ == "(wavelength_um, factor=None)"
    assert hooks.scaled.__doc__ == "Each wavelength times factor (2 when None)."
    assert hooks.scaled(np.array([1.0, 2.5])).tolist() == [2.0, 5.0]
    assert hooks.scaled(factor=3, wavelength_um=np.array([1.0])).tolist() == [3.0]
    with pytest.raises(TypeError, match=r"scaled\(\) missing 1 required positional argument"):
        hooks.scaled()
    from quenlight.errors import InvalidValue

    with pytest.raises(InvalidValue) as caught:
        hooks.scaled(np.array([1.0]), -1.0)
    assert caught.value.what == "factor" and caught.value.reason == "must be positive"


def test_functions_without_parameters_refuse_arguments():
    with pytest.raises(TypeError, match=r"materials\(\) takes no arguments \(1 given\)"):
        core.materials(1)
