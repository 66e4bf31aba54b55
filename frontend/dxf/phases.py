"""Where a run of the front end spends its time, for the benchmark.

`mark(name)` ends a phase: the time since the previous mark belongs to
`name`, and the mark notes this process's resident size then. `watch(pid)`
follows the peak resident size of a host program while it runs. `save(path)` writes the marks, on the system's monotonic
clock (the one every process shares, so the caller can place its own
start and end around them), and the largest peak of the programs watched.
Nothing is written unless a path is given.
"""
import json
import os
import threading
import time

_marks = []
_rss_kb = []  # this process's resident size at each mark
_peak_kb = [0]


def _own_rss_kb() -> int:
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * (os.sysconf("SC_PAGE_SIZE") // 1024)
    except (OSError, IndexError, ValueError):
        return 0


def mark(name: str) -> None:
    _marks.append((name, time.monotonic()))
    _rss_kb.append(_own_rss_kb())


def _follow(pid: int) -> None:
    # VmHWM is the process's own high-water mark, which only grows; it is
    # read until the process is gone. (The children's ru_maxrss would not
    # do: it counts the image of this interpreter that each child starts as.)
    path = f"/proc/{pid}/status"
    while True:
        try:
            with open(path) as f:
                hwm = [line for line in f if line.startswith("VmHWM:")]
        except OSError:
            return
        if not hwm:  # a zombie: its memory is gone
            return
        _peak_kb[0] = max(_peak_kb[0], int(hwm[0].split()[1]))
        time.sleep(0.01)


def watch(pid: int) -> None:
    threading.Thread(target=_follow, args=(pid,), daemon=True).start()


def save(path) -> None:
    if not path:
        return
    with open(path, "w") as f:
        json.dump({"marks": _marks, "rss_kb": _rss_kb, "host_peak_rss_kb": _peak_kb[0]}, f)
