"""Jobs and calls too large for any sensible run, or for the memory this process can get: each is
refused before anything large is allocated, with a quenlight.errors exception."""

import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import quenlight
from quenlight.errors import InvalidValue, ParseError

FDFD = """name = "guide"
[task]
kind = "fdfd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [-3, 3]
y_um = [-2, 2]
step_nm = 50
polarization = "te"
rect = [{layer = "Si", center_um = [0, 0], size_um = [6, 0.5]}]
port = [{x_um = -1.5, side = "left"}, {x_um = 1.5, side = "right"}]
"""

MODES = """name = "strip"
[task]
kind = "modes"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [-1, 1]
step_nm = 40
rect = [{layer = "Si", center_um = [0, 0], size_um = [0.5, 4]}]
"""

STRUCTURE = """name = "map"
[task]
kind = "structure"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [-1, 1]
y_um = [-1, 1]
step_nm = 50
rect = [{layer = "Si", center_um = [0, 0], size_um = [1, 0.5]}]
"""

HUGE = 9223372036854775807


@pytest.mark.parametrize("job, sweep", [
    (FDFD, 'parameter = "wavelength"\nfrom = 1.5\nto = 1.6\n'),
    (MODES, 'parameter = "wavelength"\nfrom = 1.5\nto = 1.6\n'),
    (MODES, 'parameter = "width"\nfrom = 0.4\nto = 0.6\n'),
    (MODES + '[task.parameters]\ng = "1 um"\n', 'parameter = "g"\nfrom = 0.5\nto = 1\n'),
])
def test_sweep_points_are_bounded(job, sweep, tmp_path):
    # Before the bound the fdfd run raised InternalFailure('vector::reserve') and the modes run
    # went on until its timeout.
    for points in (HUGE, 1001):
        text = f"{job}\n[task.sweep]\n{sweep}points = {points}\n"
        for call in (lambda: quenlight.check_job(None, text, "toml"),
                     lambda: quenlight.run_job(None, text, "toml", tmp_path, 60)):
            with pytest.raises(ParseError) as caught:
                call()
            assert caught.value.what == "task"
            assert caught.value.reason == f"a sweep's points must be at most 1000, got {points}"


@pytest.mark.parametrize("expression", ["1e999 um", "1e999 um - 1e999 um"])
def test_a_parameter_beyond_range_is_judged_where_it_is_used(expression):
    # Only an overflow of finite values is refused while parameters are evaluated; a parameter
    # that nothing uses is no fault, and a rectangle made of it is refused by its own check.
    text = STRUCTURE.replace("[task]\n", f'[task]\nparameters = {{ g = "{expression}" }}\n')
    quenlight.check_job(None, text, "toml")
    used = text.replace("center_um = [0, 0]", 'center = ["g", "0 um"]')
    with pytest.raises(InvalidValue) as caught:
        quenlight.check_job(None, used, "toml")
    assert (caught.value.what, caught.value.reason) == (
        "rectangle", "needs a finite centre and a positive size, got 1 um x 0.5 um")
    with pytest.raises(ParseError) as overflow:
        quenlight.check_job(None, text.replace(expression, "1e200 um * 1e200"), "toml")
    assert overflow.value.reason == "[task.parameters] g: column 10: overflows"


ZEROS = ["zero"] * 4


def strip(cells):
    nodes = np.linspace(-1.0, 1.0, cells + 1)
    centres = (nodes[1:] + nodes[:-1]) / 2
    inside = (np.abs(centres)[None, :] < 0.25) & (np.abs(centres)[:, None] < 0.11)
    return nodes, nodes.copy(), np.where(inside, 12.08, 2.085).astype(np.complex128)


def test_vector_modes_refuses_a_shift_that_overflows():
    # (k0 n)² overflows: the search returned a mode of index inf+nanj with zero fields.
    x, y, eps = strip(10)
    with pytest.raises(InvalidValue) as caught:
        quenlight.vector_modes(x, y, eps, 1.55, 1, 1e308, ZEROS, [0.0] * 4, 0.0, None)
    assert caught.value.what == "mode search"
    assert caught.value.reason.startswith(
        "the effective index to look near must give a finite (k0 n)^2, got 1000000000")
    assert caught.value.reason.endswith(" at 1.55 um")


def test_vector_modes_bounds_its_mode_count():
    # 30 x 30 cells with a million modes asked for ran for more than 90 s.
    x, y, eps = strip(30)
    with pytest.raises(InvalidValue) as caught:
        quenlight.vector_modes(x, y, eps, 1.55, 10**6, None, ZEROS, [0.0] * 4, 0.0, None)
    assert caught.value.what == "mode count"
    assert caught.value.reason == (
        "must be at most 50, got 1000000: the solve's time and memory grow with the modes asked "
        "for, and a guide has a few")


# A child process that lowers its own address-space limit to 256 MB above what it has mapped, then
# runs one call and prints the refusal's what and reason. It leaves by os._exit: under so tight a
# limit the BLAS library's worker threads keep retrying their buffers, and its exit handler would
# wait for them.
LIMITED = textwrap.dedent("""
    import os, resource, sys
    import numpy as np
    import quenlight
    from quenlight import errors
    page = resource.getpagesize()
    with open("/proc/self/statm") as statm:
        mapped = int(statm.read().split()[0]) * page
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (mapped + 256 * 2**20, hard))
    try:
        if sys.argv[1] == "vector_modes":
            x = np.linspace(-1.0, 1.0, 301)
            eps = np.full((300, 300), 2.085, dtype=np.complex128)
            quenlight.vector_modes(x, x, eps, 1.55, 2, None, ["zero"] * 4, [0.0] * 4, 0.0, None)
        else:
            quenlight.check_job(None, sys.argv[1], "toml")
        print("accepted")
    except errors.InvalidValue as refused:
        print(refused.what)
        print(refused.reason)
    sys.stdout.flush()
    os._exit(0)
""")


def limited(argument):
    done = subprocess.run([sys.executable, "-c", LIMITED, argument], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


@pytest.mark.parametrize("job, what, start", [
    # 4000 x 4000 cells and the side view's 4000 x 44: about 1 GB for the maps and their events.
    (STRUCTURE.replace("x_um = [-1, 1]\ny_um = [-1, 1]", "x_um = [-100, 100]\ny_um = [-100, 100]"),
     "structure memory",
     "the permittivity maps of 4000 x 4000 and 4000 x 44 cells would take about 1.0 GB, "),
    # 400 x 444 cells, some 360,000 unknowns: about 1.3 GB to solve for two modes (1.16 measured).
    (MODES.replace("step_nm = 40", "step_nm = 5"), "modes memory",
     "the cross-section of 400 x 444 cells would take about 1.3 GB to solve, "),
])
def test_an_address_space_limit_refuses_a_job_the_machine_would_hold(job, what, start):
    # The job fits the memory this machine has free, and is refused once the process may map
    # only 256 MB more.
    assert quenlight.check_job(None, job, "toml") is None
    refused_what, reason = limited(job)
    assert refused_what == what
    assert reason.startswith(start), reason
    assert re.fullmatch(r".* more than the 0\.\d GB of memory this process can get: take a "
                        r"larger step_nm or a smaller window", reason), reason


def test_an_address_space_limit_refuses_vector_modes_before_its_search():
    # 300 x 300 cells, some 180,000 unknowns: about 0.6 GB to solve.
    what, reason = limited("vector_modes")
    assert what == "cross-section"
    assert re.fullmatch(r"300 x 300 cells would take about 0\.6 GB to solve, more than the "
                        r"0\.\d GB of memory this process can get: give fewer cells", reason)
