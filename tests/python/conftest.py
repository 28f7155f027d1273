"""Shared fixtures of the Python test suites."""

import importlib
import json
import os
import signal
import sys
import threading
import time

import pytest


def peer_missing(reason, module_level=False):
    """Skips the calling test for lack of a peer that the test command installs, or fails it when
    QUENLIGHT_REQUIRE_PEERS is 1 (CI sets it): there a missing peer is a broken install, and a
    skip would hide that the comparison never ran."""
    if os.environ.get("QUENLIGHT_REQUIRE_PEERS") == "1":
        pytest.fail(f"{reason}, and QUENLIGHT_REQUIRE_PEERS=1 requires it", pytrace=False)
    pytest.skip(reason, allow_module_level=module_level)


@pytest.fixture(scope="session")
def hooks():
    """The test-only extension module that drives the binding layer's error paths.

    scripts/test.sh builds it and names its folder in QUENLIGHT_TEST_HOOKS_DIR; a run without that
    variable (pytest started by hand) skips the tests that need it.
    """
    folder = os.environ.get("QUENLIGHT_TEST_HOOKS_DIR")
    if not folder:
        peer_missing("QUENLIGHT_TEST_HOOKS_DIR is not set (scripts/test.sh sets it)")
    sys.path.insert(0, folder)
    try:
        return importlib.import_module("_quenlight_test_hooks")
    finally:
        sys.path.remove(folder)


@pytest.fixture
def sigint_raises():
    """Python's own SIGINT handler, which raises KeyboardInterrupt, for the test's duration; the
    handler in place before is restored after.

    A POSIX shell starts a background job with SIGINT ignored, and Python then installs no handler
    of its own: without this, a Ctrl+C test started that way sees no KeyboardInterrupt. Handlers
    can be set in the main thread only: a test run from another thread is skipped.
    """
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signal handlers run only in the main thread")
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        # None: the handler was set outside Python and cannot be put back from here.
        if previous is not None:
            signal.signal(signal.SIGINT, previous)


@pytest.fixture
def interrupted_run(sigint_raises):
    """Runs a job through run_job and presses Ctrl+C once its event log passes `ready` (a test of
    the log's text), expecting KeyboardInterrupt; returns the log's events. The job should be one
    that only a stop ends; one that Ctrl+C misses ends at a timeout of two minutes, and the test
    fails.

    Signal handlers run in the main thread only: a test run from another thread is skipped.
    """

    def run(text, runs_dir, ready):
        import quenlight

        done = threading.Event()

        def interrupt_when_ready():
            deadline = time.monotonic() + 60
            while not done.is_set() and time.monotonic() < deadline:
                logs = list(runs_dir.glob("*/events.jsonl"))
                if logs and ready(logs[0].read_text()):
                    signal.raise_signal(signal.SIGINT)
                    return
                time.sleep(0.005)

        watcher = threading.Thread(target=interrupt_when_ready)
        watcher.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                quenlight.run_job(None, text, "toml", runs_dir, 120)
        finally:
            done.set()
            watcher.join()
        (folder,) = runs_dir.iterdir()
        return [json.loads(line) for line in (folder / "events.jsonl").read_text().splitlines()]

    return run
