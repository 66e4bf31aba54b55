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
import bisect  # noqa: E402
import itertools  # noqa: E402
import time  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

try:
    import matplotlib  # noqa: E402,F401  (the picture's; checked here, before any work)

    from dxf import (batch, blocks as blocksmod, drawfile, dxfwrite, from_host, host as hostmod, jsonreport,  # noqa: E402
                     output, phases, read, report, to_host, versions, write)  # noqa: E402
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
# the characters of the picture's heading that are drawn
TITLE_CHARS = 120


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
    for name, check in (("count", hostmod.check_count), ("length", hostmod.check_real),
                        ("tolerance", hostmod.check_real)):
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


def wanted_settings(stored: hostmod.Settings, args) -> hostmod.Settings:
    s = hostmod.Settings(stored.by_length, stored.count, stored.length, stored.reduce, stored.tolerance)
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










def run_host(host, work, args, chunks, done_after, in_drawing, progress):
    """EXPL run over the drawing's chunks, with the stored settings changed
    as the command line asks; done_after[i]: the entities whole once the
    host is done with chunk i, which the progress counts"""
    files = []
    for i, chunk in enumerate(chunks):
        f = os.path.join(work, f"part{i:04d}.txt")
        drawfile.write_drawing(chunk, f)
        files.append(f)
        for piece in chunk:
            # handed over: only its id is looked at again
            piece.values = piece.points = ()
    stage_done("hand-over")
    entities = done_after[-1] if done_after else 0
    what = (f"EXPL on {entities} entities:" if entities == in_drawing else
            f"EXPL on {entities} of the drawing's {in_drawing} entities:")
    progress.show(what, 0, entities)

    def file_done(done, _total):
        output.stop_point()
        progress.show(what, done_after[done - 1], entities)

    run = hostmod.explode(host, files, lambda stored: wanted_settings(stored, args), work,
                          args.host_timeout, file_done)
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


def stopped_by_now() -> int:
    """128 + the stop signal that came (or is pending) once the job is over,
    else 0; from here on a stop waits, so that none is lost in the exit"""
    signal.pthread_sigmask(signal.SIG_BLOCK, output.STOP_SIGNALS)
    pending = signal.sigpending() & set(output.STOP_SIGNALS)
    return 128 + min(pending) if pending else 0


def job(argv=None) -> int:
    args = parse_args(argv if argv is not None else sys.argv[1:])
    started = time.monotonic()
    path = args.drawing
    out_dxf = args.out or default_output(path, ".dxf")
    out_png = None if args.no_png else (args.png or default_output(path, ".png"))
    if out_png:
        # imported before the first stage: a stop that lands in the import
        # machinery's callbacks is dropped there (the stop points catch it,
        # but only at the next stage)
        from dxf.picture import Picture, format_of
    stage_done("start")
    try:
        output.check_targets(path, [("exploded drawing", out_dxf)] + ([("picture", out_png)] if out_png else [])
                             + ([("report", args.report)] if args.report else []))
        reading = read.read_dxf(path)
        doc = reading.doc
        msp = doc.modelspace()
        blocks, blocks_left = blocksmod.explode_inserts(msp) if args.blocks else (0, [])
        sources, kept, origin = to_host.read_layout(msp, reading.spared)
    except (read.ReadError, output.OutputError) as err:
        print(f"explode_dxf: error: {err}", file=sys.stderr)
        return 1
    except Exception as err:  # whatever ezdxf raises on a drawing it read but cannot take apart
        print(f"explode_dxf: error: {path}: damaged DXF: {read.message(err)}", file=sys.stderr)
        return 1
    pieces = [p for s in sources for p in s.pieces]
    chunks = [pieces[i:i + CHUNK] for i in range(0, len(pieces), CHUNK)] or [[]]
    # the entities whose pieces all lie in the chunks up to each
    ends = list(itertools.accumulate(len(s.pieces) for s in sources))
    done_after = [bisect.bisect_right(ends, min((i + 1) * CHUNK, len(pieces))) for i in range(len(chunks))]
    progress = Progress(len(chunks) > 1 and not args.quiet)
    stage_done("read")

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
            run = run_host(host, work, args, chunks, done_after, len(sources) + len(kept), progress)
            del pieces, chunks
            stage_done("host run")
            refused = {i for i, o in run.outcomes.items() if o.kind == "refused"}
            restored = frozenset(i for i, o in run.outcomes.items() if o.kind == "restored")
            outcomes = from_host.outcomes_of(sources, run.out_files, refused, origin, restored)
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

        # the version that holds what is written: a curve R12 lacks that
        # became a path needs none
        write_version, lacking = write.version_to_write(
            doc, reading, {id(o.source.entity) for o in outcomes if o.vertices is not None})
        doc.dxfversion = write_version
        before = [from_host.nodes_before(o, run.outcomes) for o in outcomes]
        rows = report.summary_rows(outcomes, kept, before, reading.removed)
        records = jsonreport.entity_records(outcomes, kept, run.outcomes, before, reading.removed) if args.report else None
        # what the host made of each piece is in the outcomes now: the
        # pieces and the host's record of them go before the drawing is
        # written, the largest part of the job
        run.outcomes.clear()
        for source in sources:
            source.pieces = source.spans = ()
        stage_done("hand-over")

        picture = None
        # why the picture could not be drawn: the drawing is written all the same
        picture_failed = []
        if out_png:
            progress.show("drawing the picture ...")
            name = args.title or os.path.basename(path)
            if len(name) > TITLE_CHARS:  # a heading far wider than the picture cannot be drawn
                name = name[:TITLE_CHARS - 1] + "\u2026"
            try:
                picture = Picture(f"{name}: before EXPL", "after EXPL (nodes marked)", format_of(out_png))
                picture.draw_before(doc)
            except Exception as err:  # the drawing add-on or matplotlib, on a drawing they cannot show
                picture_failed.append(picture_failure(err))
                if picture is not None:
                    picture.close()
                picture = None
            stage_done("picture")
        paths = write.write_outcomes(msp, outcomes)
        expected = write.expected_content(doc)
        stage_done("write")

        total = [sum(r[i] for r in rows.values()) for i in range(6)]
        settings = run.settings
        caption = (f"EXPL {settings.describe()}.\n"
                   f"{total[1]} " + ("entity" if total[1] == 1 else "entities") + f" converted, {total[2]} left "
                   f"unchanged, {total[3]} refused with \"Too many nodes!\"; "
                   + (f"nodes {total[4]} before reduction, {total[5]} after." if settings.reduce
                      else f"{total[5]} node" + ("" if total[5] == 1 else "s") + " (no reduction)."))

        # An old output is never replaced by a half-written one, and the
        # two are replaced together or not at all.
        def write_dxf(tmp):
            try:
                write.save(doc, tmp)
                # the file's tags, and exactly the entities it is to hold
                dxfwrite.check_written(tmp, dxfwrite.written_with(doc, {h: t for h, (t, _) in
                                                                        expected.entities.items()}))
            except (dxfwrite.WrittenError, ValueError) as err:
                raise OSError(0, str(err))
            # read back whole as the source was read: names as they went in
            problems = write.check_written(tmp, expected, reading)
            if problems:
                raise OSError(0, "; ".join(problems))
            stage_done("write")

        def write_png(tmp):
            try:
                exploded = [o.source for o in outcomes if o.vertices is not None]
                picture.draw_after(doc, paths, {p.dxf.handle: f"{s.dxftype} #{s.handle}"
                                                for p, s in zip(paths, exploded)})
                picture.save(tmp, caption)
            except OSError:
                raise
            except Exception as err:  # as in the first half: no picture, the drawing all the same
                picture_failed.append(picture_failure(err))
                picture.close()
                return False
            stage_done("picture")
            return True

        def write_report(tmp):
            jsonreport.write(tmp, ROOT, [jsonreport.drawing_record(path, "ok", None, [out_dxf] + ([out_png] if out_png else []),
                                                           settings.describe(), time.monotonic() - started,
                                                           total + [sum(r[6] for r in rows.values())],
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

    if args.quiet:
        print(f"{path}: {total[1]} converted, {total[2]} unchanged, {total[3]} refused, {total[5]} nodes; wrote "
              f"{out_dxf}" + (f" and {out_png}" if out_png else "") + f" ({time.monotonic() - started:.2f} s)")
        stage_done("printout")
        phases.save(args.phase_times)
        return 0
    print(f"EXPL on {path}")
    print(f"  host: {host.describe()}")
    print(f"  settings: {settings.describe()}")
    if reading.recovered:
        print(f"  recovered: the normal read failed ({reading.recovered}); ezdxf's recover mode read it")
    note = report.version_note(reading, write_version, lacking)
    if note:
        print(f"  {note}")
    if blocks:
        print("  block references: " + (f"{blocks} INSERTs replaced by their content" if blocks != 1
                                         else "1 INSERT replaced by its content"))
    if origin != (0.0, 0.0):
        print(f"  handed to the host relative to ({origin[0]:.0f}, {origin[1]:.0f}) and moved back")
    own = sum(1 for s in sources if s.origin)
    if own:
        print(f"  {own} entities far from the others handed to the host relative to origins of their own and "
              "moved back" if own != 1 else "  1 entity far from the others handed to the host relative to an origin "
              "of its own and moved back")
    print()
    report.print_table(rows)
    print()
    if run.warnings:
        print(report.too_many_nodes(run.warnings, outcomes))
    notes = report.Report()
    for t, h, why in reading.removed:
        notes.add("left out", t, h, why)
    for why in reading.fixed:
        notes.add_audit_fix(why)
    for why in reading.errors:
        notes.add_audit_fix(why, "found by the audit, kept as it is (the output reads back with it)")
    unplaced = {id(insert): f"--blocks: its content cannot be placed: {why}" for insert, why in blocks_left}
    for k in kept:
        notes.add("kept as it came", k.dxftype, k.entity.dxf.handle, unplaced.get(id(k.entity), k.reason))
    for o in outcomes:
        t, h = o.source.dxftype, o.source.handle
        if o.source.note:
            notes.add("note", t, h, o.source.note, f"note: {t} #{h}: {o.source.note}")
        if o.refused and o.vertices is None:
            notes.add("refused", t, h, "\"Too many nodes!\", kept unchanged",
                      f"refused: {t} #{h} (\"Too many nodes!\"): kept as it came")
        elif o.refused:
            notes.add("partly converted", t, h, "segments refused with \"Too many nodes!\" kept as segments "
                      "of the path, the rest exploded",
                      f"partly converted: {t} #{h}: {o.refused} of its {o.converted + o.refused + o.left + o.restored} "
                      "segments refused (\"Too many nodes!\"), kept as segments of its path, the rest exploded")
        if o.empty:
            notes.add("kept as it came", t, h, "EXPL made a path of no nodes of it: it got 0 segments")
        elif o.left and o.vertices is None:
            notes.add("kept as it came", t, h, "too few segments for a path: EXPL leaves such a curve as it is, "
                      "without a warning")
        elif o.left:
            notes.add("note", t, h, "segments too short for a path left unchanged by EXPL, without a warning",
                      f"note: {t} #{h}: EXPL left {o.left} of its segments unchanged without a warning (too few "
                      "segments for a path)")
        if o.restored:
            notes.add("kept as it came", t, h, "EXPL's point sampling failed on "
                      + ("it" if not o.source.polyline else f"{o.restored} of its segments") + "; restored as it was")
    if picture is not None:
        for handle, (t, why) in picture.undrawn.items():
            notes.add("not in the picture", t, handle, why,
                      f"not in the picture: {t} #{handle} ({why}); it is in the exploded drawing as it should be")
    lines, grouped = notes.lines(every=args.list_all)
    for line in lines:
        print(line)
    if grouped:
        print("(lines of one type and one reason are grouped, with the first handles; --list-all names every "
              "entity on a line of its own)")
    for note, n in (picture.notes.items() if picture is not None else ()):
        print(f"picture: {note}" + (f" ({n} times)" if n and n > 1 else ""))
    if picture_failed:
        print(f"wrote {out_dxf}; no picture: {picture_failed[0]}")
        print(f"explode_dxf: warning: {out_png}: not written, the picture could not be drawn "
              f"({picture_failed[0]}); {out_dxf} is written"
              + ("; the earlier picture there stays as it was" if os.path.exists(out_png) else ""), file=sys.stderr)
    else:
        print(f"wrote {out_dxf}" + (f" and {out_png}" if out_png else ""))
    print(f"time: {time.monotonic() - started:.2f} s (host run {run.seconds:.2f} s)")
    stage_done("printout")
    phases.save(args.phase_times)
    return PICTURE_FAILED if picture_failed else 0




def picture_failure(err) -> str:
    """what stopped the picture, in one line"""
    text = read.message(err)
    return f"{type(err).__name__}: {text}" if text != type(err).__name__ else text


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
