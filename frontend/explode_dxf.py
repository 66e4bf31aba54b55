#!/usr/bin/python3
"""EXPL on a DXF drawing, in the stand-in host.

    frontend/explode_dxf.py [drawing.dxf | folder ...] [--count N | --length L]
                         [--reduce on|off] [--tolerance T]
                         [--out OUT.dxf] [--png OUT.png|.svg|.pdf] [--host auto|native|wine]
                         [--jobs N] [--recursive] [--quiet] [--report FILE.json] [--version]

Reads the drawing with ezdxf, hands its curves to the stand-in host as a
drawing file, sets the settings given (the others stay as stored) through
the EXPLOPT dialog and OK as a user does, runs EXPL on every entity, and
writes the exploded drawing as DXF and a before-and-after PNG next to the
input (NAME_expl.dxf, NAME_expl.png), then prints a summary table.
Several drawings, or a folder of them, are exploded side by side, each by
a job of its own (dxf/batch.py).

The host is the Windows build qorvex.exe with the real explode.dll under
Wine when build/win/qorvex.exe exists, the native build/native/host
otherwise. Run it with Debian's /usr/bin/python3, which has ezdxf and
matplotlib.

A file that is missing, not DXF or damaged beyond what ezdxf's recover
mode reads gives one error line naming it and exit status 1, and nothing
is written: both outputs go to temporary files first and replace the old
ones only when both are complete, and the drawing only once it is checked
to hold every entity it was to hold. A picture that ezdxf's drawing add-on
or matplotlib cannot draw costs only the picture: the drawing is written,
the printout says why there is no picture, and the exit status is 3.
"""
import os
import signal
import sys

INTERRUPTED = "explode_dxf: interrupted: nothing written, the stored settings as they were or as asked"


def _stop_at_once(signum, _frame):
    # Until the job can clean up after itself (main() takes over), a stop
    # ends it at once: nothing has been made yet that would need undoing.
    os.write(2, (INTERRUPTED + "\n").encode())
    os._exit(128 + signum)


for _s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(_s, _stop_at_once)

# Python's first look for the temporary folder writes a file of a random
# name there and removes it; a stop in between ends the process past the
# removal and leaves the file behind. The look is made now, the stops held
# back until it is done; every later one takes its answer.
_held = signal.pthread_sigmask(signal.SIG_BLOCK, (signal.SIGINT, signal.SIGTERM, signal.SIGHUP))
try:
    import tempfile
    tempfile.gettempdir()
finally:
    signal.pthread_sigmask(signal.SIG_SETMASK, _held)


def _standard_streams() -> bool:
    """Puts /dev/null on each of the standard descriptors that is closed:
    else the next file opened (an output, the host's pipe) would take its
    number, and what is printed would go into it. Returns whether standard
    output was closed: the printout then cannot be written."""
    closed = []
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            closed.append(fd)
    for fd in closed:
        null = os.open(os.devnull, os.O_RDWR)
        if null != fd:
            os.dup2(null, fd)
            os.close(null)
    if 2 in closed:
        sys.stderr = open(2, "w", closefd=False)
    return 1 in closed


STDOUT_CLOSED = _standard_streams()

import argparse  # noqa: E402
import gc  # noqa: E402
import time  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

try:
    import matplotlib  # noqa: E402,F401  (the picture's; checked here, before any work)

    from dxf import (batch, blocks, from_host, host as hostmod, jsonreport, output, phases, read,  # noqa: E402
                     report, settings, to_host, versions, write)  # noqa: E402
except ImportError as _err:
    sys.exit(f"explode_dxf: error: cannot import {_err.name or 'a package'} ({_err}): "
             "run ./tools/setup.sh, and the job with /usr/bin/python3")

DEFAULT_DRAWING = os.path.join(ROOT, "samples", "sample.dxf")
# host entities per drawing file handed to the host: each file done is one
# step of the progress shown for a long drawing
CHUNK = 100
# the exit status of a job that wrote the exploded drawing but no picture
# (ezdxf's drawing add-on or matplotlib failed on it)
PICTURE_FAILED = 3


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="main.sh", allow_abbrev=False, description="Runs EXPL on a DXF drawing in the stand-in host and writes the exploded "
        "drawing (NAME_expl.dxf) and a before-and-after picture (NAME_expl.png) next to it.")
    p.add_argument("drawings", nargs="*", metavar="drawing",
                   help="DXF drawings, or folders whose DXF files are all exploded (default: samples/sample.dxf)")
    p.add_argument("--version", action="version", version=versions.describe(ROOT))
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--count", metavar="N", help="explode into a fixed number of N segments per entity")
    mode.add_argument("--length", metavar="L", help="explode into segments of about length L")
    p.add_argument("--reduce", choices=("on", "off"), help="remove obsolete nodes, or not")
    p.add_argument("--tolerance", metavar="T", help="how far from its chord a removed node may lie")
    p.add_argument("--out", metavar="DXF", help="the exploded drawing (default: NAME_expl.dxf beside the input)")
    p.add_argument("--png", metavar="PICTURE",
                   help="the picture: PNG, or SVG or PDF by its name's extension (default: NAME_expl.png beside the "
                   "input)")
    p.add_argument("--no-png", action="store_true", help="write no picture")
    p.add_argument("--blocks", action="store_true",
                   help="explode the curves inside block references too: each INSERT is replaced by its content")
    p.add_argument("--list-all", action="store_true",
                   help="name every entity the printout speaks of on a line of its own (by default, entities of "
                   "one type kept, refused or changed for one reason share a line with their count and first "
                   "handles)")
    p.add_argument("--host", choices=("auto", "native", "wine"), default="auto",
                   help="the stand-in host to run (default: Wine when build/win/qorvex.exe exists)")
    # where the stored settings are kept: the native host's file, the Wine prefix
    p.add_argument("--state-dir", help=argparse.SUPPRESS)
    p.add_argument("--wineprefix", help=argparse.SUPPRESS)
    # the benchmark's: the times of the phases, as JSON (frontend/dxf/phases.py)
    p.add_argument("--phase-times", help=argparse.SUPPRESS)
    p.add_argument("--title", help="the picture's heading (default: the drawing's file name)")
    p.add_argument("--quiet", action="store_true", help="print only errors and the final line")
    p.add_argument("--report", metavar="JSON",
                   help="write what became of each entity as JSON: handle, type, outcome, nodes before and after, "
                   "the largest distance of a dropped node from its chord")
    p.add_argument("--jobs", metavar="N", type=int,
                   help="several drawings: how many are exploded side by side (default: one per core)")
    p.add_argument("--recursive", action="store_true", help="a folder given: its subfolders' drawings too")
    args = p.parse_args(argv)
    if args.jobs is not None and args.jobs < 1:
        p.error(f"--jobs {args.jobs}: at least 1")
    args.drawing = args.drawings[0] if args.drawings else DEFAULT_DRAWING
    for name, check in (("count", settings.check_count), ("length", settings.check_real),
                        ("tolerance", settings.check_real)):
        if getattr(args, name) is not None:
            try:
                setattr(args, name, check(getattr(args, name)))
            except ValueError as err:
                p.error(f"--{name}: {err}")
    try:
        args.host_timeout = hostmod.silence_limit(CHUNK)
    except ValueError as err:
        print(f"explode_dxf: error: {err}", file=sys.stderr)
        sys.exit(2)
    return args


def wanted_settings(stored: settings.Settings, args) -> settings.Settings:
    s = settings.Settings(stored.by_length, stored.count, stored.length, stored.reduce, stored.tolerance)
    if args.count is not None:
        s.by_length, s.count = False, args.count
    if args.length is not None:
        s.by_length, s.length = True, args.length
    if args.reduce is not None:
        s.reduce = args.reduce == "on"
    if args.tolerance is not None:
        s.tolerance = args.tolerance
    return s


class Progress:
    """one line on stderr, rewritten in place on a terminal, for drawings
    of more than one chunk"""

    def __init__(self, enabled: bool):
        self.enabled = enabled
        self.tty = sys.stderr.isatty()
        self.last = -1

    def show(self, text: str, done: int = None, total: int = None):
        if not self.enabled:
            return
        if total:
            pct = 100 * done // total
            if not self.tty and pct < 100 and pct - self.last < 10:
                return
            self.last = pct
            text = f"{text} {pct:3d}% ({done}/{total})"
        if self.tty:
            sys.stderr.write("\r\033[K" + text)
        else:
            sys.stderr.write(text + "\n")
        sys.stderr.flush()

    def end(self):
        if self.enabled and self.tty:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


class Printout:
    """standard output for the printout: a write that fails (a full device,
    a closed descriptor) is kept, not raised, so that the job ends with one
    line that says so; a reader that has gone is still BrokenPipeError"""

    def __init__(self, stream, closed: bool):
        self.stream = stream
        self.failed = "standard output is closed" if closed or stream is None else ""

    def write(self, text):
        if not self.failed:
            try:
                return self.stream.write(text)
            except BrokenPipeError:
                raise
            except (OSError, ValueError) as err:
                self.failed = getattr(err, "strerror", None) or str(err)
        return len(text)

    def flush(self):
        if not self.failed:
            try:
                self.stream.flush()
            except BrokenPipeError:
                raise
            except (OSError, ValueError) as err:
                self.failed = getattr(err, "strerror", None) or str(err)

    def __getattr__(self, name):
        return getattr(self.stream, name)


def stage_done(name: str) -> None:
    """the end of a stage: its time for the benchmark, and a stop point"""
    phases.mark(name)
    output.stop_point()


def default_output(path: str, ext: str) -> str:
    stem = os.path.splitext(path)[0]
    return f"{stem}_expl{ext}"










def run_host(host, work, args, chunks, done_after, in_drawing, progress, join):
    """EXPL run over the drawing's chunks, with the stored settings changed
    as the command line asks; done_after[i]: the entities whole once the
    host is done with chunk i, which the progress counts. Each result file
    is joined (`join`, a from_host.Join) as soon as the host has saved it,
    while the host goes on with the next."""
    files = to_host.hand_over(chunks, work)
    join.files = hostmod.result_files(files, work)
    stage_done("hand-over")
    entities = done_after[-1] if done_after else 0
    what = (f"EXPL on {entities} entities:" if entities == in_drawing else
            f"EXPL on {entities} of the drawing's {in_drawing} entities:")
    progress.show(what, 0, entities)

    def file_done(done, _total):
        output.stop_point()
        progress.show(what, done_after[done - 1], entities)

    run = hostmod.explode(host, files, lambda stored: wanted_settings(stored, args), work,
                          args.host_timeout, file_done, join.saved)
    progress.end()
    return run


def main(argv=None) -> int:
    output.catch_interrupts()
    try:
        argv = argv if argv is not None else sys.argv[1:]
        args = parse_args(argv)
        if batch.wanted(args):
            return batch.run(args, os.path.abspath(__file__))
        status = job(argv)
        output.stop_point()  # a stop that came late, its exception lost, still counts
        return status
    except output.Interrupted as stop:
        if sys.stderr.isatty():
            sys.stderr.write("\r\033[K")  # over the progress line
        if output.placed:
            print(f"explode_dxf: interrupted after writing {' and '.join(output.placed)}", file=sys.stderr)
        else:
            print(INTERRUPTED, file=sys.stderr)
        return stop.status
    finally:
        output.remove_work_dirs()


def stopped_by_now() -> int:
    """128 + the stop signal that came (or is pending) once the job is over,
    else 0; from here on a stop waits, so that none is lost in the exit"""
    signal.pthread_sigmask(signal.SIG_BLOCK, output.STOP_SIGNALS)
    pending = signal.sigpending() & set(output.STOP_SIGNALS)
    return 128 + min(pending) if pending else 0


def job(argv=None) -> int:
    """One drawing through the stages, in the order of the package's
    modules; the exit status."""
    args = parse_args(argv if argv is not None else sys.argv[1:])
    started = time.monotonic()
    path = args.drawing
    out_dxf = args.out or default_output(path, ".dxf")
    out_png = None if args.no_png else (args.png or default_output(path, ".png"))
    if out_png:
        # imported before the first stage: a stop that lands in the import
        # machinery's callbacks is dropped there (the stop points catch it,
        # but only at the next stage)
        from dxf import picture as picturemod
    stage_done("start")

    # read, blocks, to_host: the drawing, its block references replaced by
    # their content (--blocks), its curves taken apart into host pieces
    try:
        output.check_targets(path, [("exploded drawing", out_dxf)] + ([("picture", out_png)] if out_png else [])
                             + ([("report", args.report)] if args.report else []))
        reading = read.read_dxf(path)
        doc = reading.doc
        msp = doc.modelspace()
        inserts, inserts_left = blocks.explode_inserts(msp) if args.blocks else (0, [])
        sources, kept, origin = to_host.read_layout(msp, reading.spared)
    except (read.ReadError, output.OutputError) as err:
        print(f"explode_dxf: error: {err}", file=sys.stderr)
        return 1
    except Exception as err:  # whatever ezdxf raises on a drawing it read but cannot take apart
        print(f"explode_dxf: error: {path}: damaged DXF: {read.message(err)}", file=sys.stderr)
        return 1
    chunks, done_after = to_host.chunked(sources, CHUNK)
    progress = Progress(len(chunks) > 1 and not args.quiet)
    # The drawing and its pieces stay until the end: the collector need
    # not look at them again. Each of its full passes otherwise walks them
    # all, seconds at a time in a large drawing. What is garbage by now is
    # collected first, so nothing frozen is garbage.
    gc.collect()
    gc.freeze()
    stage_done("read")

    # host: EXPL on the pieces, from_host: what it made of each source
    try:
        host = hostmod.make_host(ROOT, args.host, args.state_dir, args.wineprefix)
    except hostmod.HostError as err:
        print(f"explode_dxf: error: {err}", file=sys.stderr)
        return 1
    try:
        workdir = output.WorkDir(host.work_parent())
    except (OSError, hostmod.HostError) as err:
        print(f"explode_dxf: error: no work folder: {getattr(err, 'strerror', None) or err}", file=sys.stderr)
        return 1
    with workdir as work:
        try:
            join = from_host.Join(sources, [], origin)
            run = run_host(host, work, args, chunks, done_after, len(sources) + len(kept), progress, join)
            del chunks
            stage_done("host run")
            outcomes = join.done(run.outcomes)
        except hostmod.HostError as err:
            progress.end()
            print(f"explode_dxf: error: {path}: {err}", file=sys.stderr)
            return 1
        except (OSError, ValueError) as err:
            # a result file the host did not write, or not whole
            progress.end()
            print(f"explode_dxf: error: {path}: the host's results cannot be read ({host.describe()}): "
                  f"{read.message(err)}", file=sys.stderr)
            return 1
        rows, total = from_host.tally(outcomes, kept, reading.removed)
        # what the host made of each piece is in the outcomes now: the
        # pieces and the host's record of them go before the drawing is
        # written, the largest part of the job
        run.outcomes.clear()
        for source in sources:
            source.pieces = source.spans = ()
        stage_done("hand-over")

        # picture: its first half is the drawing as it came, so it is drawn
        # now, before the paths take their entities' places, which changes
        # the drawing for good; the second half is drawn as it is written
        picture, picture_failed = None, ""
        if out_png:
            progress.show("drawing the picture ...")
            picture, picture_failed = picturemod.begin(doc, args.title or os.path.basename(path),
                                                       picturemod.format_of(out_png))
            stage_done("picture")

        # write: the version that holds what is written (a curve R12 lacks
        # that became a path needs none) and the paths in place of their
        # entities; then every output is written to a temporary file and
        # takes its place together with the others, or none does: an old
        # output is never replaced by a half-written one
        version, lacking = write.version_to_write(
            doc, reading, {id(o.source.entity) for o in outcomes if o.vertices is not None})
        doc.dxfversion = version
        paths = write.write_outcomes(msp, outcomes)
        expected = write.expected_content(doc)
        stage_done("write")

        def write_dxf(tmp):
            write.save_checked(doc, tmp, expected, reading)
            stage_done("write")

        def write_png(tmp):
            nonlocal picture_failed
            exploded = [o.source for o in outcomes if o.vertices is not None]
            picture_failed = picture.finish(doc, paths, {p.dxf.handle: f"{s.dxftype} #{s.handle}"
                                                         for p, s in zip(paths, exploded)},
                                            tmp, picturemod.caption(run.settings, total))
            if picture_failed:
                return False
            stage_done("picture")
            return True

        def write_report(tmp):
            records = jsonreport.entity_records(outcomes, kept, reading.removed)
            written = [out_dxf] + ([out_png] if out_png and not picture_failed else [])
            jsonreport.write(tmp, ROOT, [jsonreport.drawing_record(path, "ok", None, written, run.settings.describe(),
                                                                   time.monotonic() - started, total.values(),
                                                                   records)])

        outputs = ([(out_dxf, write_dxf)] + ([(out_png, write_png)] if picture is not None else [])
                   + ([(args.report, write_report)] if args.report else []))
        try:
            output.write_together(outputs)
        except output.OutputError as err:
            progress.end()
            print(f"explode_dxf: error: {err}", file=sys.stderr)
            return 1
        progress.end()

    # report: the printout
    done = report.Job(path, host.describe(), run.settings, reading, version, lacking, inserts, inserts_left, origin,
                      outcomes, kept, rows, total, run.warnings, run.seconds, picture, picture_failed, out_dxf,
                      out_png, started)
    if args.quiet:
        report.quiet(done)
    else:
        report.printout(done, every=args.list_all)
    stage_done("printout")
    phases.save(args.phase_times)
    return PICTURE_FAILED if picture_failed else 0


if __name__ == "__main__":
    sys.stdout = printout = Printout(sys.stdout, STDOUT_CLOSED)
    try:
        status = main()
        status = stopped_by_now() or status
        # A large drawing leaves millions of objects behind; freeing them one
        # by one at exit takes seconds and gives nothing back. Everything
        # written is closed by now: flush what is printed and end the process.
        sys.stdout.flush()
        if printout.failed and status == 0:
            print(f"explode_dxf: error: the printout cannot be written ({printout.failed}); "
                  f"the outputs are written", file=sys.stderr)
            status = 1
    except BrokenPipeError:
        # the printout's reader has gone (main.sh plan.dxf | head): the
        # files written stay; end quietly, as a program that SIGPIPE ends
        status = 128 + signal.SIGPIPE
    try:
        sys.stderr.flush()
    except BrokenPipeError:
        pass
    os._exit(status)
