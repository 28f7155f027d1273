"""Calls that run out of memory once they have begun, under an address-space limit: they raise
quenlight.errors.OutOfMemory, a MemoryError that says what could not be had; the process neither
ends nor hangs, and nothing but the caller writes to stdout."""

import re
import subprocess
import sys
import textwrap

import pytest

# A child process that lowers its own address-space limit to `headroom` MiB above what it has
# mapped, runs vector_modes on a square cross-section of `cells` x `cells`, and prints how the call
# ended.
LIMITED = textwrap.dedent("""
    import resource, sys
    import numpy as np
    import quenlight
    from quenlight import errors
    cells, headroom = int(sys.argv[1]), int(sys.argv[2])
    x = np.linspace(-2.0, 2.0, cells + 1)
    centres = 0.5 * (x[1:] + x[:-1])
    core = (abs(centres)[None, :] < 0.25) & (abs(centres)[:, None] < 0.11)
    eps = np.where(core, 12.1, 2.085).astype(np.complex128)
    # A first call, unlimited, starts the worker threads and the dense library's work buffer.
    small = np.linspace(-1.0, 1.0, 41)
    quenlight.vector_modes(small, small, np.full((40, 40), 2.085, np.complex128), 1.55, 1, None,
                           ["zero"] * 4, [0.0] * 4, 0.0, None)
    with open("/proc/self/statm") as statm:
        mapped = int(statm.read().split()[0]) * resource.getpagesize()
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (mapped + headroom * 2**20, hard))
    try:
        quenlight.vector_modes(x, x, eps, 1.55, 2, None, ["zero"] * 4, [0.0] * 4, 0.0, None)
        print("returned")
    except errors.OutOfMemory as e:
        print("OutOfMemory", isinstance(e, MemoryError), e.what, e.reason, sep="\\n")
    except errors.InvalidValue as e:
        print("InvalidValue", e.what, e.reason, sep="\\n")
""")


# What the child may print: a result, the estimate's refusal, or the error of whichever part of the
# search ran out first (the sparse LU or the eigensolver), with a reason that gives what it needed
# and what the process could still get. How far a call gets under so tight a limit varies with the
# threads the pool has started.
ANSWERS = re.compile(
    r"(returned"
    r"|InvalidValue\ncross-section\n\d+ x \d+ cells would take about [\d.]+ GB to solve, [^\n]*"
    r"|OutOfMemory\nTrue\n(sparse LU|eigenproblem)\n[^\n]* [\d.]+ GB[^\n]*; this process can "
    r"(map|get) [\d.]+ GB more[^\n]*)\n")


@pytest.mark.parametrize("cells, headroom", [(150, 150), (150, 250), (200, 300), (200, 400)])
def test_running_out_of_memory_raises_memory_error(cells, headroom):
    done = subprocess.run([sys.executable, "-c", LIMITED, str(cells), str(headroom)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, (done.returncode, done.stdout, done.stderr)
    # The whole of stdout is the child's answer: the libraries print nothing there.
    assert ANSWERS.fullmatch(done.stdout), done.stdout
