"""Module functions are built from their parameter tables: text signatures and the generic entry."""

import inspect

import numpy as np
import pytest

import quenlight._quenlight as core


def _functions():
    return [name for name in core.__all__ if callable(getattr(core, name))]


def test_text_signatures_match_the_parameter_tables(hooks):
    tables = hooks.parameter_tables()
    assert sorted(tables) == sorted(_functions())
    for name, params in tables.items():
        signature = inspect.signature(getattr(core, name))
        shown = [(p.name, p.default is not inspect.Parameter.empty) for p in signature.parameters.values()]
        assert shown == params, name
        for p in signature.parameters.values():
            assert p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
            assert p.default in (inspect.Parameter.empty, None)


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
