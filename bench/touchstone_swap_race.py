"""write_touchstone against a thread that keeps swapping a symbolic link in for the file it
writes: counts the swaps and the links that the writer replaced with a regular file, which it must
never do (it writes through a link). Not a timing: a stress loop that shows whether the window
between the writer's last look at its destination and its rename is open.

Both threads work in a scratch folder of their own. The writer writes the path over and over,
each call under a lock. The swapper renames a fresh link over the path at any moment, mostly while
a call is writing; then it takes the lock, so that no call is under way, and notes whether the
path is still that same link (a writer may exchange it out for an instant, but must put it back);
then it renames a fresh regular file over the path and lets the lock go. Prints one JSON line.

    python bench/touchstone_swap_race.py [seconds]
"""

import json
import os
import pathlib
import sys
import tempfile
import threading
import time

import numpy as np

import quenlight
from quenlight import errors


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    folder = pathlib.Path(tempfile.mkdtemp(prefix="ql-swap-race-"))
    path = folder / "a.s1p"
    s = np.full((1, 1, 1), 0.5 + 0.25j)
    counts = {"writes": 0, "refused": 0, "swaps": 0, "links_replaced": 0}
    stop = threading.Event()
    lock = threading.Lock()

    def swapper():
        while not stop.is_set():
            os.symlink("target.s1p", folder / "link.tmp")
            link = os.lstat(folder / "link.tmp").st_ino
            os.rename(folder / "link.tmp", path)
            counts["swaps"] += 1
            time.sleep(0.0001)
            with lock:
                if os.lstat(path).st_ino != link:
                    counts["links_replaced"] += 1
                (folder / "file.tmp").write_text("regular")
                os.rename(folder / "file.tmp", path)

    (folder / "file.tmp").write_text("regular")
    os.rename(folder / "file.tmp", path)
    thread = threading.Thread(target=swapper)
    thread.start()
    deadline = time.monotonic() + seconds
    try:
        while time.monotonic() < deadline:
            with lock:
                try:
                    quenlight.write_touchstone(path, ["a"], np.array([1.55]), s, "physics", None)
                    counts["writes"] += 1
                except errors.IoError:
                    counts["refused"] += 1
            time.sleep(0)  # a turn for the swapper, which may wait for the lock
    finally:
        stop.set()
        thread.join()
    leftovers = sorted(p.name for p in folder.iterdir()
                       if p.name not in ("a.s1p", "target.s1p", "file.tmp", "link.tmp"))
    for p in folder.iterdir():
        p.unlink()
    folder.rmdir()
    print(json.dumps({"name": "touchstone_swap_race", "seconds": seconds, **counts,
                      "leftovers": leftovers}))


if __name__ == "__main__":
    main()
