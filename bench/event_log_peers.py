"""Reading a run's event log back: quenlight beside orjson and Python's json, in one run.

Runs bench/event_log_bench (quenlight's own figures: the structure job that writes the log, its
events written again, the reader, the writer and the round trip that run_job makes, as JSON lines)
for each step_nm given, then reads the same events.jsonl with the peers, each line parsed and
written back as compact text with sorted keys, as run_job returns it, on this one thread:
orjson (loads, dumps with OPT_SORT_KEYS) and Python's json (loads, dumps with sort_keys and
compact separators). Every line printed holds name, size (bytes of the log), seconds (best of the
repeats) and throughput (MB/s, 10^6 bytes); a last line per log gives the round trips side by
side. The peers come from bench/requirements.txt; a missing peer is reported and skipped.
The run folders are made under SCRATCH (inside the build folder, say) and removed at the end.

Usage: python bench/event_log_peers.py BENCH_BINARY SCRATCH CASE... [--repeats N]
A CASE is a step_nm of the ring job (2 gives a 6000 x 6000 top view and a log of 421 MB, 6 one of
47 MB) or random:N, a log of one N x N view of random values (random:6000, 36 million values in
about 360 MB, has none of the runs of one value that a structure job's maps hold).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time


def emit(record):
    print(json.dumps(record), flush=True)


def best_seconds(repeats, body):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        body()
        best = min(best, time.perf_counter() - start)
    return best


def read_lines(path):
    with open(path, "rb") as log:
        data = log.read()
    lines = data.split(b"\n")
    return lines[:-1]  # an unterminated last line is left out, as run_job leaves it


def time_peer(name, log, size, repeats, round_trip):
    lines = read_lines(log)
    seconds = best_seconds(repeats, lambda: [round_trip(line) for line in lines])
    record = {"name": name, "size": size, "seconds": seconds, "throughput": size / seconds / 1e6,
              "log": log}
    emit(record)
    return record


def orjson_trip():
    try:
        import orjson
    except ImportError:
        return None
    return lambda line: orjson.dumps(orjson.loads(line), option=orjson.OPT_SORT_KEYS)


def json_trip(line):
    return json.dumps(json.loads(line), sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("scratch")
    parser.add_argument("cases", nargs="+")
    parser.add_argument("--repeats", type=int, default=1)
    args = parser.parse_args()
    os.makedirs(args.scratch, exist_ok=True)
    print(f"# load: {os.getloadavg()}", flush=True)
    try:
        for step in args.cases:
            folder = os.path.join(args.scratch, "case-" + step.replace(":", "-"))
            os.makedirs(folder, exist_ok=True)
            output = subprocess.run([args.binary, folder, step, str(args.repeats)],
                                    check=True, capture_output=True, text=True).stdout
            ours = {}
            for line in output.splitlines():
                record = json.loads(line)
                ours[record["name"]] = record
                print(line, flush=True)
            trip = ours["event_log_round_trip"]
            log, size = trip["log"], trip["size"]
            peers = {}
            peer = orjson_trip()
            if peer is None:
                emit({"name": "orjson_round_trip", "missing": "orjson is not installed "
                      "(pip install -r bench/requirements.txt)"})
            else:
                peers["orjson"] = time_peer("orjson_round_trip", log, size, args.repeats, peer)
            peers["json"] = time_peer("python_json_round_trip", log, size, args.repeats,
                                      json_trip)
            summary = {"name": "event_log_summary", "size": size,
                       "quenlight_seconds": trip["seconds"],
                       "quenlight_plain_seconds": ours["event_log_plain_trip"]["seconds"]}
            for peer_name, record in peers.items():
                summary[f"{peer_name}_seconds"] = record["seconds"]
                summary[f"{peer_name}_over_quenlight"] = record["seconds"] / trip["seconds"]
            emit(summary)
            shutil.rmtree(folder)
    finally:
        print(f"# load: {os.getloadavg()}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
