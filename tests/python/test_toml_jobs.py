"""TOML job files read by the core agree with Python's own TOML reader, tomllib.

Every fixture accept_*.toml must be read by both to the same values; every refuse_*.toml must be
refused by both as malformed TOML.
"""

import math
import pathlib
import tomllib

import pytest

from quenlight import errors

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data" / "jobs" / "toml"
ACCEPTED = sorted(FIXTURES.glob("accept_*.toml"))
REFUSED = sorted(FIXTURES.glob("refuse_*.toml"))


def read_text(path):
    # Decoded from the bytes, so carriage returns reach both readers.
    return path.read_bytes().decode("utf-8")


def normalised(value):
    """The core's task values in tomllib's terms: a date-time is read back from its TOML text."""
    if isinstance(value, tuple) and value[0] == "datetime":
        return tomllib.loads(f"v = {value[1]}")["v"]
    if isinstance(value, list):
        return [normalised(item) for item in value]
    if isinstance(value, dict):
        return {key: normalised(item) for key, item in value.items()}
    return value


def assert_same(ours, theirs, where="task"):
    assert type(ours) is type(theirs), f"{where}: {ours!r} against {theirs!r}"
    if isinstance(theirs, dict):
        assert sorted(ours) == sorted(theirs), where
        for key in theirs:
            assert_same(ours[key], theirs[key], f"{where}.{key}")
    elif isinstance(theirs, list):
        assert len(ours) == len(theirs), where
        for index, (a, b) in enumerate(zip(ours, theirs)):
            assert_same(a, b, f"{where}[{index}]")
    elif isinstance(theirs, float) and math.isnan(theirs):
        assert math.isnan(ours), where
    elif isinstance(theirs, float):
        assert ours == theirs and math.copysign(1, ours) == math.copysign(1, theirs), where
    else:
        assert ours == theirs, where


def test_fixtures_exist():
    assert len(ACCEPTED) >= 5 and len(REFUSED) >= 10


@pytest.mark.parametrize("path", ACCEPTED, ids=lambda p: p.stem)
def test_accepted_fixtures_read_as_tomllib_reads_them(hooks, path):
    text = read_text(path)
    theirs = tomllib.loads(text)
    ours = hooks.read_toml_job(text)
    assert ours["name"] == theirs["name"]
    timeout = theirs.get("timeout_minutes")
    assert ours["timeout_minutes"] == (None if timeout is None else float(timeout))
    assert ours["solver"] == theirs.get("solver")
    assert_same(normalised(ours["task"]), theirs.get("task", {}))


@pytest.mark.parametrize("path", REFUSED, ids=lambda p: p.stem)
def test_refused_fixtures_are_refused_by_both(hooks, path):
    text = read_text(path)
    with pytest.raises(tomllib.TOMLDecodeError):
        tomllib.loads(text)
    with pytest.raises(errors.ParseError) as caught:
        hooks.read_toml_job(text)
    assert str(caught.value).startswith("can't read job: TOML parse error at line ")
