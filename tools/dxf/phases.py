"""Where a run of the front end spends its time, for the benchmark.

`mark(name)` ends a phase: the time since the previous mark belongs to
`name`. `save(path)` writes the marks, on the system's monotonic clock (the
one every process shares, so the caller can place its own start and end
around them), and the largest resident size of any host program run so
far. Nothing is written unless a path is given.
"""
import json
import resource
import time

_marks = []


def mark(name: str) -> None:
    _marks.append((name, time.monotonic()))


def save(path) -> None:
    if not path:
        return
    # ru_maxrss of the children: the largest of the host runs waited for, in KiB
    rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    with open(path, "w") as f:
        json.dump({"marks": _marks, "host_peak_rss_kb": rss}, f)
