"""Shared fixtures of the Python test suites."""

import importlib
import os
import sys

import pytest


@pytest.fixture(scope="session")
def hooks():
    """The test-only extension module that drives the binding layer's error paths.

    scripts/test.sh builds it and names its folder in QUENLIGHT_TEST_HOOKS_DIR; a run without that
    variable (pytest started by hand) skips the tests that need it.
    """
    folder = os.environ.get("QUENLIGHT_TEST_HOOKS_DIR")
    if not folder:
        pytest.skip("QUENLIGHT_TEST_HOOKS_DIR is not set (scripts/test.sh sets it)")
    sys.path.insert(0, folder)
    try:
        return importlib.import_module("_quenlight_test_hooks")
    finally:
        sys.path.remove(folder)
