"""Core errors as exceptions of quenlight.errors, and internal failures."""

import sys

import pytest

import quenlight.errors as errors

# (variant index, class, message, keyword attributes), one row per variant of the error value.
CASES = [
    (
        0,
        errors.InvalidValue,
        "invalid wavelength: must be positive and finite, got -1 um",
        {"what": "wavelength", "reason": "must be positive and finite, got -1 um"},
    ),
    (
        1,
        errors.OutsideValidity,
        "sio2 is only valid from 0.21 to 3.71 um, not at 5 um",
        {"material": "sio2", "wavelength_um": 5.0, "shortest_um": 0.21, "longest_um": 3.71},
    ),
    (
        2,
        errors.IoError,
        "/no/such/job.toml: No such file or directory (os error 2)",
        {"path": "/no/such/job.toml", "reason": "No such file or directory (os error 2)"},
    ),
    (
        3,
        errors.ParseError,
        "can't read job.toml, line 3: expected a value",
        {"what": "job.toml, line 3", "reason": "expected a value"},
    ),
    (4, errors.NetlistError, "invalid netlist: wg1.o2 is neither connected nor exposed", {}),
    (5, errors.GpuError, "GPU: no device", {"reason": "no device"}),
    (6, errors.Error, "farm: no workers", {}),
    (
        7,
        errors.OutOfMemory,
        "out of memory for sparse LU: couldn't get 1.5 GB more for its factors",
        {"what": "sparse LU", "reason": "couldn't get 1.5 GB more for its factors"},
    ),
]


@pytest.mark.parametrize("index, cls, message, fields", CASES)
def test_every_variant_raises_its_class(hooks, index, cls, message, fields):
    with pytest.raises(cls) as caught:
        hooks.raise_error(index)
    assert type(caught.value) is cls
    assert str(caught.value) == message
    for name, value in fields.items():
        attribute = getattr(caught.value, name)
        assert attribute == value and type(attribute) is type(value)


class _Recorder:
    """A stand-in errors module whose classes record how they were called."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        def make(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return RuntimeWarning(*args)

        return make


# Tests that swap quenlight.errors (or the import path) in sys.modules: every thread sees the swap,
# so they cannot run in several threads at once.
swaps_the_errors_module = pytest.mark.thread_unsafe(
    reason="replaces quenlight.errors in sys.modules, which all threads share"
)


@swaps_the_errors_module
def test_classes_receive_message_and_fields_in_order(hooks, monkeypatch):
    recorder = _Recorder()
    monkeypatch.setitem(sys.modules, "quenlight.errors", recorder)
    with pytest.raises(RuntimeWarning):
        hooks.raise_error(1)
    name, args, kwargs = recorder.calls[0]
    assert name == "OutsideValidity"
    assert args == ("sio2 is only valid from 0.21 to 3.71 um, not at 5 um",)
    assert list(kwargs) == ["material", "wavelength_um", "shortest_um", "longest_um"]


@swaps_the_errors_module
def test_missing_errors_module_gives_runtime_error(hooks, monkeypatch):
    monkeypatch.setitem(sys.modules, "quenlight.errors", None)
    with pytest.raises(RuntimeError) as caught:
        hooks.raise_error(0)
    assert str(caught.value).startswith(
        "invalid wavelength: must be positive and finite, got -1 um (and quenlight.errors failed: "
    )
    assert str(caught.value).endswith(")")

    monkeypatch.delitem(sys.modules, "quenlight.errors")
    monkeypatch.delitem(sys.modules, "quenlight")
    monkeypatch.setattr(sys, "path", [p for p in sys.path if "site-packages" not in p])
    monkeypatch.setattr(sys, "meta_path", [f for f in sys.meta_path if "Editable" not in repr(f)])
    with pytest.raises(RuntimeError) as caught:
        hooks.raise_error(5)
    assert str(caught.value) == (
        "GPU: no device (and quenlight.errors failed: ModuleNotFoundError: "
        "No module named 'quenlight')"
    )


@pytest.mark.parametrize(
    "replacement, expected",
    [
        # A class that refuses the keyword arguments.
        (type("M", (), {"InvalidValue": staticmethod(lambda message: ValueError(message))}), "TypeError: "),
        # A module without the class.
        (type("M", (), {}), "AttributeError: "),
    ],
)
@swaps_the_errors_module
def test_unusable_classes_give_runtime_error(hooks, monkeypatch, replacement, expected):
    monkeypatch.setitem(sys.modules, "quenlight.errors", replacement)
    with pytest.raises(RuntimeError) as caught:
        hooks.raise_error(0)
    assert f"(and quenlight.errors failed: {expected}" in str(caught.value)


@swaps_the_errors_module
def test_class_returning_a_non_exception(hooks, monkeypatch):
    fake = type("M", (), {"InvalidValue": staticmethod(lambda message, **kw: 42)})
    monkeypatch.setitem(sys.modules, "quenlight.errors", fake)
    with pytest.raises(TypeError, match="^exceptions must derive from BaseException$"):
        hooks.raise_error(0)


@pytest.mark.parametrize("entry", ["fail_invariant", "fail_detached"])
def test_invariant_failure_is_a_base_exception(hooks, entry):
    with pytest.raises(BaseException) as caught:
        getattr(hooks, entry)("the table holds one row per variant")
    cls = type(caught.value)
    assert cls.__name__ == "InternalFailure"
    assert cls.__bases__ == (BaseException,)
    assert str(caught.value) == "the table holds one row per variant"
    # The interpreter and the layer stay usable afterwards.
    with pytest.raises(errors.GpuError):
        hooks.raise_error(5)


def test_exceptions_pickle_with_their_fields():
    import pickle

    original = errors.OutsideValidity(
        "m", material="sio2", wavelength_um=5.0, shortest_um=0.21, longest_um=3.71
    )
    copy = pickle.loads(pickle.dumps(original))
    assert type(copy) is errors.OutsideValidity
    assert (str(copy), copy.wavelength_um) == ("m", 5.0)
    assert isinstance(errors.IoError("x", path="p", reason="r"), OSError)
