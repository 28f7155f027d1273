"""The multifrontal LU side by side with SciPy's splu and sequential MUMPS, in one run.

Runs bench/sparse_lu_bench (quenlight's own figures, 1 thread and all threads, written as JSON
lines) on the given cases with --mtx, reads the same matrices and right-hand sides back from the
Matrix Market files, and times the peers on them: SciPy's splu (SuperLU, COLAMD) and MUMPS through
python-mumps (scotch and pord orderings). Each peer line holds analysis and factorisation times,
factor entries and the relative residual; a final line per case gives the ratios (peer time /
quenlight time: above 1 means quenlight is faster; fill = quenlight entries / peer entries).
Peers are installed by bench/install_sparse_peers.sh; a missing peer is reported and skipped.

Usage: python bench/sparse_lu_peers.py BENCH_BINARY CASE... (CASE as for the binary: 2d:500, 3d:40)
"""

import json
import os

# The peers run sequentially: BLAS held to one thread, as quenlight's BLAS is.
for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.io
import scipy.sparse
import scipy.sparse.linalg


def relative_residual(a, x, b):
    r = b - a @ x
    norm_a = abs(a).sum(axis=1).max()
    return float(np.abs(r).max() / (norm_a * np.abs(x).max() + np.abs(b).max()))


def emit(record):
    print(json.dumps(record), flush=True)


def run_splu(name, a, b):
    start = time.perf_counter()
    lu = scipy.sparse.linalg.splu(a.tocsc())
    seconds = time.perf_counter() - start
    x = lu.solve(b)
    record = {"name": f"splu/{name}", "solver": "scipy.splu", "threads": 1, "size": a.shape[0],
              "analyse_seconds": 0.0, "factorize_seconds": seconds, "seconds": seconds,
              "throughput": a.shape[0] / seconds, "factor_entries": int(lu.L.nnz + lu.U.nnz),
              "residual": relative_residual(a, x, b)}
    emit(record)
    return record


def run_mumps(name, a, b, ordering):
    try:
        import mumps
    except ImportError:
        emit({"name": f"mumps/{name}", "missing": "python-mumps is not installed"})
        return None
    coo = a.tocoo()
    ctx = mumps.Context()
    start = time.perf_counter()
    ctx.analyze(coo, ordering=ordering)
    analyse = time.perf_counter() - start
    start = time.perf_counter()
    ctx.factor(coo, reuse_analysis=True)
    factor = time.perf_counter() - start
    x = ctx.solve(b)
    record = {"name": f"mumps_{ordering}/{name}", "solver": "mumps", "ordering": ordering,
              "threads": 1, "size": a.shape[0], "analyse_seconds": analyse,
              "factorize_seconds": factor, "seconds": analyse + factor,
              "throughput": a.shape[0] / (analyse + factor),
              "factor_entries": int(ctx.analysis_stats.est_nonzeros),
              "residual": relative_residual(a, np.asarray(x).ravel(), b)}
    emit(record)
    return record


def main():
    binary, cases = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory() as folder:
        for case in cases:
            out = subprocess.run([binary, "--mtx", folder, case], check=True, capture_output=True,
                                 text=True).stdout
            own = [json.loads(line) for line in out.splitlines() if line.strip()]
            for record in own:
                emit(record)
            name = own[0]["name"].split("/", 1)[1]
            a = scipy.io.mmread(os.path.join(folder, name + ".mtx")).tocsr()
            b = np.asarray(scipy.io.mmread(os.path.join(folder, name + "_rhs.mtx"))).ravel()
            os.remove(os.path.join(folder, name + ".mtx"))
            peers = [run_splu(name, a, b)]
            for ordering in ("scotch", "pord"):
                peers.append(run_mumps(name, a, b, ordering))
            mine = {r["threads"]: r for r in own if r.get("solver") == "quenlight"}
            for threads, record in sorted(mine.items()):
                ratios = {"name": f"ratios/{name}", "threads": threads}
                for peer in filter(None, peers):
                    label = peer["name"].split("/", 1)[0]
                    ratios[f"{label}_time"] = round(peer["seconds"] / record["seconds"], 3)
                    ratios[f"{label}_fill"] = round(
                        record["factor_entries"] / peer["factor_entries"], 3)
                emit(ratios)


if __name__ == "__main__":
    main()
