#!/usr/bin/python3
"""The main job against the explode a user would write with ezdxf alone.

    /usr/bin/python3 bench/mainjob.py [--sizes 1000,10000,100000] [--runs N]
                                      [--hosts native,wine] [--picture both|off|on]

Makes mixed drawings with ezdxf (lines, arcs, circles, full and partial
ellipses, splines, LWPOLYLINEs with bulged and straight segments, on a few
layers and colours), then for each size and host runs, alternating and
each going first every other time:

- the main job, frontend/explode_dxf.py, without the picture and with it;
- bench/plain_explode.py, the same explode in plain ezdxf (same count rule,
  same evenly spaced parameters, LWPOLYLINEs written), without a picture,
  with ezdxf's own render of the input, and with its render of both halves.

Prints the medians of the wall times of whole processes (interpreter
start and end included), their ratios against the targets, the main job's
phases (start, read, hand-over, host run, write, picture, printout, end)
and the host run's peak RSS. Times are figures, not pass or fail; the run
fails only when a job fails or its output does not hold the paths.

Settings are by length 0.2 without reduction unless --reduce on. The main
job keeps its stored settings in a state folder and Wine prefix of the
benchmark's own (build/bench-main/), never the user's.
"""
import argparse
import json
import math
import os
import platform
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"
MAIN = os.path.join(ROOT, "frontend", "explode_dxf.py")
PLAIN = os.path.join(HERE, "plain_explode.py")
FLOOR = os.path.join(HERE, "floor_io.py")
# bump when the drawings change, so that cached ones are made again
DRAWING_VERSION = 1

# -- the drawings ----------------------------------------------------------------


def make_drawing(n: int, path: str, seed: int = 1) -> None:
    """n entities of six kinds in turn on a grid of 25-unit cells, a few
    units each, so that segments of 0.2 give some tens of nodes apiece"""
    import ezdxf
    rng = random.Random(seed)
    doc = ezdxf.new("R2010")
    for name, colour in (("walls", 1), ("doors", 3), ("axes", 5), ("misc", 7)):
        doc.layers.add(name, color=colour)
    layers = ("walls", "doors", "axes", "misc", "0")
    msp = doc.modelspace()
    side = max(1, int(math.sqrt(n)))
    for k in range(n):
        x, y = (k % side) * 25.0, (k // side) * 25.0
        a = rng.uniform(0, math.tau)
        attribs = {"layer": layers[k % len(layers)]}
        if k % 7 == 0:
            attribs["color"] = 1 + k % 6  # some entities coloured by themselves
        kind = k % 6
        if kind == 0:
            length = rng.uniform(1, 8)
            msp.add_line((x, y), (x + length * math.cos(a), y + length * math.sin(a)), dxfattribs=attribs)
        elif kind == 1:
            start = rng.uniform(0, 360)
            msp.add_arc((x, y), rng.uniform(0.5, 4), start, start + rng.uniform(30, 300), dxfattribs=attribs)
        elif kind == 2:
            msp.add_circle((x, y), rng.uniform(0.3, 3), dxfattribs=attribs)
        elif kind == 3:
            m = rng.uniform(1, 4)
            full = k % 12 == 3
            start = 0.0 if full else rng.uniform(0, 3)
            end = math.tau if full else start + rng.uniform(1, 4)
            msp.add_ellipse((x, y), (m * math.cos(a), m * math.sin(a)), rng.uniform(0.2, 0.9), start, end,
                            dxfattribs=attribs)
        elif kind == 4:
            fit = [(x + rng.uniform(0, 6), y + rng.uniform(0, 6)) for _ in range(6)]
            msp.add_spline(fit, dxfattribs=attribs)
        else:
            sides = 3 + k % 4
            r = rng.uniform(1, 3)
            points = [(x + r * math.cos(a + math.tau * i / sides), y + r * math.sin(a + math.tau * i / sides),
                       0, 0, rng.choice((0, 0, 0.4, -0.6, 1.0))) for i in range(sides)]
            msp.add_lwpolyline(points, format="xyseb", close=k % 12 == 5, dxfattribs=attribs)
    doc.saveas(path)


def drawing(n: int, folder: str) -> str:
    path = os.path.join(folder, f"mixed{n}.v{DRAWING_VERSION}.dxf")
    if not os.path.exists(path):
        tmp = path + f".{os.getpid()}.tmp"
        # in a process of its own: a drawing of a million entities takes
        # gigabytes while ezdxf makes it, given back when it ends
        subprocess.run([PYTHON, os.path.abspath(__file__), "--make-drawing", str(n), tmp], check=True)
        os.replace(tmp, path)
    return path


# -- the runs ----------------------------------------------------------------------


def _tree(pid):
    """pid and every process below it, through each task's children"""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for tid in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{tid}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def _pss(pid):
    """the process's proportional share of the memory it holds (bytes):
    pages it shares (a child between fork and exec, the libraries) count
    once over the tree, not once in each process as resident sizes would"""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) * 1024
    except (OSError, IndexError, ValueError):
        pass
    return 0


class TreePeak:
    """the largest memory of a process and everything it runs, summed over
    the tree, sampled every 20 ms while it runs, or less often where a
    sample takes long. A sample walks the page tables of each process, and
    the process waits for it whenever it maps memory: a process of
    gigabytes sampled back to back spends most of its time waiting. So
    the wait after a sample is at least 20 times the sample's time, and the
    sampling holds any process up for at most a twentieth of its run; the
    kernel's high-water mark of the process itself catches what falls
    between two samples."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._follow, daemon=True)
        self.thread.start()

    def _follow(self):
        while not self.done.is_set():
            started = time.monotonic()
            self.peak = max(self.peak, sum(_pss(p) for p in _tree(self.pid)))
            self.done.wait(max(0.02, 20 * (time.monotonic() - started)))

    def stop(self):
        self.done.set()
        self.thread.join()


def run(cmd, what):
    """wall seconds of the whole process, what it printed, its peak
    memory (the larger of the sampled sum over its process tree and the
    kernel's high-water mark of the process itself, bytes), and its
    processor seconds (user and system, with those of the children it
    waited for: the host)"""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started = time.monotonic()
        proc = subprocess.Popen(cmd, stdout=out, stderr=err)
        peak = TreePeak(proc.pid)
        _, status, usage = os.wait4(proc.pid, 0)
        ended = time.monotonic()
        peak.stop()
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read().decode(errors="replace"), err.read().decode(errors="replace")
    if proc.returncode != 0:
        sys.exit(f"mainjob: {what} failed ({proc.returncode}): {stderr.strip()[-2000:]}")
    return started, ended, stdout, max(peak.peak, usage.ru_maxrss * 1024), usage.ru_utime + usage.ru_stime


def main_job(src, out, host, folder, args, picture):
    times = os.path.join(out + ".phases.json")
    cmd = [PYTHON, MAIN, src, "--out", out, "--host", host, "--length", str(args.length),
           "--reduce", args.reduce, "--state-dir", os.path.join(folder, "state"),
           "--wineprefix", os.path.join(folder, "wineprefix"), "--phase-times", times]
    cmd += ["--png", out[:-4] + ".png"] if picture else ["--no-png"]
    started, ended, stdout, peak, cpu = run(cmd, f"the main job on {src}")
    with open(times) as f:
        report = json.load(f)
    # marks are CLOCK_MONOTONIC, as this process's clock: the interpreter's
    # start before the first and its end after the last are phases too
    marks = report["marks"]
    phases = {"start": marks[0][1] - started}
    for (name, t), (_, before) in zip(marks[1:], marks):
        phases[name] = phases.get(name, 0.0) + t - before
    phases["end"] = ended - marks[-1][1]
    # the job's own resident size at the end of each phase
    sizes = [(name, kb) for (name, _), kb in zip(marks, report.get("rss_kb", []))]
    return {"wall": ended - started, "cpu": cpu, "phases": phases, "rss_kb": report.get("host_peak_rss_kb", 0),
            "peak": peak, "sizes": sizes, "nodes": paths_nodes(out),
            # what the picture leaves out of a large drawing, as the job says it
            "picture": [line for line in stdout.splitlines() if line.startswith("picture: a drawing of")]}


def plain_job(src, out, args, png):
    cmd = [PYTHON, PLAIN, src, out, "--length", str(args.length)]
    if png:
        cmd += ["--png", out[:-4] + ".png"] + (["--both"] if png == "both" else [])
    started, ended, stdout, peak, cpu = run(cmd, f"the plain script on {src}")
    report = json.loads(stdout.strip().splitlines()[-1])
    return {"wall": ended - started, "cpu": cpu, "phases": report, "peak": peak, "nodes": report["nodes"]}


def floor_job(src, finished, work):
    """ezdxf's import, read of the input and save of the finished output"""
    scratch = os.path.join(work, "floor.dxf")
    started, ended, stdout, peak, _ = run([PYTHON, FLOOR, src, finished, scratch], f"the floor on {src}")
    report = json.loads(stdout.strip().splitlines()[-1])
    os.remove(scratch)
    return {"wall": report["floor"], "cpu": report["cpu"], "whole": ended - started, "phases": report, "peak": peak,
            "nodes": None}


def paths_nodes(path):
    """the vertices of the LWPOLYLINEs in a written drawing (the sum of
    their vertex counts, group 90), by one scan of its tags: the check that
    the job wrote what it was to write, in little memory at any size"""
    total = 0
    inside = False
    with open(path, "rb") as f:
        for code in f:
            value = f.readline().strip()
            code = code.strip()
            if code == b"0":
                inside = value == b"LWPOLYLINE"
            elif inside and code == b"90":
                total += int(value)
    return total


def median(values):
    return statistics.median(values) if values else float("nan")


def bench_size(n, host, folder, args):
    src = drawing(n, folder)
    with tempfile.TemporaryDirectory(prefix=f"run{n}.", dir=folder) as work:
        return compare(n, src, work, host, folder, args)


def compare(n, src, work, host, folder, args):
    kinds = []
    if args.picture in ("off", "both"):
        kinds += [("main", False), ("plain", None)]
    if args.picture in ("on", "both"):
        kinds += [("main png", True), ("plain png", "input")]
        if n <= args.both_upto:
            kinds.append(("plain both", "both"))
    kinds = [(k, how) for k, how in kinds if k.split()[0] in args.jobs]
    results = {k: [] for k, _ in kinds}
    if "floor" in args.jobs:
        results["floor"] = []
    runs = args.runs if n < 100000 else max(1, min(args.runs, args.runs_large))
    for r in range(runs):
        order = kinds if r % 2 == 0 else kinds[::-1]
        for name, how in order:
            out = os.path.join(work, name.replace(" ", "_") + ".dxf")
            if name.startswith("main"):
                results[name].append(main_job(src, out, host, folder, args, how))
            else:
                results[name].append(plain_job(src, out, args, how))
            print(f"    run {r + 1}/{runs} {name:<10} {results[name][-1]['wall']:8.2f} s "
                  f"{results[name][-1]['peak'] / 2**20:8.0f} MiB", file=sys.stderr)
        finished = os.path.join(work, ("main" if "main" in results else "main_png") + ".dxf")
        if "floor" in results and os.path.exists(finished):
            results["floor"].append(floor_job(src, finished, work))
            print(f"    run {r + 1}/{runs} floor      {results['floor'][-1]['wall']:8.2f} s", file=sys.stderr)
    # both do the same work or the figures compare nothing: the same
    # nodes, but for the lengths of ellipses and splines, which each works
    # out its own way, and so the counts of a few of them
    reference = next((rows[0]["nodes"] for name, rows in results.items() if name.startswith("plain")), None)
    for name, rows in results.items() if reference is not None else ():
        for got in rows:
            if got["nodes"] is not None and (abs(got["nodes"] - reference) > 0.01 * reference or got["nodes"] == 0):
                sys.exit(f"mainjob: {name} on {src} wrote {got['nodes']} nodes, the plain script {reference}")
    return results


def fixed_cost(host, folder, args):
    """the main job on a drawing of one line: what every run costs"""
    src = os.path.join(folder, f"one_line.v{DRAWING_VERSION}.dxf")
    if not os.path.exists(src):
        import ezdxf
        doc = ezdxf.new("R2010")
        doc.modelspace().add_line((0, 0), (5, 0))
        doc.saveas(src + ".tmp")
        os.replace(src + ".tmp", src)
    with tempfile.TemporaryDirectory(prefix="run1.", dir=folder) as work:
        rows = [main_job(src, os.path.join(work, "main.dxf"), host, folder, args, False) for _ in range(args.runs)]
        floor = [floor_job(src, os.path.join(work, "main.dxf"), work) for _ in range(args.runs)]
    print(f"\n== fixed cost of a run, {host} host (a drawing of one line, no picture, {len(rows)} runs, medians)")
    print(f"  main job {median([r['wall'] for r in rows]):.2f} s, peak {median([r['peak'] for r in rows]) / 2**20:.0f} MiB;"
          + "".join(f" {k} {median([r['phases'][k] for r in rows]):.2f}" for k in rows[0]["phases"])
          + f" (s); ezdxf's import {median([r['phases']['import'] for r in floor]):.2f} s")


def med(results, name, key=None):
    rows = results.get(name, [])
    if key is None:
        return median([r["wall"] for r in rows])
    return median([r["phases"].get(key, 0.0) for r in rows])


def peak(results, name):
    return median([r["peak"] for r in results.get(name, [])])


def report(n, host, results, args):
    print(f"\n== {n} entities, {host} host, by length {args.length}, reduction {args.reduce}, "
          f"{len(next(iter(results.values())))} runs, medians")
    for name, rows in results.items():
        nodes = f"   nodes {rows[0]['nodes']}" if rows[0]["nodes"] is not None else ""
        print(f"  {name:<11} {median([r['wall'] for r in rows]):8.2f} s  peak {peak(results, name) / 2**20:7.0f} MiB"
              f" ({peak(results, name) / n / 1024:5.1f} KiB per entity){nodes}")
    f = results.get("floor", [])
    if f:
        print(f"  {'floor':<11} import {median([r['phases']['import'] for r in f]):.2f} + read "
              f"{median([r['phases']['read'] for r in f]):.2f} + save of the finished output "
              f"{median([r['phases']['save'] for r in f]):.2f} = {med(results, 'floor'):.2f} s")

    def ratio(label, a, b, target):
        if not (a == a and b == b):  # a job that did not run
            return
        q = a / b
        verdict = "met" if q <= target else f"NOT met, by {100 * (q / target - 1):.1f} %"
        print(f"  {label:<58} {q:6.2f}   target <= {target:.1f}  {verdict}")

    cpu = {name: median([r["cpu"] for r in rows]) for name, rows in results.items()}
    print("  processor seconds (user and system, medians; steadier than wall times on a shared machine):"
          + "".join(f" {name} {c:.2f}" for name, c in cpu.items()))
    if "main" in cpu and "floor" in cpu:
        print(f"  {'by processor time: main job / floor, no picture':<58} {cpu['main'] / cpu['floor']:6.2f}")
    if "main" in cpu and "plain" in cpu:
        print(f"  {'by processor time: main job / plain script, no picture':<58} {cpu['main'] / cpu['plain']:6.2f}")
    if "main" in results:
        ratio("memory: main job / plain script, no picture", peak(results, "main"), peak(results, "plain"), 1.0)
        ratio("time: main job / floor, no picture", med(results, "main"), med(results, "floor"), 1.3)
        ratio("time: main job / plain script, no picture", med(results, "main"), med(results, "plain"), 1.0)
    if "main png" in results:
        ratio("memory: main job with picture / plain + ezdxf render", peak(results, "main png"),
              peak(results, "plain png"), 1.0)
        if "main" in results:
            added = med(results, "main png") - med(results, "main")
            ratio("time: picture's cost in the job / ezdxf render of input", added, med(results, "plain png", "png"),
                  1.0)
        ratio("main job with picture / plain + ezdxf render of input", med(results, "main png"),
              med(results, "plain png"), 1.0)
        picture = med(results, "main png", "picture")
        print(f"  {'picture phase':<58} {picture:6.2f} s; ezdxf render of the input "
              f"{med(results, 'plain png', 'png'):.2f} s" + (f", of both halves {med(results, 'plain both', 'png'):.2f} s"
                                                              if "plain both" in results else ""))
    for name in ("main", "main png"):
        if name not in results:
            continue
        keys = list(results[name][0]["phases"])
        print(f"  phases of {name:<9}" + "".join(f" {k} {med(results, name, k):.2f}" for k in keys)
              + f"  (s); host peak RSS {median([r['rss_kb'] for r in results[name]]) / 1024:.0f} MiB")
        print(f"  resident size of {name} at the end of each phase (first run):"
              + "".join(f" {k} {kb / 1024:.0f}" for k, kb in results[name][0]["sizes"]) + " (MiB)")
        print(f"  per entity: {1e6 * med(results, name) / n:.0f} us")
        for line in results[name][0].get("picture", []):
            print(f"  the job's printout: {line}")
    if "plain" in results:
        print("  plain phases:" + "".join(f" {k} {med(results, 'plain', k):.2f}"
                                          for k in ("import", "read", "explode", "write")) + " (s)")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--sizes", default="1000,10000,100000")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--runs-large", type=int, default=1, help="runs at 100 000 entities and more")
    p.add_argument("--hosts", default="native,wine")
    p.add_argument("--picture", choices=("both", "off", "on"), default="both")
    p.add_argument("--length", type=float, default=0.2)
    p.add_argument("--reduce", choices=("on", "off"), default="off")
    p.add_argument("--folder", default=os.path.join(ROOT, "build", "bench-main"))
    p.add_argument("--both-upto", type=int, default=100000,
                   help="ezdxf's render of both halves only up to this many entities")
    p.add_argument("--no-fixed", action="store_true", help="skip the fixed cost of a run")
    p.add_argument("--jobs", default="main,plain,floor", help="which of main, plain and floor to run")
    p.add_argument("--make-drawing", nargs=2, metavar=("N", "PATH"), help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.make_drawing:
        make_drawing(int(args.make_drawing[0]), args.make_drawing[1])
        return
    args.folder = os.path.abspath(args.folder)  # Wine takes only an absolute prefix
    os.makedirs(args.folder, exist_ok=True)
    print(f"mainjob: {os.cpu_count()} cpus, {cpu_model()}, Python {platform.python_version()}")
    args.jobs = set(args.jobs.split(","))
    if not args.no_fixed:
        for host in args.hosts.split(","):
            fixed_cost(host, args.folder, args)
    for n in [int(s) for s in args.sizes.split(",")]:
        for host in args.hosts.split(","):
            results = bench_size(n, host, args.folder, args)
            report(n, host, results, args)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown cpu"


if __name__ == "__main__":
    main()
