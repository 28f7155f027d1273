"""The 2-D frequency-domain problem side by side with SciPy's splu on the same matrix, in one run.

Runs bench/fdfd_bench on one size with --dump (quenlight's own figures for the own multifrontal
solver and the library solver, as JSON lines), reads the operator and the port's right-hand side
back from the raw files it wrote, and factorises and solves them with SciPy's splu (SuperLU,
COLAMD, BLAS held to one thread). Prints splu's line (factorisation and solve times, factor
entries, relative residual ‖b − A x‖ / ‖b‖ of one plain solve; quenlight's solve time includes
its step of iterative refinement, two solves and a product) and one line of ratios (splu time /
quenlight time: above 1 means quenlight is faster). SciPy comes from bench/requirements.txt; when
it is missing, only quenlight's figures are reported.

Usage: python bench/fdfd_peers.py BENCH_BINARY [N [THREADS]]   (N × N cells, default 1000;
THREADS for quenlight's pool, default all)
"""

import json
import os

for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

import subprocess
import sys
import tempfile
import time


def emit(record):
    print(json.dumps(record), flush=True)


def main():
    binary = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    threads = ["--threads", sys.argv[3]] if len(sys.argv) > 3 else []
    with tempfile.TemporaryDirectory() as folder:
        output = subprocess.run([binary, "--dump", folder, *threads, str(n)], check=True,
                                capture_output=True, text=True).stdout
        ours = [json.loads(line) for line in output.splitlines() if line.strip()]
        for record in ours:
            emit(record)
        try:
            import numpy as np
            import scipy.sparse
            import scipy.sparse.linalg
        except ImportError:
            emit({"name": "fdfd/scipy.splu", "missing": "SciPy is not installed"})
            return
        rows = np.fromfile(os.path.join(folder, "rows.u64"), dtype="<u8")
        columns = np.fromfile(os.path.join(folder, "columns.u64"), dtype="<u8")
        values = np.fromfile(os.path.join(folder, "values.c128"), dtype="<c16")
        b = np.fromfile(os.path.join(folder, "rhs.c128"), dtype="<c16")
    size = n * n
    a = scipy.sparse.coo_matrix((values, (rows, columns)), shape=(size, size)).tocsc()
    start = time.perf_counter()
    lu = scipy.sparse.linalg.splu(a)
    factorize = time.perf_counter() - start
    start = time.perf_counter()
    x = lu.solve(b)
    solve = time.perf_counter() - start
    residual = float(np.linalg.norm(b - a @ x) / max(np.linalg.norm(b), np.finfo(float).tiny))
    peer = {"name": "fdfd/scipy.splu", "size": size, "seconds": factorize + solve,
            "throughput": size / (factorize + solve), "threads": 1, "factorize_seconds": factorize,
            "solve_seconds": solve, "factor_entries": int(lu.L.nnz + lu.U.nnz), "residual": residual}
    emit(peer)
    for record in ours:
        if "seconds" not in record:
            continue
        ratio = {"name": f"ratio/{record['name']}", "size": size,
                 "factorize_splu_over_ours": factorize / record["factorize_seconds"],
                 "solve_splu_over_ours": solve / record["solve_seconds"]}
        if record.get("factor_entries"):
            ratio["fill_ours_over_splu"] = record["factor_entries"] / peer["factor_entries"]
        emit(ratio)


if __name__ == "__main__":
    main()
