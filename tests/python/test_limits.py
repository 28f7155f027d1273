"""Jobs and calls too large for any sensible run, or for the memory this process can get: each is
refused before anything large is allocated, with a quenlight.errors exception."""

import json
import os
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


SWEEPS = [
    (FDFD, 'parameter = "wavelength"\nfrom = 1.5\nto = 1.6\n'),
    (MODES, 'parameter = "wavelength"\nfrom = 1.5\nto = 1.6\n'),
    (MODES, 'parameter = "width"\nfrom = 0.4\nto = 0.6\n'),
    (MODES + '[task.parameters]\ng = "1 um"\n', 'parameter = "g"\nfrom = 0.5\nto = 1\n'),
]


# The threads whose start a call counts against an address-space limit: the pool's and the call's
# own worker.
THREADS = len(os.sched_getaffinity(0)) + 1


def needs_available(megabytes):
    """Skips the calling test unless the machine has `megabytes` MB of memory available: a call in
    a child whose address-space limit leaves it that much for its work is then held by the limit
    alone, and below it the available memory would decide what the call may take."""
    with open("/proc/meminfo") as meminfo:
        kilobytes = next(int(line.split()[1]) for line in meminfo
                         if line.startswith("MemAvailable:"))
    if kilobytes * 1024 < megabytes * 2**20:
        pytest.skip(f"the machine has {kilobytes // 1024} MB of memory available, less than the "
                    f"{megabytes} MB that this case's address-space limit leaves for the work")


def swept(job, sweep, points):
    return f"{job}\n[task.sweep]\n{sweep}points = {points}\n"


HELD = re.compile(r"a sweep of (\d+) points would hold about (\d+\.\d) GB of points and results, "
                  r"more than the (\d+\.\d) GB of memory this process can get: take fewer points")


@pytest.mark.parametrize("job, sweep", SWEEPS)
def test_sweep_points_are_bounded_by_memory_alone(job, sweep, tmp_path):
    # 1001 points, one more than an old cap, are checked like any count.
    assert quenlight.check_job(None, swept(job, sweep, 1001), "toml") is None
    # The largest count a job file holds is refused before its points are listed, by check_job and
    # by run_job alike (it once ended in an internal failure, or ran on until its timeout), and so
    # are a million points, several GB of results, where the process may map only 2 GB more.
    runs = tmp_path / "runs"
    for points in (HUGE, 10**6):
        for call in ("check", f"run:{runs}"):
            what, reason = limited(swept(job, sweep, points), 2048, call)
            assert what == "task", reason
            held = HELD.fullmatch(reason)
            assert held, reason
            assert int(held[1]) == points
            assert float(held[2]) > float(held[3])
    for folder in runs.iterdir():
        lines = (folder / "events.jsonl").read_text().splitlines()
        assert [json.loads(line)["type"] for line in lines] == ["started"]


def test_a_hundred_thousand_point_wavelength_sweep_is_accepted():
    # It needs well under a GB, and is refused only where the process may map less than that.
    needs_available(2048)
    job = swept(FDFD, SWEEPS[0][1], 100000)
    # Room for the start of every thread (a stack, an arena and the dense algebra buffer) besides.
    assert limited(job, THREADS * (8 + 64 + 128) + 2048) == ["accepted"]
    what, reason = limited(job, 64)
    assert what == "task"
    assert HELD.fullmatch(reason)[1] == "100000", reason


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


@pytest.mark.parametrize("wavelength_um, near_index, what, reason", [
    # (k0 n)² overflows: the search returned a mode of index inf+nanj with zero fields. Numbers
    # in messages are written without an exponent, however many digits that takes.
    (1.55, 1e308, "mode search",
     f"the effective index to look near must give a finite (k0 n)^2, got 1{'0' * 308} at 1.55 um"),
    # k0² underflows to 0: the search returned modes of no meaning as a success.
    (1e308, None, "wavelength",
     f"must give a normal k0^2 = (2 pi / wavelength)^2, got 1{'0' * 308} um"),
    (1e160, 2.0, "wavelength",
     f"must give a normal k0^2 = (2 pi / wavelength)^2, got 1{'0' * 160} um"),
])
def test_vector_modes_refuses_a_shift_out_of_range(wavelength_um, near_index, what, reason):
    x, y, eps = strip(10)
    with pytest.raises(InvalidValue) as caught:
        quenlight.vector_modes(x, y, eps, wavelength_um, 1, near_index, ZEROS, [0.0] * 4, 0.0,
                               None)
    assert (caught.value.what, caught.value.reason) == (what, reason)


def test_vector_modes_takes_any_count_its_unknowns_hold():
    # 30 x 30 cells hold 2 x 31 x 31 = 1922 unknowns: a million modes asked for once ran for more
    # than 90 s, and are refused at once; 60 modes are more than an old cap of 50 and come back.
    x, y, eps = strip(30)
    with pytest.raises(InvalidValue) as caught:
        quenlight.vector_modes(x, y, eps, 1.55, 10**6, None, ZEROS, [0.0] * 4, 0.0, None)
    assert caught.value.what == "mode count"
    assert caught.value.reason == (
        "must be at most the cross-section's 1922 unknowns, got 1000000: no eigensolver gives more "
        "modes than unknowns")
    modes = quenlight.vector_modes(x, y, eps, 1.55, 60, None, ZEROS, [0.0] * 4, 0.0, None)
    assert len(modes) == 60
    assert all(np.isfinite(mode["effective_index"]) for mode in modes)


# A child process that lowers its own address-space limit to some MB (256 unless told) above what
# it has mapped, then runs one call and prints "accepted" or the refusal's what and reason; it
# leaves as any Python process does.
LIMITED = textwrap.dedent("""
    import resource, sys
    import numpy as np
    import quenlight
    from quenlight import errors
    page = resource.getpagesize()
    with open("/proc/self/statm") as statm:
        mapped = int(statm.read().split()[0]) * page
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (mapped + int(sys.argv[2]) * 2**20, hard))
    try:
        if sys.argv[1] == "vector_modes":
            x = np.linspace(-1.0, 1.0, 301)
            eps = np.full((300, 300), 2.085, dtype=np.complex128)
            count = int(sys.argv[3])
            quenlight.vector_modes(x, x, eps, 1.55, count, None, ["zero"] * 4, [0.0] * 4, 0.0,
                                   None)
        elif sys.argv[3].startswith("run:"):
            quenlight.run_job(None, sys.argv[1], "toml", sys.argv[3][4:], None)
        else:
            quenlight.check_job(None, sys.argv[1], "toml")
        print("accepted")
    except (errors.InvalidValue, errors.ParseError) as refused:
        print(refused.what)
        print(refused.reason)
""")


def limited(argument, megabytes=256, call="check"):
    done = subprocess.run([sys.executable, "-c", LIMITED, argument, str(megabytes), call],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


@pytest.mark.parametrize("job, small, call_mb, what, start", [
    # 4000 x 4000 cells and the side view's 4000 x 44: about 0.9 GB for the maps and their events.
    (STRUCTURE.replace("x_um = [-1, 1]\ny_um = [-1, 1]", "x_um = [-100, 100]\ny_um = [-100, 100]"),
     STRUCTURE, 0, "structure memory",
     "the permittivity maps of 4000 x 4000 and 4000 x 44 cells would take about 0.9 GB, "),
    # 400 x 444 cells, some 360,000 unknowns: about 2.2 GB of address space to solve for two
    # modes. A mode search also counts the dense algebra library's buffer for its own thread.
    (MODES.replace("step_nm = 40", "step_nm = 5"), MODES, 128, "modes memory",
     "the cross-section of 400 x 444 cells would take about 2.2 GB to solve, "),
])
def test_an_address_space_limit_refuses_a_job_the_machine_would_hold(job, small, call_mb, what,
                                                                     start):
    # Under one limit set in a child process, with room for the threads' start and 256 MB more, a
    # small job of the kind is accepted and the large one is refused: the limit decides, whatever
    # memory the machine has free.
    needs_available(256)
    room_mb = THREADS * (8 + 64) + call_mb + 256
    assert limited(small, room_mb) == ["accepted"]
    refused_what, reason = limited(job, room_mb)
    assert refused_what == what
    assert reason.startswith(start), reason
    assert re.fullmatch(r".* more than the 0\.\d GB of memory this process can get: take a "
                        r"larger step_nm or a smaller window", reason), reason


def test_an_address_space_limit_refuses_vector_modes_before_its_search():
    # 300 x 300 cells, some 180,000 unknowns: about 1.1 GB to solve.
    what, reason = limited("vector_modes", THREADS * (8 + 64) + 128 + 256, "2")
    assert what == "cross-section"
    assert re.fullmatch(r"300 x 300 cells would take about 1\.1 GB to solve, more than the "
                        r"0\.\d GB of memory this process can get: give fewer cells", reason)
    # 400 modes of the same cells: a Krylov space of 821 vectors and the modes' own fields add
    # about 8 GB, refused before the search begins, whatever memory the machine has free.
    # Room for the search of one mode (some 1.1 GB), whose cells would be blamed otherwise.
    needs_available(2048)
    what, reason = limited("vector_modes", THREADS * (8 + 64) + 128 + 2048, "400")
    assert what == "mode count"
    assert re.fullmatch(r"400 modes of 181202 unknowns would add about 8\.1 GB of Krylov space "
                        r"and fields, more than the \d\.\d GB of memory this process can get: "
                        r"ask for fewer modes", reason), reason


# A child that loads quenlight, lowers its address-space limit to `room` MB above what it has mapped
# then, makes one call of a size, and prints what it did: "done", the refusal's what, or the
# MemoryError's text. The size is the cells along each side of an fdtd job's square window at 50 nm
# (with a field monitor of four wavelengths), or of a vector_modes cross-section; a check is
# check_job, or vector_modes with a timeout of a millisecond (its refusal comes before the search).
# A run of the fdtd job prints too the types of its log's events.
EDGE = textwrap.dedent("""
    import json, pathlib, resource, sys, tempfile
    import numpy as np
    import quenlight
    from quenlight import errors
    kind, room, size, run = sys.argv[1], int(sys.argv[2]) * 2**20, int(sys.argv[3]), sys.argv[4]
    with open("/proc/self/statm") as statm:
        mapped = int(statm.read().split()[0]) * resource.getpagesize()
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (mapped + room, hard))
    side = size * 0.05
    job = (f'name = "edge"\\n[task]\\nkind = "fdtd"\\nstack = "soi_220"\\nlayer = "Si"\\n'
           f'wavelength_um = 1.55\\nx_um = [0, {side}]\\ny_um = [0, {side}]\\nstep_nm = 50\\n'
           f'spectrum = {{ from_um = 1.5, to_um = 1.6, points = 4 }}\\n'
           f'stop = {{ until = "time", time_um = 1 }}\\n'
           f'[[task.source]]\\ntype = "dipole"\\nposition_um = [{side / 2}, {side / 2}]\\n'
           f'component = "Ey"\\n[[task.monitor]]\\ntype = "field"\\n'
           f'wavelengths_um = [1.5, 1.53, 1.57, 1.6]\\n')
    events = None
    try:
        if kind == "vector_modes":
            nodes = np.linspace(-1.0, 1.0, size + 1)
            eps = np.full((size, size), 2.085, dtype=np.complex128)
            eps[size // 3:size // 2, size // 4:3 * size // 4] = 12.08
            quenlight.vector_modes(nodes, nodes, eps, 1.55, 1, None, ["zero"] * 4, [0.0] * 4, 0.0,
                                   None if run == "run" else 1e-3)
        elif run == "run":
            with tempfile.TemporaryDirectory() as runs:
                try:
                    quenlight.run_job(None, job, "toml", runs, 600)
                finally:
                    events = [json.loads(line)["type"]
                              for log in pathlib.Path(runs).glob("*/events.jsonl")
                              for line in log.read_text().splitlines()]
        else:
            quenlight.check_job(None, job, "toml")
        what = "done"
    except TimeoutError:
        what = "done"  # accepted: the search had started when its millisecond ran out
    except errors.InvalidValue as refused:
        what = refused.what
    except MemoryError as e:
        what = "MemoryError: " + str(e)
    print(json.dumps({"what": what, "events": events}))
""")


def edge_call(kind, room_mb, size, run):
    done = subprocess.run([sys.executable, "-c", EDGE, kind, str(room_mb), str(size), run],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


@pytest.mark.parametrize("kind, thread_mb, work_mb, refusal", [
    # The fdtd job's estimate left out the growth of the address space once the work starts (the
    # threads' stacks and arenas), the field monitor's waiting steps and the permittivity's
    # sampling: at its edge the run ended in a MemoryError without a message.
    ("fdtd", 8 + 64, 300, "fdtd memory"),
    # The mode search's estimate was fitted to resident memory and left out the dense algebra
    # library's buffer that its thread maps.
    ("vector_modes", 8 + 64, 128 + 600, "cross-section"),
])
def test_a_call_at_the_edge_of_its_estimate_runs_and_one_above_is_refused(kind, thread_mb,
                                                                          work_mb, refusal):
    # Room for the start of the work on every thread (a stack and an arena), and some for the call
    # itself (for the mode search, with the dense algebra library's buffer for its thread).
    needs_available(work_mb)
    room_mb = len(os.sched_getaffinity(0)) * thread_mb + work_mb
    low, high = 20, 4000
    while high - low > 1:
        middle = (low + high) // 2
        if edge_call(kind, room_mb, middle, "check")["what"] == "done":
            low = middle
        else:
            high = middle
    assert low > 20  # the room holds some call
    assert edge_call(kind, room_mb, low, "run")["what"] == "done"
    # run_job (or the call itself) refuses the next size as the check does, before anything is
    # built: the run's log holds its start alone, not even the views of the structure.
    above = edge_call(kind, room_mb, low + 1, "run")
    assert above["what"] == refusal, above
    if kind == "fdtd":
        assert above["events"] == ["started"], above


ALLOCATE = textwrap.dedent("""
    import importlib, resource, sys
    sys.path.insert(0, sys.argv[1])
    hooks = importlib.import_module("_quenlight_test_hooks")
    with open("/proc/self/statm") as statm:
        mapped = int(statm.read().split()[0]) * resource.getpagesize()
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (mapped + 2**30, hard))
    try:
        hooks.allocate_on_worker(4.0 * 2**30)
        print("allocated")
    except MemoryError as e:
        print(str(e))
""")


def test_running_out_of_memory_says_what_for_and_how_much(hooks):
    # A MemoryError on the worker thread of a call used to reach Python without a message.
    folder = os.path.dirname(hooks.__file__)
    done = subprocess.run([sys.executable, "-c", ALLOCATE, folder], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert re.fullmatch(
        r"out of memory: a test allocation of 4294967296 bytes needs about 4\.3 GB by its "
        r"estimate, of the \d+\.\d GB this call could get when it started; other processes may "
        r"have taken memory since\n", done.stdout), done.stdout


# A child that loads numpy, then quenlight, then runs one fdtd job whose mode source and mode
# monitor are solved side by side on the pool, and prints the address space (VmSize) after each
# import and the peak (VmPeak) after the job, in bytes.
PLANES = textwrap.dedent("""
    import json, sys, tempfile
    def status(key):
        with open("/proc/self/status") as status:
            return [int(line.split()[1]) * 1024 for line in status if line.startswith(key)][0]
    import numpy
    with_numpy = status("VmSize")
    import quenlight
    with_quenlight = status("VmSize")
    import_peak = status("VmPeak")
    with tempfile.TemporaryDirectory() as runs:
        quenlight.run_job(None, sys.argv[1], "toml", runs, None)
    print(json.dumps([with_numpy, with_quenlight, import_peak, status("VmPeak")]))
""")

MODE_PLANES = """name = "planes"
[task]
kind = "fdtd"
stack = "soi_220"
layer = "Si"
wavelength_um = 1.55
x_um = [0, 6]
y_um = [-2, 2]
step_nm = 40
stop = { until = "time", time_um = 2 }
spectrum = { from_um = 1.5, to_um = 1.6, points = 5 }
rect = [{ layer = "Si", center_um = [3, 0], size_um = [8, 0.5] }]
source = [{ type = "mode", normal = "x", at_um = 1.5 }]
monitor = [{ type = "mode", name = "out", normal = "x", at_um = 4.5 }]
"""

MIB = 2**20


def test_the_dense_library_maps_a_buffer_per_thread_not_per_solve():
    # Each plane's eigensolve promised a 128 MiB work buffer to every thread of the pool, so that
    # solves side by side mapped threads x solves of them (9.7 GB on 8 CPUs for this job).
    done = subprocess.run([sys.executable, "-c", PLANES, MODE_PLANES], capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    with_numpy, with_quenlight, import_peak, peak = json.loads(done.stdout)
    threads = len(os.sched_getaffinity(0))
    # The import adds the libraries' code and what the dense library maps as it loads: a thread
    # of its own for each CPU but one, each with its stack and a work buffer, which it maps some
    # time after it starts. The job adds, for each of the pool's threads, at most its stack, its
    # allocator arena and one work buffer of the dense library, and some 0.2 GB of its own.
    library = threads * (128 + 8) * MIB
    assert import_peak - with_numpy < library + 200 * MIB
    assert peak - with_numpy < library + threads * (8 + 64 + 128) * MIB + 400 * MIB


# A child that lowers its address-space limit (the soft one) before it loads quenlight, to `room`
# MB above what numpy and the libraries' code take, then checks and runs a small structure job,
# prints how it went, and ends as any Python process does.
LIMITED_FROM_THE_START = textwrap.dedent("""
    import resource, sys, tempfile
    import numpy
    with open("/proc/self/statm") as statm:
        mapped = int(statm.read().split()[0]) * resource.getpagesize()
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (mapped + int(sys.argv[2]) * 2**20, hard))
    import quenlight
    from quenlight import errors
    try:
        quenlight.check_job(None, sys.argv[1], "toml")
        with tempfile.TemporaryDirectory() as runs:
            quenlight.run_job(None, sys.argv[1], "toml", runs, None)
        print("finished")
    except errors.InvalidValue as refused:
        print(refused.reason)
""")


@pytest.mark.parametrize("room_mb, library_threads, finishes", [
    # Room for the libraries' code (some 100 MB) alone, with the dense library told to start no
    # threads of its own, as docs/runs.md says. The job may well be refused here.
    (200, "1", False),
    # Room besides for the start of every thread of a plain job and a small job, and for the
    # library's own threads (one a CPU but one), each with its stack and 128 MiB work buffer.
    (100 + THREADS * (8 + 64) + THREADS * (8 + 128) + 150, None, True),
])
def test_a_process_limited_before_the_import_ends_normally(room_mb, library_threads, finishes):
    env = {key: value for key, value in os.environ.items() if key != "OPENBLAS_NUM_THREADS"}
    if library_threads is not None:
        env["OPENBLAS_NUM_THREADS"] = library_threads
    done = subprocess.run([sys.executable, "-c", LIMITED_FROM_THE_START, STRUCTURE, str(room_mb)],
                          capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    if finishes:
        assert done.stdout == "finished\n"


# A child that lowers its address-space limit to `room` MB above what it has mapped once quenlight
# is loaded, less half a work buffer of the dense library (64 MiB), and finds there the largest
# modes job (cells across at 10 nm) that check_job accepts; then, with the whole room, it runs the
# job, checks it again, and prints what each call said. The half buffer is room for what the
# process itself takes between calls (its objects, the allocator's own heaps), short of the buffer
# that a count of the same buffer twice takes.
SAME_VERDICT = textwrap.dedent("""
    import json, resource, sys, tempfile
    import quenlight
    from quenlight import errors
    with open("/proc/self/statm") as statm:
        mapped = int(statm.read().split()[0]) * resource.getpagesize()
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    room = int(sys.argv[2]) * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (mapped + room - 64 * 2**20, hard))
    def job(cells):
        return sys.argv[1].replace("x_um = [-1, 1]", f"x_um = [0, {cells / 100}]")
    def verdict(call, cells):
        try:
            if call == "check":
                quenlight.check_job(None, job(cells), "toml")
            else:
                with tempfile.TemporaryDirectory() as runs:
                    quenlight.run_job(None, job(cells), "toml", runs, None)
            return "accepted"
        except errors.InvalidValue as refused:
            return refused.what
    low, high = 20, 9999
    while high - low > 1:
        middle = (low + high) // 2
        low, high = (middle, high) if verdict("check", middle) == "accepted" else (low, middle)
    resource.setrlimit(resource.RLIMIT_AS, (mapped + room, hard))
    print(json.dumps([low] + [verdict(call, low) for call in ("run", "check")]))
""")


def test_check_and_run_give_one_verdict_at_the_edge_before_and_after_a_run():
    # A run left the dense library's buffers mapped (never unmapped, and free for the next call),
    # and the estimates counted them again on top of the address space that held them: a check
    # after a run refused the job it had just accepted and that had run.
    modes = MODES.replace("step_nm = 40", "step_nm = 10")
    done = subprocess.run([sys.executable, "-c", SAME_VERDICT, modes, str(THREADS * 200 + 600)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    edge, *verdicts = json.loads(done.stdout)
    assert edge > 20  # the room holds some job
    assert verdicts == ["accepted", "accepted"]
