"""What happens at the edge of the memory estimates: each probe runs in a fresh process whose
address space is capped (RLIMIT_AS, set before quenlight is imported, as `prlimit --as` would), as a
user's first call would. The edge is found by bisection on what the estimate accepts (a probe with a
deadline of a millisecond ends at once after the estimate), then the largest accepted size is run in
full. Prints one JSON line per full run: the call, the cap, the size, the outcome (returned, the
exception's class and message, the exit status, or a hang at the parent's timeout), the seconds and
the peaks of mapped and resident memory.

    python bench/lu_memory_edge.py --cap-gib 3 --call vector_modes
    python bench/lu_memory_edge.py --cap-gib 4 --call modes_job
    python bench/lu_memory_edge.py --cap-gib 3 --call vector_modes --size 362 --timeout-s 2
"""

import argparse
import json
import subprocess
import sys
import textwrap
import time

CHILD = textwrap.dedent("""
    import json, os, resource, sys, time
    cap = int(sys.argv[1])
    resource.setrlimit(resource.RLIMIT_AS, (cap, resource.getrlimit(resource.RLIMIT_AS)[1]))
    import numpy as np
    import quenlight
    call, size, timeout_s = sys.argv[2], float(sys.argv[3]), json.loads(sys.argv[4])
    start = time.monotonic()
    try:
        if call == "vector_modes":
            n = int(size)
            x = np.linspace(-2.0, 2.0, n + 1)
            centres = 0.5 * (x[1:] + x[:-1])
            core = (abs(centres)[None, :] < 0.25) & (abs(centres)[:, None] < 0.11)
            eps = np.where(core, 12.1, 2.085).astype(np.complex128)
            quenlight.vector_modes(x, x, eps, 1.55, 2, None, ["zero"] * 4, [0.0] * 4, 0.0,
                                   timeout_s)
        else:
            job = (
                'name = "strip"\\n[task]\\nkind = "modes"\\nstack = "soi_220"\\nlayer = "Si"\\n'
                'wavelength_um = 1.55\\nx_um = [-1, 1]\\nstep_nm = %r\\nmodes = 2\\n'
                'rect = [{layer = "Si", center_um = [0, 0], size_um = [0.5, 4]}]\\n' % size)
            folder = sys.argv[5]
            quenlight.run_job(None, job, "toml", folder, timeout_s)
        outcome = "returned"
    except BaseException as e:
        outcome = "%s: %s" % (type(e).__name__, e)
    seconds = time.monotonic() - start
    with open("/proc/self/status") as status:
        peaks = {line.split(":")[0]: int(line.split()[1]) * 1024 for line in status
                 if line.startswith(("VmPeak", "VmHWM"))}
    print(json.dumps({"outcome": outcome, "seconds": seconds,
                      "peak_mapped_gb": peaks.get("VmPeak", 0) / 1e9,
                      "peak_resident_gb": peaks.get("VmHWM", 0) / 1e9}))
    sys.stdout.flush()
    os._exit(0)
""")


def probe(cap, call, size, timeout_s, wait_s, scratch):
    start = time.monotonic()
    try:
        done = subprocess.run(
            [sys.executable, "-c", CHILD, str(cap), call, repr(size), json.dumps(timeout_s),
             scratch], capture_output=True, text=True, timeout=wait_s)
    except subprocess.TimeoutExpired:
        return {"outcome": "hang: no answer after %g s" % wait_s,
                "seconds": time.monotonic() - start}
    lines = done.stdout.strip().splitlines()
    if done.returncode != 0 or not lines or not lines[-1].startswith("{"):
        return {"outcome": "exit status %d" % done.returncode, "stdout": done.stdout[-300:],
                "stderr": done.stderr[-300:], "seconds": time.monotonic() - start}
    result = json.loads(lines[-1])
    if len(lines) > 1:
        result["stdout"] = "\n".join(lines[:-1])[-300:]
    return result


def refused(result):
    return "memory" in result["outcome"] and "InvalidValue" in result["outcome"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cap-gib", type=float, required=True)
    parser.add_argument("--call", choices=["vector_modes", "modes_job"], required=True)
    parser.add_argument("--size", type=float, help="skip the bisection and run this size")
    parser.add_argument("--timeout-s", type=float, default=None)
    parser.add_argument("--wait-s", type=float, default=900.0)
    parser.add_argument("--scratch", default="/tmp/lu_memory_edge_runs")
    args = parser.parse_args()
    cap = int(args.cap_gib * 2**30)
    size = args.size
    if size is None:
        # vector_modes: cells per side, larger is more; modes job: step_nm, smaller is more.
        if args.call == "vector_modes":
            low, high = 50, 3000  # accepted, refused
            while high - low > 1:
                middle = (low + high) // 2
                r = probe(cap, args.call, middle, 0.001, args.wait_s, args.scratch)
                low, high = (low, middle) if refused(r) else (middle, high)
            size = low
        else:
            low, high = 1.0, 40.0  # refused, accepted
            while high - low > 0.01:
                middle = round((low + high) / 2, 2)
                r = probe(cap, args.call, middle, 0.001, args.wait_s, args.scratch)
                low, high = (middle, high) if refused(r) else (low, middle)
            size = high
    result = probe(cap, args.call, size, args.timeout_s, args.wait_s, args.scratch)
    print(json.dumps({"call": args.call, "cap_gib": args.cap_gib, "size": size, **result}))


if __name__ == "__main__":
    main()
