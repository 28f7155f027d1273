"""The scripts of examples/ run as a user runs them, in a folder of their own, and print their key
numbers; a picture is drawn exactly when matplotlib is there to draw it."""

import importlib.util
import os
import pathlib
import re
import subprocess
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
HAS_MATPLOTLIB = importlib.util.find_spec("matplotlib") is not None
HAS_SKRF = importlib.util.find_spec("skrf") is not None

# (script, its arguments with {here} for the test's folder, patterns its output must hold).
CASES = [
    ("quickstart.py", [], [r"quenlight core \d+\.\d+\.\d+", r"outside the model's range"]),
    ("run_job.py", ["{examples}/ring.toml", "{here}"], [
        r"solver|scene: layers BOX, Si, 2 shapes", r"permittivity: top view",
        r"finished: stopped None"]),
    ("fdfd_coupler.py", ["{here}", "{here}/drawn.png"], [
        r"ports: 1 \(left, x = -3 um\); 2 \(left, x = -3 um\); 3 \(right, x = 3 um\)",
        r"^\s+1\.500\s+\d\.\d{4}\s+\d\.\d{4}", r"^\s+1\.600\s",
        # The sentence on the missing power holds only while reflection stays negligible.
        r"^reflected at most (\de-0[4-9]|0e\+00); the rest of what is missing is mode mismatch"]),
    ("fdtd_strip.py", ["{here}", "{here}/drawn.png"], [
        r"grid: 3D: 60 x 33 x 20 cells", r"power in the guide's mode",
        r"^\s+1\.550 um\s+0\.\d{3}",
        r"^reflected into the source's mode: at most (\de-0[4-9]|0e\+00); the rest"]),
    ("circuits.py", ["{here}", "{here}/drawn.png"], [
        r"MZI: \d+ dips at out1, free spectral range 11\.\d\d nm \(lambda\^2 / \(n_g dL\) = 11\.44 nm\)",
        r"ring resonances: 1\.5\d{3} um"]),
    ("touchstone_roundtrip.py", ["{here}", "{here}/drawn.png"], [
        r"wrote ring\.s4p: 201 points, 4 ports",
        r"read back by quenlight: ports \['o1', 'o2', 'o3', 'o4'\], identical values: True",
        r"the complex conjugate: True",
        # scikit-rf parses the shortest decimal forms back to the very same doubles.
        r"scikit-rf [\d.]+: 4 ports, 201 points, largest difference from the conjugate 0\.0e\+00"
        if HAS_SKRF else r"scikit-rf isn't installed"]),
    ("modes_sweep.py", ["{here}", "{here}/drawn.png"], [
        r"^\s+0\.350\s+\d\.\d{4} \(0\.\d\d\)", r"^\s+0\.650\s+\d\.\d{4} \(0\.\d\d\)\s+\d\.\d{4}"]),
]


@pytest.mark.thread_unsafe(reason="runs each script in a fresh interpreter; once is enough")
@pytest.mark.parametrize("script, arguments, patterns", CASES, ids=[c[0] for c in CASES])
def test_example_runs_and_prints_its_numbers(script, arguments, patterns, tmp_path):
    argv = [a.format(here=tmp_path, examples=EXAMPLES) for a in arguments]
    done = subprocess.run([sys.executable, str(EXAMPLES / script), *argv], cwd=tmp_path,
                          capture_output=True, text=True, timeout=300,
                          env={**os.environ, "MPLBACKEND": "Agg"})
    assert done.returncode == 0, done.stderr
    for pattern in patterns:
        assert re.search(pattern, done.stdout, re.M), f"{pattern!r} not in:\n{done.stdout}"
    pictures = re.findall(r"^picture: (.+)$", done.stdout, re.M)
    if script in ("quickstart.py", "run_job.py"):
        assert not pictures
    elif HAS_MATPLOTLIB:
        # The second argument names the picture (scripts/pictures.py draws docs/images this way).
        (picture,) = pictures
        assert picture == str(tmp_path / "drawn.png") and pathlib.Path(picture).stat().st_size > 0
    else:
        assert not pictures and "matplotlib isn't installed" in done.stdout


@pytest.mark.thread_unsafe(reason="runs each script in a fresh interpreter; once is enough")
def test_the_modes_example_and_its_drawing(tmp_path):
    text = (EXAMPLES / "strip_modes.toml").read_text().replace("step_nm = 20", "step_nm = 50")
    job = tmp_path / "strip_modes.toml"
    job.write_text(text)
    ran = subprocess.run([sys.executable, str(EXAMPLES / "run_job.py"), str(job), str(tmp_path)],
                         capture_output=True, text=True, timeout=300)
    assert ran.returncode == 0, ran.stderr
    # The three kinds of line that once printed empty now say what their events hold.
    assert re.search(r"^  solver: mode::vector, \d+ x \d+ cells of 50 nm, \d+ unknowns$",
                     ran.stdout, re.M)
    assert re.search(r"^  mode_field: mode 1 of 2, E[xyz] on \d+ x \d+ cells", ran.stdout, re.M)
    assert len(re.findall(r"^  solve_error: eigen-residual, mode [12] of 2 \d\.\de-\d+ at 1\.55$",
                          ran.stdout, re.M)) == 2
    (folder,) = [p for p in tmp_path.iterdir() if p.is_dir()]
    drawn = subprocess.run([sys.executable, str(EXAMPLES / "draw_modes.py"), str(folder)],
                           capture_output=True, text=True, timeout=120,
                           env={**os.environ, "MPLBACKEND": "Agg"})
    assert drawn.returncode == 0, drawn.stderr
    assert re.search(r"^mode 1 of 2: n_eff = 2\.\d{4}, TE fraction 0\.9", drawn.stdout, re.M)
    assert ("picture: " in drawn.stdout) == HAS_MATPLOTLIB


@pytest.mark.thread_unsafe(reason="runs the script in a fresh interpreter; once is enough")
def test_draw_modes_refuses_a_run_of_another_kind(tmp_path):
    import quenlight

    text = (EXAMPLES / "ring.toml").read_text()
    folder = quenlight.run_job(None, text, "toml", tmp_path, None)["dir"]
    drawn = subprocess.run([sys.executable, str(EXAMPLES / "draw_modes.py"), str(folder)],
                           capture_output=True, text=True, timeout=120,
                           env={**os.environ, "MPLBACKEND": "Agg"})
    assert drawn.returncode == 1
    assert drawn.stderr == f"{folder}: not a modes run but a structure run\n"
    assert drawn.stdout == "" and not (folder / "modes.png").exists()
