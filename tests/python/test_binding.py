"""Argument binding and conversion, checked against CPython's own behaviour."""

import math
import pathlib

import numpy as np
import pytest

import quenlight


def refractive_index(material, wavelength_um, model=None, axis=None, temperature_k=None, composition=None):
    pass


def _conformance(scratch):
    pass


def slab_modes(below, core, above, thickness_um, polarization, wavelength_um, x_um):
    pass


WL = np.array([1.55])

# (function name, args, kwargs): calls that fail binding; the native message must equal CPython's.
BINDING_FAILURES = [
    ("refractive_index", ("si", WL, None, None, None, None, 7), {}),
    ("refractive_index", ("si",), {}),
    ("refractive_index", (), {}),
    ("refractive_index", (), {"model": "x"}),
    ("refractive_index", ("si", WL), {"colour": 1}),
    ("refractive_index", ("si", WL), {"material": "si"}),
    ("refractive_index", ("si",), {"axis": None, "material": "x"}),
    ("_conformance", (1, 2), {}),
    ("_conformance", (), {}),
    ("_conformance", (), {"scratch": 1, "extra": 2}),
    ("slab_modes", (1, 2, 3, 4, 5, 6, 7, 8), {}),
    ("slab_modes", (1,), {}),
    ("slab_modes", (1, 2, 3, 4, 5), {}),
    ("slab_modes", (1, 2, 3, 4), {"x_um": WL}),
    ("slab_modes", (), {"wavelength_um": 1}),
]


@pytest.mark.parametrize("name, args, kwargs", BINDING_FAILURES)
def test_binding_messages_match_cpython(hooks, name, args, kwargs):
    # Functions not yet in the module are bound through test hooks of the same signature.
    native = getattr(quenlight, name) if name in quenlight.__all__ else getattr(hooks, name)
    with pytest.raises(TypeError) as expected:
        globals()[name](*args, **kwargs)
    with pytest.raises(TypeError) as actual:
        native(*args, **kwargs)
    assert str(actual.value) == str(expected.value)


def _kinds(**overrides):
    values = dict(
        number=1.5,
        count=3,
        text="héllo",
        path="runs/a",
        real=np.arange(4.0),
        matrix=np.zeros((2, 3), complex),
        cube=np.zeros((1, 2, 2), complex),
        words=("a", "b", "c", "d"),
        widths=[1, 2.5, 3, 4],
        names=("x", "y"),
        maybe_number=None,
    )
    values.update(overrides)
    return values


def test_conversions_hand_on_plain_values(hooks):
    out = hooks.probe_kinds(**_kinds(maybe_number=2, maybe_count=7))
    number, count, text, path, real, matrix, cube, words, widths, names, maybe, maybe_count = out
    assert (number, count, text) == (1.5, 3, "héllo")
    assert path == pathlib.Path("runs/a") and isinstance(path, pathlib.Path)
    assert real.dtype == np.float64 and real.tolist() == [0, 1, 2, 3]
    assert matrix.shape == (2, 3) and cube.shape == (1, 2, 2) and matrix.dtype == np.complex128
    assert words == ["a", "b", "c", "d"]
    assert widths == (1.0, 2.5, 3.0, 4.0)
    assert names == ["x", "y"]
    assert (maybe, maybe_count) == (2.0, 7)
    assert hooks.probe_kinds(**_kinds())[-1] is None


def test_accepted_number_and_path_types(hooks):
    class Index:
        def __index__(self):
            return 5

    out = hooks.probe_kinds(**_kinds(number=Index(), count=np.int64(9), path=pathlib.Path("/tmp/x")))
    assert out[0] == 5.0 and out[1] == 9 and out[3] == pathlib.Path("/tmp/x")
    # "zero" is a sequence of four texts.
    assert hooks.probe_kinds(**_kinds(words="zero"))[7] == ["z", "e", "r", "o"]


@pytest.mark.parametrize(
    "layout",
    [
        lambda a: a,
        lambda a: np.asfortranarray(a),
        lambda a: a[::-1, ::-1].copy()[::-1, ::-1],
        lambda a: np.ascontiguousarray(np.repeat(a, 2, axis=1))[:, ::2],
    ],
)
def test_any_memory_layout_gives_the_same_copy(hooks, layout):
    rng = np.random.default_rng(1)
    matrix = rng.normal(size=(3, 5)) + 1j * rng.normal(size=(3, 5))
    real = rng.normal(size=9)
    cube = rng.normal(size=(2, 3, 4)) + 0j
    out = hooks.probe_kinds(
        **_kinds(
            matrix=layout(matrix),
            real=real[::-2] if layout(matrix) is not matrix else real,
            cube=np.transpose(np.transpose(cube).copy()) if layout(matrix) is not matrix else cube,
        )
    )
    assert np.array_equal(out[5], matrix)
    assert np.array_equal(out[6], cube)
    expected_real = real[::-2] if layout(matrix) is not matrix else real
    assert np.array_equal(out[4], expected_real)


def test_result_arrays_own_their_buffers(hooks):
    source = np.arange(5.0)
    out = hooks.probe_kinds(**_kinds(real=source))[4]
    assert out.flags.writeable and out.flags.c_contiguous and out.flags.owndata is False
    out[0] = 42
    assert source[0] == 0
    del source
    assert out.sum() == 42 + 10


# (parameter, value, exception class, message)
CONVERSION_FAILURES = [
    ("real", 1.55, TypeError, "'float' object is not an instance of 'ndarray'"),
    ("real", [1.55], TypeError, "'list' object is not an instance of 'ndarray'"),
    # An array of another dtype or number of dimensions: what was expected and what came.
    ("real", np.array([1.55], np.float32), TypeError,
     "expected a 1-D float64 array, got a 1-D float32 array of shape [1]"),
    ("real", np.array([[1.0, 2.0]]), TypeError,
     "expected a 1-D float64 array, got a 2-D float64 array of shape [1, 2]"),
    ("real", np.array(1.0), TypeError, "expected a 1-D float64 array, got a 0-D float64 array of shape []"),
    ("real", np.array([1.0], ">f8"), TypeError,
     "expected a 1-D float64 array, got a 1-D >f8 array of shape [1]"),
    ("matrix", np.zeros((2, 3)), TypeError,
     "expected a 2-D complex128 array, got a 2-D float64 array of shape [2, 3]"),
    ("matrix", np.zeros((2, 3, 0), complex), TypeError,
     "expected a 2-D complex128 array, got a 3-D complex128 array of shape [2, 3, 0]"),
    ("text", None, TypeError, "'None' is not an instance of 'str'"),
    ("text", b"x", TypeError, "'bytes' object is not an instance of 'str'"),
    ("path", b"/tmp", TypeError, "'bytes' object is not an instance of 'str'"),
    ("words", ("a", "b", "c"), ValueError, "expected a sequence of length 4 (got 3)"),
    ("words", 7, TypeError, "'int' object is not an instance of 'Sequence'"),
    ("words", ("a", "b", "c", 4), TypeError, "'int' object is not an instance of 'str'"),
    ("widths", (1, 2, 3, 4, 5), ValueError, "expected a sequence of length 4 (got 5)"),
    ("names", "ab", TypeError, "a str is not taken as a list of texts: pass a list or tuple of str"),
    ("number", None, TypeError, "'None' is not an instance of 'float'"),
]


class _HugeSequence:
    """A sequence whose length is far beyond what memory could hold."""

    def __len__(self):
        return 2**62

    def __getitem__(self, index):
        if index >= 2**62:
            raise IndexError(index)
        return "p"


CONVERSION_FAILURES += [
    ("path", "runs/a\0b", ValueError, "embedded null byte"),
    ("path", pathlib.Path("runs\0"), ValueError, "embedded null byte"),
    ("names", _HugeSequence(), MemoryError, ""),
    ("words", _HugeSequence(), ValueError, f"expected a sequence of length 4 (got {2**62})"),
]


@pytest.mark.parametrize("param, value, cls, message", CONVERSION_FAILURES)
def test_conversion_refusals_carry_a_note(hooks, param, value, cls, message):
    with pytest.raises(cls) as caught:
        hooks.probe_kinds(**_kinds(**{param: value}))
    assert type(caught.value) is cls
    assert str(caught.value) == message
    assert caught.value.__notes__ == [f"while processing '{param}'"]


@pytest.mark.parametrize(
    "param, value, cls",
    [
        ("number", "1.5", TypeError),
        ("count", -1, OverflowError),
        ("count", 2**64, OverflowError),
        ("count", 1.0, TypeError),
        ("text", "\ud800", UnicodeEncodeError),
    ],
)
def test_cpython_conversion_errors_keep_their_own_text(hooks, param, value, cls):
    with pytest.raises(cls) as caught:
        hooks.probe_kinds(**_kinds(**{param: value}))
    assert caught.value.__notes__ == [f"while processing '{param}'"]


def test_conversion_stops_at_the_first_failure(hooks):
    with pytest.raises(TypeError) as caught:
        hooks.probe_kinds(**_kinds(count="x", real=[1]))
    assert caught.value.__notes__ == ["while processing 'count'"]


def test_job_source_rule(hooks):
    assert hooks.probe_job("job.toml", None, "anything", None)[0] == ("path", pathlib.Path("job.toml"))
    assert hooks.probe_job(None, "name = 'x'", "TOML", None)[0] == ("text", "name = 'x'", "TOML")
    for path, text in [(None, None), ("job.toml", "x")]:
        with pytest.raises(ValueError, match="^a job is a path or a text, not both$"):
            hooks.probe_job(path, text, "toml", None)
    with pytest.raises(TypeError) as caught:
        hooks.probe_job("job.toml", None, None, None)
    assert str(caught.value) == "'None' is not an instance of 'str'"
    assert caught.value.__notes__ == ["while processing 'format'"]
    # A bad job source is reported before a bad timeout.
    with pytest.raises(ValueError, match="not both"):
        hooks.probe_job(None, None, "toml", -1)


@pytest.mark.parametrize("value, shown", [(0, "0"), (-1, "-1"), (-1.5, "-1.5"), (math.inf, "inf"), (math.nan, "NaN"), (-0.0, "-0")])
def test_bad_timeouts(hooks, value, shown):
    with pytest.raises(ValueError) as caught:
        hooks.probe_job("j.toml", None, "toml", value)
    assert str(caught.value) == f"timeout_s must be positive and finite, or None, not {shown}"


@pytest.mark.parametrize(
    "timeout, seconds, nanoseconds, has_deadline",
    [
        (None, None, None, False),
        (2.0, 2, 0, True),
        (1e-9, 0, 1, True),
        (5e-324, 0, 0, True),
        (0.4e-9, 0, 0, True),
        (1.5e-9, 0, 1, True),  # 1.5e-9 lies just below 1.5 ns in binary
        (1 / 1024, 0, 976562, True),  # exactly 976562.5 ns: the tie goes to even
        (3 / 1024, 0, 2929688, True),  # exactly 2929687.5 ns
        (0.9999999999, 1, 0, True),  # 999999999.9 ns carries into the seconds
        (2.0**63, 2**63, 0, False),
        (1.8e19, 18000000000000000000, 0, False),
        (1e300, 2**64 - 1, 999999999, False),
    ],
)
def test_timeouts_round_to_nanoseconds(hooks, timeout, seconds, nanoseconds, has_deadline):
    _, rounded, deadline = hooks.probe_job("j.toml", None, "toml", timeout)
    if timeout is None:
        assert rounded is None
    else:
        from fractions import Fraction

        exact = Fraction(timeout) * 10**9
        expected = round(exact) if timeout < 2**64 else None  # round() ties to even
        if expected is not None:
            assert rounded == divmod(expected, 10**9)
        assert rounded == (seconds, nanoseconds)
    assert deadline is has_deadline
