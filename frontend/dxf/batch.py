"""Several drawings in one command: each drawing given, and each DXF file
of each folder given (of its subfolders too with --recursive), exploded by
a job of its own, the single-drawing job in a process of its own, several
side by side (--jobs, one per core by default), each with its own host.

Each job writes its outputs beside its drawing as the single job does
(or into the folders --out and --png name) and its record into a report
in the batch's temporary folder; a job that fails leaves the others be.
The batch shows one progress line, then one table with a row per drawing,
and ends with 0 only when every drawing came through, 1 otherwise.

A stop (SIGINT, SIGTERM, SIGHUP) goes to every running job, which ends as
a stopped single job does: its outputs as they were, its temporary files
and its host gone. No job starts after it; the batch waits for the jobs
to end, removes its temporary folder and ends with 128 + the signal.
"""
import os
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import List, Optional

from . import jsonreport, output

DXF_EXT = ".dxf"
# the suffix the job gives its outputs' names
OUTPUT_SUFFIX = "_expl"
# how long a stopped job may take to clean up before it is killed
STOP_GRACE = 60.0
POLL = 0.05


class BatchError(Exception):
    pass


def wanted(args) -> bool:
    """more than one drawing, or a folder of them"""
    return len(args.drawings) > 1 or any(os.path.isdir(d) for d in args.drawings)


def _is_dxf(name: str) -> bool:
    return name.lower().endswith(DXF_EXT)


def _own_outputs(folder: str, names: List[str]) -> set:
    """the names in the folder that are this job's outputs of another
    drawing there (NAME_expl.dxf beside NAME.dxf): exploding them again
    would explode the result of an earlier run"""
    stems = {n[:-len(DXF_EXT)] for n in names if _is_dxf(n)}
    return {n for n in names if _is_dxf(n) and n[:-len(DXF_EXT)].endswith(OUTPUT_SUFFIX)
            and n[:-len(DXF_EXT)][:-len(OUTPUT_SUFFIX)] in stems}


def _folder_drawings(folder: str, recursive: bool) -> List[str]:
    found = []
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        if not recursive:
            dirs.clear()
        skip = _own_outputs(top, files)
        found += [os.path.join(top, n) for n in sorted(files)
                  if _is_dxf(n) and n not in skip and os.path.isfile(os.path.join(top, n))]
    return found


def drawings_of(paths: List[str], recursive: bool) -> List[str]:
    """the drawings to explode, in the order given, each once; a folder
    without a DXF file is a BatchError"""
    out, seen = [], set()
    for p in paths:
        if os.path.isdir(p):
            found = _folder_drawings(p, recursive)
            if not found:
                subfolders = any(os.path.isdir(os.path.join(p, n)) for n in os.listdir(p))
                raise BatchError(f"{p}: a folder without a DXF drawing" + (
                    " (--recursive: its subfolders' too)" if subfolders and not recursive else ""))
        else:
            found = [p]  # a drawing that is missing or no DXF: its job says so
        for f in found:
            key = os.path.realpath(f)
            if key not in seen:
                seen.add(key)
                out.append(f)
    return out


def _output_in(folder: Optional[str], drawing: str, ext: str) -> str:
    stem = os.path.splitext(drawing)[0]
    if folder:
        stem = os.path.join(folder, os.path.basename(stem))
    return f"{stem}{OUTPUT_SUFFIX}{ext}"


@dataclass
class Job:
    drawing: str
    out_dxf: str
    out_png: Optional[str]
    report: str = ""
    status: str = "not run"  # ok, failed, stopped, not run
    error: Optional[str] = None
    seconds: float = 0.0
    record: Optional[dict] = None
    proc: Optional[subprocess.Popen] = None
    started: float = 0.0
    logs: List[str] = field(default_factory=list)


def plan(args) -> List[Job]:
    """a job per drawing, its outputs named; two drawings whose outputs
    would be one file, or whose output is another drawing of the batch,
    are a BatchError before any work"""
    for opt in ("out", "png"):
        target = getattr(args, opt)
        if target is not None and not os.path.isdir(target):
            raise BatchError(f"--{opt} {target}: not a folder (with several drawings it names one)")
    jobs = [Job(d, _output_in(args.out, d, ".dxf"), None if args.no_png else _output_in(args.png, d, ".png"))
            for d in drawings_of(args.drawings, args.recursive)]
    inputs = {os.path.realpath(j.drawing): j.drawing for j in jobs}
    outputs = {}
    for j in jobs:
        for out in (j.out_dxf, j.out_png):
            if out is None:
                continue
            key = os.path.realpath(out)
            if key in inputs:
                raise BatchError(f"{j.drawing}: its output {out} is the drawing {inputs[key]} of this batch")
            if key in outputs:
                raise BatchError(f"{j.drawing}: its output {out} is also that of {outputs[key]}")
            outputs[key] = j.drawing
    return jobs


def _child_args(args, job: Job) -> List[str]:
    a = [job.drawing, "--quiet", "--report", job.report, "--out", job.out_dxf]
    a += ["--no-png"] if job.out_png is None else ["--png", job.out_png]
    for opt in ("count", "length", "reduce", "tolerance", "host", "state_dir", "wineprefix", "title"):
        value = getattr(args, opt)
        if value is not None:
            a += [f"--{opt.replace('_', '-')}", str(value)]
    if args.blocks:
        a.append("--blocks")
    return a


def _first_error(path: str, rc: int) -> str:
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = [line.strip() for line in f if line.strip()]
    except OSError:
        lines = []
    for line in lines:
        if line.startswith("explode_dxf: error: "):
            return line[len("explode_dxf: error: "):]
    if lines:
        return lines[-1]
    return f"killed by signal {-rc}" if rc < 0 else f"exit status {rc}"


class _Stops:
    """Records the first stop signal and hands it to every running job at
    once; the batch's loop sees it and starts no more jobs."""

    def __init__(self, jobs: List[Job]):
        self.jobs = jobs
        self.signum = 0

    def __call__(self, signum, _frame):
        if not self.signum:
            self.signum = signum
            for j in self.jobs:
                self.send(j)

    def send(self, job: Job):
        if job.proc is not None and job.proc.poll() is None:
            try:
                job.proc.send_signal(self.signum)
            except OSError:
                pass


class Progress:
    """one line on stderr for the whole batch, rewritten in place on a
    terminal; elsewhere a line at each tenth of the drawings done"""

    def __init__(self, total: int, enabled: bool):
        self.total, self.enabled = total, enabled
        self.tty = sys.stderr.isatty()
        self.last = -1

    def show(self, done: int, failed: int, running: int):
        if not self.enabled:
            return
        pct = 100 * done // self.total
        if not self.tty and pct < 100 and pct // 10 == self.last // 10:
            return
        self.last = pct
        text = (f"EXPL on {self.total} drawings: {done} done" + (f" ({failed} failed)" if failed else "")
                + f", {running} running {pct:3d}%")
        sys.stderr.write(("\r\033[K" + text) if self.tty else text + "\n")
        sys.stderr.flush()

    def end(self):
        if self.enabled and self.tty:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def _finish(job: Job, rc: int) -> None:
    job.seconds = time.monotonic() - job.started
    job.proc = None
    if rc == 0:
        try:
            job.record = jsonreport.read(job.report)["drawings"][0]
            job.status = "ok"
            return
        except (OSError, ValueError, KeyError, IndexError) as err:
            job.status, job.error = "failed", f"its job wrote no report: {err}"
            return
    if rc > 128 and rc - 128 in output.STOP_SIGNALS or -rc in output.STOP_SIGNALS:
        job.status = "stopped"
    else:
        job.status = "failed"
    job.error = _first_error(job.logs[1], rc)


def _run_all(args, script: str, jobs: List[Job], work: str, width: int, progress: Progress) -> int:
    """runs the jobs, `width` at a time; 0, or 128 + the stop signal that came"""
    stops = _Stops(jobs)
    before = {s: signal.signal(s, stops) for s in output.STOP_SIGNALS}
    try:
        waiting = list(jobs)
        running: List[Job] = []
        done = failed = 0
        stopped_at = None
        shown = False
        while waiting or running:
            while waiting and len(running) < width and not stops.signum:
                j = waiting.pop(0)
                n = jobs.index(j)
                j.report = os.path.join(work, f"{n:05d}.json")
                j.logs = [os.path.join(work, f"{n:05d}.out"), os.path.join(work, f"{n:05d}.err")]
                with open(j.logs[0], "wb") as out, open(j.logs[1], "wb") as err:
                    j.started = time.monotonic()
                    # a session of its own: a stop reaches it once, from here
                    j.proc = subprocess.Popen([sys.executable, script] + _child_args(args, j), stdin=subprocess.DEVNULL,
                                              stdout=out, stderr=err, start_new_session=True)
                running.append(j)
                if stops.signum:  # came while it started
                    stops.send(j)
            if not shown:  # once the first jobs run
                progress.show(0, 0, len(running))
                shown = True
            if stops.signum and stopped_at is None:
                stopped_at = time.monotonic()
                waiting = []  # not run: their outputs stay as they are
            for j in list(running):
                rc = j.proc.poll()
                if rc is None:
                    if stopped_at is not None and time.monotonic() - stopped_at > STOP_GRACE:
                        try:
                            os.killpg(j.proc.pid, signal.SIGKILL)
                        except OSError:
                            pass
                    continue
                running.remove(j)
                _finish(j, rc)
                done += 1
                failed += j.status == "failed"
                if j.status == "failed" and args.quiet:
                    print(f"explode_dxf: error: {j.error}", file=sys.stderr)
                progress.show(done, failed, len(running))
            if running:
                time.sleep(POLL)
        return 128 + stops.signum if stops.signum else 0
    finally:
        for s, h in before.items():
            signal.signal(s, h)


def _cell(job: Job, key: str) -> str:
    totals = (job.record or {}).get("totals")
    return str(totals[key]) if totals else "-"


def print_table(jobs: List[Job], out=sys.stdout) -> None:
    head = ("drawing", "status", "converted", "unchanged", "refused", "nodes", "time", "error")
    lines = [head] + [(j.drawing, j.status, _cell(j, "converted"), _cell(j, "unchanged"), _cell(j, "refused"),
                       _cell(j, "nodes_after"), f"{j.seconds:.2f} s" if j.status != "not run" else "-",
                       j.error or "") for j in jobs]
    widths = [max(len(line[i]) for line in lines) for i in range(len(head) - 1)]
    for n, line in enumerate(lines):
        cells = [c.ljust(w) if i < 2 else c.rjust(w) for i, (c, w) in enumerate(zip(line, widths))]
        out.write(("  ".join(cells) + ("  " + line[-1] if line[-1] else "")).rstrip() + "\n")
        if n == 0:
            out.write("  ".join("-" * w for w in widths) + "  -----\n")


def final_line(jobs: List[Job], seconds: float) -> str:
    counts = {}
    for j in jobs:
        counts[j.status] = counts.get(j.status, 0) + 1
    nodes = sum(j.record["totals"]["nodes_after"] for j in jobs if j.record and j.record.get("totals"))
    parts = ", ".join(f"{counts[s]} {s}" for s in ("ok", "failed", "stopped", "not run") if s in counts)
    return f"EXPL on {len(jobs)} drawings: {parts}; {nodes} nodes written ({seconds:.2f} s)"


def run(args, script: str) -> int:
    """the batch: 0 when every drawing came through, 1 when one did not
    (or the batch cannot start), 128 + the signal when stopped"""
    started = time.monotonic()
    root = os.path.dirname(os.path.dirname(os.path.abspath(script)))
    try:
        jobs = plan(args)
        if args.report:
            output.check_targets(os.devnull, [("report", args.report)])
    except (BatchError, output.OutputError) as err:
        print(f"explode_dxf: error: {err}", file=sys.stderr)
        return 1
    width = min(args.jobs or len(os.sched_getaffinity(0)), len(jobs))
    progress = Progress(len(jobs), not args.quiet)
    with output.WorkDir() as work:
        stop = _run_all(args, script, jobs, work, width, progress)
    try:
        progress.end()
        if not args.quiet:
            print_table(jobs)
            print()
        if not stop:
            return _report_and_end(args, root, jobs, started)
    except output.Interrupted as late:
        stop = late.status  # a stop after the jobs: the report is not written
    written = sum(j.status == "ok" for j in jobs)
    print(f"explode_dxf: interrupted: {written} of {len(jobs)} drawings written before the stop, "
          "the others' outputs as they were", file=sys.stderr)
    return stop


def _report_and_end(args, root: str, jobs: List[Job], started: float) -> int:
    if args.report:
        records = [j.record if j.record else
                   jsonreport.drawing_record(j.drawing, j.status, j.error, [], None, j.seconds, None, None)
                   for j in jobs]
        try:
            output.write_together([(args.report, lambda tmp: jsonreport.write(tmp, root, records))])
        except output.OutputError as err:
            print(f"explode_dxf: error: {err}", file=sys.stderr)
            return 1
    print(final_line(jobs, time.monotonic() - started))
    return 0 if all(j.status == "ok" for j in jobs) else 1
