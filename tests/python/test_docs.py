"""The reference in docs/ and the README's quick start run as written: each page's Python blocks in
order in a fresh interpreter, their printed text against the `output` block that follows them;
every job file checked and run; every netlist evaluated; every script a shell block names
present."""

import json
import os
import pathlib
import re
import subprocess
import sys
import tomllib

import numpy as np
import pytest

import quenlight

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"
PAGES = sorted(DOCS.glob("*.md"))
FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```[ \t]*$", re.M | re.S)

# Runs the blocks it is given (a JSON list of [line, source, fresh]) in order, each in the namespace
# of the one before unless `fresh` starts a new one, and prints a JSON list of what each printed; a
# block that raises ends the run with its line and traceback.
RUNNER = r"""
import contextlib, io, json, sys, traceback
blocks = json.load(sys.stdin)
printed = []
for line, source, fresh in blocks:
    if fresh:
        namespace = {"__name__": "__main__"}
    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            exec(compile(source, f"block at line {line}", "exec"), namespace)
    except BaseException:
        sys.stderr.write(f"the block at line {line} raised:\n{traceback.format_exc()}")
        sys.exit(1)
    printed.append(out.getvalue())
sys.__stdout__.write(json.dumps(printed))
"""


def fenced_blocks(page):
    """(info words, text, line) of each fenced block of a page, in order."""
    source = page.read_text()
    return [(match.group(1).split(), match.group(2), source.count("\n", 0, match.start()) + 1)
            for match in FENCE.finditer(source)]


def language(block):
    return block[0][0] if block[0] else ""


def blocks_of(language_word):
    found = []
    for page in PAGES:
        for block in fenced_blocks(page):
            if language(block) == language_word:
                found.append(pytest.param(block, id=f"{page.name}:{block[2]}"))
    return found


def test_the_pages_hold_code():
    assert [p.name for p in PAGES] == sorted(
        ["README.md", "install.md", "functions.md", "jobs.md", "netlists.md", "runs.md",
         "touchstone.md", "stopping.md", "errors.md", "examples.md", "method.md", "recipes.md",
         "contributing.md"])
    # Every fence is closed: an odd number of fence lines would shift every block after it.
    for page in PAGES:
        fences = [line for line in page.read_text().splitlines() if line.startswith("```")]
        assert len(fences) % 2 == 0, page.name


@pytest.mark.thread_unsafe(reason="runs a fresh interpreter per page; once is enough")
@pytest.mark.parametrize("page", [p for p in PAGES + [ROOT / "README.md"] if any(
    language(b) == "python" for b in fenced_blocks(p))], ids=lambda p: str(p.relative_to(ROOT)))
def test_python_blocks_print_their_output(page, tmp_path):
    blocks = fenced_blocks(page)
    python = [(line, text) for (info, text, line) in blocks if info[:1] == ["python"]]
    # A recipe is copied alone: each section of recipes.md starts from an empty namespace.
    sections = [0]
    if page.name == "recipes.md":
        sections = [number for number, text in enumerate(page.read_text().splitlines(), 1)
                    if text.startswith("## ")]
    starts = {min(line for line, _ in python if line > start) for start in sections
              if any(line > start for line, _ in python)}
    runs = [(line, text, line in starts) for line, text in python]
    result = subprocess.run(
        [sys.executable, "-c", RUNNER], input=json.dumps(runs), capture_output=True, text=True,
        cwd=tmp_path, timeout=120, env={**os.environ, "MPLBACKEND": "Agg"})
    assert result.returncode == 0, result.stderr
    printed = dict(zip((line for line, _ in python), json.loads(result.stdout)))
    checked = 0
    for before, after in zip(blocks, blocks[1:]):
        if language(after) != "output":
            continue
        assert language(before) == "python", f"the output block at line {after[2]} follows no code"
        assert printed[before[2]].rstrip() == after[1].rstrip(), f"block at line {before[2]}"
        checked += 1
    assert checked >= 1


def job_format(block):
    return {"toml": "toml", "json": "json", "yaml": "yaml"}[language(block)]


def job_blocks():
    """The job files of the pages: TOML blocks not marked `fragment`, JSON blocks with a task,
    and every YAML block."""
    found = []
    for page in PAGES:
        for block in fenced_blocks(page):
            words, text, line = block
            if not words or words[0] not in ("toml", "json", "yaml") or "fragment" in words:
                continue
            if words[0] == "toml" and "task" not in tomllib.loads(text):
                continue
            if words[0] == "json" and "task" not in json.loads(text):
                continue
            found.append(pytest.param(block, id=f"{page.name}:{line}"))
    return found


@pytest.mark.parametrize("block", job_blocks())
def test_job_blocks_check_and_run(block, tmp_path):
    text = block[1]
    fmt = job_format(block)
    assert quenlight.check_job(None, text, fmt) is None
    ran = quenlight.run_job(None, text, fmt, tmp_path, 60.0)
    events = [json.loads(line) for line in ran["events"]]
    assert ran["stopped"] is None
    assert events[0]["type"] == "started" and events[-1]["type"] == "finished"


@pytest.mark.parametrize("block", blocks_of("toml"))
def test_toml_fragments_are_toml(block):
    assert isinstance(tomllib.loads(block[1]), dict)


@pytest.mark.parametrize("block", blocks_of("json"))
def test_json_blocks_are_json_and_netlists_evaluate(block, tmp_path):
    value = json.loads(block[1])
    if isinstance(value, dict) and "instances" in value:
        result = quenlight.circuit_spectrum(block[1], np.array([1.55]))
        assert result["s"].shape == (1, len(value["ports"]), len(value["ports"]))


def test_the_side_by_side_formats_hold_one_job(tmp_path):
    # jobs.md writes one job in TOML, JSON and YAML: the three run to the same events.
    blocks = [b for b in fenced_blocks(DOCS / "jobs.md") if "side-by-side" in b[0]]
    assert sorted(language(b) for b in blocks) == ["json", "toml", "yaml"]
    runs = []
    for block in blocks:
        ran = quenlight.run_job(None, block[1], job_format(block), tmp_path, 60.0)
        # `started` and `finished` aside (the latter holds a time), nothing depends on the format.
        runs.append([json.loads(e) for e in ran["events"]][1:-1])
    assert runs[0] == runs[1] == runs[2]


def test_shell_blocks_name_scripts_that_exist():
    for page in PAGES:
        for words, text, line in fenced_blocks(page):
            if words[:1] != ["sh"]:
                continue
            for command in text.splitlines():
                program = command.split("#")[0].split()
                if program and program[0].startswith("./"):
                    path = ROOT / program[0]
                    assert path.is_file() and os.access(path, os.X_OK), f"{page.name}:{line}"


def table_names(page, section):
    """The names in backticks that open the table rows of one section of a page."""
    text = (DOCS / page).read_text().split(f"\n## {section}\n")[1].split("\n## ")[0]
    return set(re.findall(r"^\| `([^`]+)` \|", text, re.M))


def test_every_component_kind_has_its_row():
    # The netlist reader names every kind it knows when it meets one it doesn't.
    with pytest.raises(quenlight.errors.InvalidValue) as caught:
        quenlight.circuit_spectrum('{"instances": {"a": {"kind": "?"}}, "ports": {}}',
                                   np.array([1.55]))
    kinds = set(caught.value.reason.split("the kinds are ")[1].split(", "))
    assert len(kinds) == 11 and kinds == table_names("netlists.md", "Component kinds")


def test_every_event_type_written_has_its_row():
    # runs.md's table against the types its own runs print, one line each, in its output block.
    blocks = fenced_blocks(DOCS / "runs.md")
    printed = next(b for b in blocks if language(b) == "output")[1]
    written = {line.split(":")[0] for line in printed.splitlines()}
    assert len(written) == 21 and written == table_names("runs.md", "Events")


def test_each_task_kind_has_a_job_that_runs():
    kinds = {tomllib.loads(b.values[0][1])["task"]["kind"] for b in job_blocks()
             if language(b.values[0]) == "toml"}
    assert kinds == {"structure", "modes", "fdfd", "fdtd"}
