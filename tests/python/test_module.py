"""The module's definition: version, __all__, docstrings and the package re-exports."""

import importlib.metadata
import subprocess
import sys

import quenlight
import quenlight._quenlight as core

# Every function in the order __all__ lists it once it is present.
FUNCTION_ORDER = [
    "materials",
    "refractive_index",
    "group_index",
    "slab_modes",
    "vector_modes",
    "check_job",
    "run_job",
    "fdfd_s_parameters",
    "circuit_spectrum",
    "read_touchstone",
    "write_touchstone",
    "_conformance",
]


def test_version_doc_and_all():
    assert core.core_version == "0.5.3"
    assert core.__doc__ == ""
    assert core.__all__[0] == "core_version"
    present = core.__all__[1:]
    assert present == [name for name in FUNCTION_ORDER if name in present]
    for name in present:
        function = getattr(core, name)
        assert function.__self__ is core
        assert function.__module__ == core.__name__


# The docstrings that span two lines keep their line break.
TWO_LINE_DOCS = {
    "run_job": "Runs a job into a folder under `runs_dir`: a dict of its folder, its events (JSON "
    "text,\none each) and why it stopped early, if it did.",
    "_conformance": "The façade's conformance cases ([`facade::conformance`]), computed here: "
    "dicts of the case's\nname, function, arguments and result (JSON text each) and the members "
    "to ignore.",
}


def test_two_line_docstrings():
    for name, doc in TWO_LINE_DOCS.items():
        assert getattr(core, name).__doc__ == doc


def test_package_metadata_carries_the_core_version():
    # Both come from the one version line of the build.
    assert importlib.metadata.version("quenlight") == core.core_version


def test_package_reexports_the_module():
    assert quenlight.__all__ == core.__all__
    for name in core.__all__:
        assert getattr(quenlight, name) is getattr(core, name)


def test_module_refuses_sub_interpreters():
    # Runs in a child process: a sub-interpreter must fail to import the module, not share its
    # process-wide objects.
    code = r"""
import _testcapi, sys
ok = _testcapi.run_in_subinterp("import quenlight._quenlight")
print(ok)
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "-1"
    assert "only in the main interpreter" in result.stderr
