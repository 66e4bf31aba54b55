#!/usr/bin/python3
"""A batch of drawings in one command against the same drawings run one
after another.

    /usr/bin/python3 bench/batch.py [--drawings 100] [--entities 1000] [--host native|wine]
                                    [--jobs N] [--picture on|off]

Makes the drawings (bench/mainjob.py's mixed drawings, each with a seed
of its own), then times, as whole processes: the batch
(frontend/explode_dxf.py FOLDER, its jobs side by side), and the single
job run once per drawing, one after another. Both explode by length 0.2
without reduction and write the picture, unless --picture off. Prints
the wall times, their ratio (the target: at most 0.5 on a machine of 4 or
more cores), the cores this process may use and the machine's load
before and after, since the machine may be shared. Checks that both
wrote the same nodes into every drawing; times are figures, not pass or
fail.
"""
import argparse
import os
import platform
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from mainjob import MAIN, PYTHON, cpu_model, make_drawing, paths_nodes  # noqa: E402


def timed(cmd, what):
    started = time.monotonic()
    proc = subprocess.run(cmd, capture_output=True, text=True)
    seconds = time.monotonic() - started
    if proc.returncode != 0:
        sys.exit(f"batch: {what} failed ({proc.returncode}): {(proc.stdout + proc.stderr).strip()[-2000:]}")
    return seconds


def loadavg() -> str:
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--drawings", type=int, default=100)
    p.add_argument("--entities", type=int, default=1000)
    p.add_argument("--host", choices=("native", "wine"), default="native")
    p.add_argument("--jobs", type=int, help="the batch's jobs side by side (default: its own, one per core)")
    p.add_argument("--picture", choices=("on", "off"), default="on")
    p.add_argument("--folder", default=os.path.join(ROOT, "build", "bench-batch"))
    args = p.parse_args()
    folder = os.path.abspath(args.folder)
    os.makedirs(folder, exist_ok=True)
    cores = len(os.sched_getaffinity(0))
    print(f"batch: {cores} cores usable of {os.cpu_count()}, {cpu_model()}, Python {platform.python_version()}")
    print(f"  {args.drawings} drawings of {args.entities} entities, host {args.host}, picture {args.picture}")

    with tempfile.TemporaryDirectory(prefix="bench_batch.", dir=folder) as work:
        plans = os.path.join(work, "plans")
        os.makedirs(plans)
        drawings = []
        for i in range(args.drawings):
            d = os.path.join(plans, f"d{i:04d}.dxf")
            make_drawing(args.entities, d, seed=1 + i)
            drawings.append(d)
        common = ["--host", args.host, "--length", "0.2", "--reduce", "off",
                  "--state-dir", os.path.join(folder, "state"), "--wineprefix", os.path.join(folder, "wineprefix")]
        if args.picture == "off":
            common.append("--no-png")
        # once before the timed runs: the settings stored, a Wine prefix made
        timed([PYTHON, MAIN, drawings[0], "--out", os.path.join(work, "warm.dxf"), "--no-png"]
              + [c for c in common if c != "--no-png"], "the warm-up run")

        load_before = loadavg()
        batch = timed([PYTHON, MAIN, plans, "--quiet", *common] + (["--jobs", str(args.jobs)] if args.jobs else []),
                      "the batch")
        batch_nodes = [paths_nodes(d[:-4] + "_expl.dxf") for d in drawings]
        load_between = loadavg()
        one_by_one = 0.0
        for d in drawings:
            one_by_one += timed([PYTHON, MAIN, d, "--quiet", *common], f"the job on {d}")
        single_nodes = [paths_nodes(d[:-4] + "_expl.dxf") for d in drawings]
        load_after = loadavg()
    if batch_nodes != single_nodes:
        sys.exit("batch: the batch and the single jobs wrote different nodes")
    print(f"  nodes written: {sum(batch_nodes)} (the same in both)")
    print(f"  batch ({args.jobs or min(cores, args.drawings)} jobs side by side) {batch:8.2f} s")
    print(f"  one after another              {one_by_one:8.2f} s")
    print(f"  batch / one after another      {batch / one_by_one:8.2f}   target <= 0.50 on 4 or more cores")
    print(f"  load average (1, 5, 15 min) before {load_before}, after the batch {load_between}, "
          f"at the end {load_after}")


if __name__ == "__main__":
    main()
