"""The module's definition: version, __all__, docstrings and the package re-exports."""

import importlib.metadata
import pathlib
import re
import subprocess
import sys
import tomllib

import quenlight
import quenlight._quenlight as core

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Every function of the module, in the order __all__ lists them.
FUNCTIONS = [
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


def source_version():
    """The version as the build reads it: pyproject.toml's regex applied to the file it names."""
    with open(ROOT / "pyproject.toml", "rb") as f:
        rule = tomllib.load(f)["tool"]["scikit-build"]["metadata"]["version"]
    match = re.search(rule["regex"], (ROOT / rule["input"]).read_text(encoding="utf-8"))
    assert match, rule
    return match["value"]


def test_version_doc_and_all():
    assert core.core_version == source_version()
    assert core.__doc__ == ""
    # Exactly these names and no others: a function dropped, added or moved fails.
    assert core.__all__ == ["core_version", *FUNCTIONS]
    assert sorted(name for name in dir(core) if not name.startswith("__")) == sorted(core.__all__)
    for name in FUNCTIONS:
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


def first_table_names(text, heading):
    """The name each row of the first table under `heading` gives first in backquotes, in order."""
    lines = text[re.search(f"^{re.escape(heading)}$", text, re.MULTILINE).end():].splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("|"))
    rows = []
    for line in lines[start + 2:]:  # past the header and its rule
        if not line.startswith("|"):
            break
        rows.append(re.search(r"`([A-Za-z_]\w*)", line.split("|")[1])[1])
    return rows


def test_every_name_of_all_has_its_readme_row_and_functions_section():
    # What a new function needs in the docs: its README row and its row atop functions.md, in the
    # order of __all__, and its own section there.
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    assert first_table_names(readme, "## Module functions") == quenlight.__all__
    functions = (ROOT / "docs" / "functions.md").read_text(encoding="utf-8")
    assert first_table_names(functions, "# Module functions") == quenlight.__all__
    sections = re.findall(r"^## (\S+)$", functions, re.MULTILINE)
    assert [name for name in quenlight.__all__ if name not in sections] == []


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
