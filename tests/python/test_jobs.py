"""check_job and run_job: a job in, a run folder with its events out; stops by timeout and Ctrl+C."""

import json
import pathlib
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import quenlight
from quenlight import errors

STRUCTURE = """name = "demo"
[task]
kind = "structure"
stack = "soi_220"
wavelength_um = 1.55
layer = "Si"
x_um = [-1, 1]
y_um = [-1, 1]
step_nm = 50

[[task.rect]]
layer = "Si"
center_um = [0, 0]
size_um = [1, 0.5]
"""

STRUCTURE_JSON = json.dumps({
    "name": "demo",
    "task": {
        "kind": "structure", "stack": "soi_220", "wavelength_um": 1.55, "layer": "Si",
        "x_um": [-1, 1], "y_um": [-1, 1], "step_nm": 50,
        "rect": [{"layer": "Si", "center_um": [0, 0], "size_um": [1, 0.5]}],
    },
})

STRUCTURE_YAML = """name: demo
task:
  kind: structure
  stack: soi_220
  wavelength_um: 1.55
  layer: Si
  x_um: [-1, 1]
  y_um: [-1, 1]
  step_nm: 50
  rect:
    - layer: Si
      center_um: [0, 0]
      size_um: [1, 0.5]
"""


def types(events):
    return [json.loads(text)["type"] for text in events]


def test_run_job_returns_folder_events_and_stopped(tmp_path):
    began = time.monotonic()
    result = quenlight.run_job(None, STRUCTURE, "toml", tmp_path, None)
    wall_s = time.monotonic() - began
    assert list(result) == ["dir", "events", "stopped"]
    assert isinstance(result["dir"], pathlib.Path)
    assert result["dir"].parent == tmp_path and result["dir"].is_dir()
    assert sorted(p.name for p in result["dir"].iterdir()) == ["events.jsonl", "job.toml", "meta.json"]
    assert result["stopped"] is None
    assert types(result["events"]) == ["started", "scene", "permittivity", "permittivity", "finished"]
    # Compact texts with the members of each object in name order.
    assert result["events"][0] == '{"job":"demo","kind":"structure","type":"started"}'
    for text in result["events"]:
        assert list(json.loads(text)) == sorted(json.loads(text))
    top = json.loads(result["events"][2])
    silicon = max(top["raster"]["values"])
    assert sum(value == silicon for value in top["raster"]["values"]) == 200
    finished = json.loads(result["events"][-1])
    # Counted from the run's start, after its folder was made: within the call's wall time.
    assert 0 < finished["seconds"] < wall_s


def test_check_job_accepts_and_refuses(tmp_path):
    assert quenlight.check_job(None, STRUCTURE, "toml") is None
    job = tmp_path / "demo.yml"
    job.write_text(STRUCTURE_YAML)
    assert quenlight.check_job(job, None, "ignored with a path") is None
    with pytest.raises(errors.ParseError) as raised:
        quenlight.check_job(None, STRUCTURE.replace('"structure"', '"Structure"'), "toml")
    assert raised.value.what == "task"
    assert raised.value.reason == 'unknown kind "Structure"'
    with pytest.raises(errors.InvalidValue, match='not "xml"'):
        quenlight.check_job(None, STRUCTURE, "xml")
    assert list(tmp_path.iterdir()) == [job]


DEEP_KEY = 'name = "x"\n[task]\n' + ".".join(["a"] * 30000) + " = 1\n"
DEEP_HEADER = 'name = "x"\n[task.' + ".".join(["a"] * 30000) + "]\n"


@pytest.mark.parametrize("text, place", [
    (DEEP_KEY, "TOML parse error at line 3, column 255\n"),
    (DEEP_HEADER, "TOML parse error at line 2, column 261\n"),
])
def test_deep_toml_keys_and_headers_are_refused_in_every_entry_and_thread(text, place, tmp_path):
    # Each once crashed the process: the TOML library recursed once per part of the key.
    calls = [
        lambda: quenlight.check_job(None, text, "toml"),
        lambda: quenlight.run_job(None, text, "toml", str(tmp_path / "runs"), None),
        lambda: quenlight.fdfd_s_parameters(None, text, "toml", np.array([1.55])),
    ]
    caught = []

    def call_all():
        for call in calls:
            with pytest.raises(errors.ParseError) as raised:
                call()
            caught.append(raised.value)

    call_all()
    worker = threading.Thread(target=call_all)
    worker.start()
    worker.join()
    assert len(caught) == 2 * len(calls)
    for error in caught:
        assert error.what == "job"
        assert error.reason.startswith(place)
        assert error.reason.endswith("\nkeys, tables and arrays nest more than 128 levels deep\n")
        assert len(error.reason) < 400
    assert not (tmp_path / "runs").exists()


@pytest.mark.parametrize("function, extra", [
    (quenlight.check_job, ()),
    (quenlight.run_job, ("runs", None)),
])
def test_job_source_is_a_path_or_a_text(function, extra, tmp_path):
    job = tmp_path / "demo.toml"
    job.write_text(STRUCTURE)
    for path, text in [(job, STRUCTURE), (None, None)]:
        with pytest.raises(ValueError, match="^a job is a path or a text, not both$"):
            function(path, text, "toml", *extra)
    assert not (tmp_path / "runs").exists()


def test_the_same_job_in_each_format_gives_the_same_events(tmp_path):
    runs = [
        quenlight.run_job(None, text, word, tmp_path, None)["events"]
        for text, word in [(STRUCTURE, "toml"), (STRUCTURE_JSON, "JSON"), (STRUCTURE_YAML, "yml")]
    ]
    for events in runs:
        finished = json.loads(events[-1])
        assert finished["type"] == "finished" and finished["stopped"] is None
    # Seconds aside, the logs are equal.
    assert runs[0][:-1] == runs[1][:-1] == runs[2][:-1]


def test_failed_run_raises_and_leaves_its_folder(tmp_path):
    with pytest.raises(errors.ParseError, match="missing field `stack`"):
        quenlight.run_job(None, 'name = "j"\n[task]\nkind = "fdtd"\n', "toml", tmp_path, None)
    (folder,) = tmp_path.iterdir()
    lines = (folder / "events.jsonl").read_text().splitlines()
    assert [json.loads(line)["type"] for line in lines] == ["started"]


def test_a_timeout_before_the_top_view_is_taken_once_it_is_written(tmp_path):
    # The deadline has passed before the run begins: the top view is drawn and written all the
    # same, and the run stops before the side view.
    result = quenlight.run_job(None, STRUCTURE, "toml", tmp_path, 1e-9)
    assert result["stopped"] == "timeout"
    assert types(result["events"]) == ["started", "scene", "permittivity", "finished"]
    whole = quenlight.run_job(None, STRUCTURE, "toml", tmp_path, None)
    assert result["events"][2] == whole["events"][2]
    assert json.loads(result["events"][-1])["stopped"] == "timeout"


def test_job_timeout_minutes_that_overflow_mean_no_deadline(tmp_path):
    text = STRUCTURE.replace('name = "demo"', 'name = "demo"\ntimeout_minutes = 1e300')
    result = quenlight.run_job(None, text, "toml", tmp_path, None)
    assert result["stopped"] is None


@pytest.mark.thread_unsafe(
    reason="signals reach Python in the main thread only, and only it may set a handler"
)
def test_ctrl_c_stops_the_run_and_leaves_a_complete_log(tmp_path, hooks, sigint_raises):
    # Ctrl+C is pressed from the run's worker before the job begins (a test hook; the waiting
    # and the run are run_job's own). The run looks at the stop once the top view is written:
    # the view is finished, and the run ends before the side view.
    with pytest.raises(KeyboardInterrupt):
        hooks.run_job_interrupted(None, STRUCTURE, "toml", tmp_path, None)
    (folder,) = tmp_path.iterdir()
    items = [json.loads(line) for line in (folder / "events.jsonl").read_text().splitlines()]
    assert [e["type"] for e in items] == ["started", "scene", "permittivity", "finished"]
    assert items[2]["view"] == "top view of layer Si"
    assert items[-1]["stopped"] == "requested"


# A dipole in a small 2-D box of walls for a time that takes billions of steps: only a stop ends it.
ENDLESS = """name = "endless"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [0, 2]
y_um = [0, 1.5]
step_nm = 50
polarization = "tm"
[task.boundaries]
x = "wall"
y = "wall"
[task.stop]
until = "time"
time_um = 1e9
[[task.source]]
type = "dipole"
position_um = [0.7, 0.6]
component = "Ez"
[[task.monitor]]
type = "flux"
normal = "x"
at_um = 1.5
"""

# Runs ENDLESS in a process started without stdout and stderr. Once the log has its first event
# (the run is under way and only a stop ends it), a thread notes what descriptors 0-2 are and
# writes a line to 1 and 2, as a library's message to stderr would be, then presses Ctrl+C. The
# report: those descriptors, the log's lines that are not JSON, and any failure of the script.
WITHOUT_STDERR = r"""
import json, os, pathlib, signal, sys, threading, time, traceback
runs, job, report = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
found = {}
try:
    import quenlight
    signal.signal(signal.SIGINT, signal.default_int_handler)
    done = threading.Event()

    def look_then_stop():
        while not done.is_set():
            logs = list(runs.glob("*/events.jsonl"))
            if logs and '"started"' in logs[0].read_text():
                break
            time.sleep(0.005)
        else:
            return
        found["standard"] = {
            fd: os.readlink(f"/proc/self/fd/{fd}")
            for fd in (0, 1, 2) if os.path.lexists(f"/proc/self/fd/{fd}")}
        for fd in (1, 2):
            try:
                os.write(fd, b"Can't expand MemType 1: jcol 7\n")
            except OSError:
                pass
        signal.raise_signal(signal.SIGINT)

    watcher = threading.Thread(target=look_then_stop)
    watcher.start()
    try:
        quenlight.run_job(None, job, "toml", runs, 120)
    except KeyboardInterrupt:
        found["interrupted"] = True
    finally:
        done.set()
        watcher.join()
    (log,) = runs.glob("*/events.jsonl")
    found["log"] = str(log.resolve())
    found["not_json"] = []
    for line in log.read_text().splitlines():
        try:
            json.loads(line)
        except ValueError:
            found["not_json"].append(line)
except BaseException:
    found["failure"] = traceback.format_exc()
pathlib.Path(report).write_text(json.dumps(found))
"""


def test_a_process_without_stderr_keeps_its_log_off_descriptors_0_to_2(tmp_path):
    # A service or `2>&-` starts Python with stderr closed; the log must not take its place, or a
    # library's message to stderr becomes a line of the log.
    runs, report = tmp_path / "runs", tmp_path / "report.json"
    subprocess.run(["sh", "-c", 'exec "$0" -c "$1" "$2" "$3" "$4" 1>&- 2>&-', sys.executable,
                    WITHOUT_STDERR, runs, ENDLESS, report], stdin=subprocess.DEVNULL, check=True,
                   timeout=300)
    found = json.loads(report.read_text())
    assert "failure" not in found, found["failure"]
    assert found["interrupted"]
    assert found["log"] not in found["standard"].values(), found["standard"]
    assert found["not_json"] == []


EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def test_modes_job_by_count_and_by_threshold(tmp_path):
    """The example's strip, by mode count and by threshold: the same guided modes either way."""
    text = (EXAMPLES / "strip_modes.toml").read_text().replace("step_nm = 20", "step_nm = 40")
    assert quenlight.check_job(None, text, "toml") is None
    by_count = quenlight.run_job(None, text, "toml", tmp_path, None)
    threshold = text.replace("modes = 2", "modes_above = 1.6")
    assert quenlight.check_job(None, threshold, "toml") is None
    by_threshold = quenlight.run_job(None, threshold, "toml", tmp_path, None)

    def modes(run):
        return [json.loads(e) for e in run["events"] if json.loads(e)["type"] == "mode"]

    assert types(by_count["events"]) == [
        "started", "scene", "permittivity", "solver", "mode", "mode_field", "mode", "mode_field",
        "solve_error", "solve_error", "finished"]
    counted, found = modes(by_count), modes(by_threshold)
    # A 0.5 x 0.22 um silicon strip: a TE-like mode near 2.4 and a TM-like mode, both above 1.6.
    assert 2.38 < counted[0]["effective_index"][0] < 2.48 and counted[0]["te_fraction"] > 0.9
    assert counted[1]["te_fraction"] < 0.1
    assert [m["label"] for m in found] == ["mode 1 of 2", "mode 2 of 2"]
    for a, b in zip(counted, found):
        # Both eigen-solves converge to a relative residual of 1e-9 or better.
        assert a["effective_index"][0] == pytest.approx(b["effective_index"][0], rel=1e-7)
    solver = json.loads(by_threshold["events"][3])
    assert dict(solver["details"])["modes asked for"] == "every one with n_eff above 1.6"
    assert by_threshold["stopped"] is None
