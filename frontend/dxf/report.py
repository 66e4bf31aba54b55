"""The printout, the job's last stage: what was read and how, the settings,
the table of what became of each type of entity, and the lines below the
table: what the audit removed or changed, what was kept as it came and
why, what was refused or converted in part, what the picture could not
show, and what was written. It takes what every stage before it left: the
reading, the block references replaced, the origins, the host's run, the
outcomes and their tally, the version written, the picture.

A drawing of thousands of entities kept for one reason (a title block's
short lines, too short for a path) would print thousands of lines; lines
of one kind, one type and one reason are printed as one, with their count
and the first few handles. `every=True` prints each on a line of its own.
"""
import os
import sys
import time
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

from ezdxf.lldxf import const

from .read import _HANDLE_IN_MESSAGE  # "MLINE(#30)" in an audit message
from .read import OLD_RELEASES, Reading
from .from_host import Row
from .to_host import READ_TYPES
from .write import NEWEST, release

# the handles a grouped line names
FIRST_FEW = 5


@dataclass
class Item:
    kind: str  # "kept as it came", "refused", ...
    dxftype: str
    handle: str
    reason: str  # what lines of one group share
    line: str  # the line of this item alone


def _plural(n: int, word: str) -> str:
    """'1 LINE', '3 LINEs', '2 HATCHes'"""
    if n == 1:
        return f"{n} {word}"
    return f"{n} {word}" + ("es" if word.upper().endswith(("CH", "SH", "S", "X")) else "s")


class Report:
    def __init__(self):
        self.items: List[Item] = []

    def add(self, kind: str, dxftype: str, handle: str, reason: str, line: str = "") -> None:
        """one entity; its line alone is "kind: TYPE #handle (reason)"
        unless given. A reason in the audit's words names the entity
        ("Deleted entity INSERT(#36) without ..."): its group's does not."""
        self.items.append(Item(kind, dxftype, handle, _HANDLE_IN_MESSAGE.sub(r"\1", reason),
                               line or f"{kind}: {dxftype} #{handle} ({reason})"))

    def add_audit_fix(self, message: str, kind: str = "changed by the audit") -> None:
        """a change the audit made (or a fault it found), in its own
        words; those that differ only in the entity they name form one
        group"""
        found = _HANDLE_IN_MESSAGE.findall(message)
        shared = _HANDLE_IN_MESSAGE.sub(r"\1", message)
        self.items.append(Item(kind, "", found[0][1] if found else "", shared, f"{kind}: {message}"))

    def lines(self, every: bool = False) -> Tuple[List[str], bool]:
        """the printout's lines, and whether any of them stands for more
        than one entity"""
        if every:
            return [i.line for i in self.items], False
        groups: Dict[Tuple[str, str, str], List[Item]] = {}
        for i in self.items:
            groups.setdefault((i.kind, i.dxftype, i.reason), []).append(i)
        out, grouped = [], False
        for (kind, dxftype, reason), members in groups.items():
            if len(members) == 1:
                out.append(members[0].line)
                continue
            grouped = True
            handles = [f"#{i.handle}" for i in members if i.handle]
            named = ", ".join(handles[:FIRST_FEW]) + (f" and {len(handles) - FIRST_FEW} more"
                                                       if len(handles) > FIRST_FEW else "")
            if dxftype:
                out.append(f"{kind}: {_plural(len(members), dxftype)} ({reason}): {named}")
            else:  # the audit's words name the type
                out.append(f"{kind}, {len(members)} times: {reason}" + (f": {named}" if named else ""))
        return out, grouped


def print_table(rows: Dict[str, Row], total: Row, out=None) -> None:
    """the table of what became of each type of entity, and the total"""
    out = out or sys.stdout
    head = ("type", "entities", "converted", "unchanged", "refused", "nodes before", "nodes after", "left out")
    order = [t for t in READ_TYPES if t in rows] + sorted(t for t in rows if t not in READ_TYPES)
    columns = 7 if total.left_out else 6  # "left out" only where the reader left out any
    head = head[:columns + 1]
    lines = [head] + [(t, *map(str, rows[t].values()[:columns])) for t in order] + \
        [("total", *map(str, total.values()[:columns]))]
    widths = [max(len(l[i]) for l in lines) for i in range(len(head))]
    for n, l in enumerate(lines):
        if n == len(lines) - 1:
            out.write("  ".join("-" * w for w in widths) + "\n")
        out.write("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(l, widths))) + "\n")


def too_many_nodes(warnings: int, outcomes) -> str:
    """how often EXPL warned, and why that is not the number of entities
    refused: it warns once for each curve, and once for each polyline
    segment, that would need more than its 7493 segments"""
    said = f"\"Too many nodes!\" shown {warnings} time" + ("s" if warnings != 1 else "")
    whole = sum(1 for o in outcomes if o.refused and o.vertices is None)
    partly = sum(1 for o in outcomes if o.refused and o.vertices is not None)
    if warnings == whole and not partly:
        return said
    parts = ([f"{whole} kept as " + ("it" if whole == 1 else "they") + " came"] if whole else []) + \
        ([f"{partly} converted in part"] if partly else [])
    entities = whole + partly
    return (f"{said}, once for each curve and each polyline segment that would need more than 7493 segments; "
            + ("it belongs to 1 entity" if warnings == 1 else
               f"they belong to {entities} " + ("entity" if entities == 1 else "entities")) + f" ({', '.join(parts)})")


def version_note(reading: Reading, version: str, lacking: List[str]) -> Optional[str]:
    """why the drawing is written in another version than it names or reads
    as, or what it names that is no version; None when there is nothing to
    say"""
    named, read_as = reading.version_named, reading.version_read
    odd = "" if not named or reading.named_version else f"its header names the version {named!r}, which no DXF " \
        "version has: "
    if lacking:
        return (f"{odd}written as DXF {release(version)}, the lowest that holds all of it: "
                + (f"it is {release(read_as)}" if reading.named_version else
                   f"it reads as {release(read_as)} (so does every drawing that names no version)")
                + f", which lacks {', '.join(lacking)}")
    if reading.headerless and reading.named_version:
        return (f"written as DXF {release(version)}: it names {release(named)}, but its entries have the "
                "subclass markers of R2000 and later (read as R12 they would lose what those hold)")
    if reading.headerless:
        return (f"{odd}written as DXF {release(version)}: it names no version, and its entities "
                "are those of R2000 and later")
    if odd:
        return f"{odd}read and written as DXF {release(version)}"
    if named in OLD_RELEASES or (named and named < const.DXF12):
        return f"written as DXF {release(version)}: {release(named)} is older than any version ezdxf writes"
    if named in (const.DXF13, const.DXF14):
        return (f"written as DXF {release(version)}: ezdxf writes no {release(named)}, and reads it as R2000, "
                "which holds all it has")
    if named > NEWEST:
        return (f"written as DXF {release(version)}: it names {named}, newer than any version ezdxf knows, and "
                f"{release(NEWEST)} is the newest it writes")
    if version != read_as:
        return f"written as DXF {release(version)}"
    return None


@dataclass
class Job:
    """what the printout tells of a job that wrote its outputs"""
    path: str
    host: str  # the host, as it describes itself
    settings: object  # those EXPL ran with (host.Settings)
    reading: Reading
    version: str  # the DXF version written, and what the version read lacks
    lacking: List[str]
    inserts: int  # the block references --blocks replaced
    inserts_left: List[Tuple[object, str]]  # those it left as they are, and why
    origin: Tuple[float, float]  # the drawing was handed over relative to it
    outcomes: list  # from_host.EntityOutcome of each source
    kept: list  # to_host.Kept
    rows: Dict[str, Row]
    total: Row
    warnings: int  # "Too many nodes!" shown
    host_seconds: float
    picture: Optional[object]  # picture.Picture, drawn
    picture_failed: str  # why there is no picture; '' when there is one or none was asked for
    out_dxf: str
    out_png: Optional[str]
    started: float  # time.monotonic() at the job's start


def quiet(job: Job) -> None:
    """--quiet: one line, and the warning of a picture that could not be
    drawn"""
    t = job.total
    wrote = f"wrote {job.out_dxf}" + (f"; no picture: {job.picture_failed}" if job.picture_failed
                                      else f" and {job.out_png}" if job.out_png else "")
    print(f"{job.path}: {t.converted} converted, {t.unchanged} unchanged, {t.refused} refused, {t.nodes_after} "
          f"nodes; {wrote} ({time.monotonic() - job.started:.2f} s)")
    _warn_of_no_picture(job)


def printout(job: Job, every: bool = False) -> None:
    """the whole printout; `every` (--list-all) names each entity on a line
    of its own"""
    reading, outcomes = job.reading, job.outcomes
    print(f"EXPL on {job.path}")
    print(f"  host: {job.host}")
    print(f"  settings: {job.settings.describe()}")
    if reading.recovered:
        print(f"  recovered: the normal read failed ({reading.recovered}); ezdxf's recover mode read it")
    note = version_note(reading, job.version, job.lacking)
    if note:
        print(f"  {note}")
    if job.inserts:
        print("  block references: " + (f"{job.inserts} INSERTs replaced by their content" if job.inserts != 1
                                         else "1 INSERT replaced by its content"))
    if job.origin != (0.0, 0.0):
        print(f"  handed to the host relative to ({job.origin[0]:.0f}, {job.origin[1]:.0f}) and moved back")
    own = sum(1 for o in outcomes if o.source.origin)
    if own:
        print(f"  {own} entities far from the others handed to the host relative to origins of their own and "
              "moved back" if own != 1 else "  1 entity far from the others handed to the host relative to an origin "
              "of its own and moved back")
    print()
    print_table(job.rows, job.total)
    print()
    if job.warnings:
        print(too_many_nodes(job.warnings, outcomes))
    lines, grouped = _notes(job).lines(every=every)
    for line in lines:
        print(line)
    if grouped:
        print("(lines of one type and one reason are grouped, with the first handles; --list-all names every "
              "entity on a line of its own)")
    picture = job.picture
    for note, n in (picture.notes.items() if picture is not None else ()):
        print(f"picture: {note}" + (f" ({n} times)" if n and n > 1 else ""))
    if job.picture_failed:
        print(f"wrote {job.out_dxf}; no picture: {job.picture_failed}")
        _warn_of_no_picture(job)
    else:
        print(f"wrote {job.out_dxf}" + (f" and {job.out_png}" if job.out_png else ""))
    print(f"time: {time.monotonic() - job.started:.2f} s (host run {job.host_seconds:.2f} s)")


def _warn_of_no_picture(job: Job) -> None:
    if job.picture_failed:
        print(f"explode_dxf: warning: {job.out_png}: not written, the picture could not be drawn "
              f"({job.picture_failed}); {job.out_dxf} is written"
              + ("; the earlier picture there stays as it was" if os.path.exists(job.out_png) else ""), file=sys.stderr)


def _notes(job: Job) -> Report:
    """the lines below the table, of each entity the reader, EXPL or the
    picture did not take as the others"""
    notes = Report()
    reading = job.reading
    for t, h, why in reading.removed:
        notes.add("left out", t, h, why)
    for why in reading.fixed:
        notes.add_audit_fix(why)
    for why in reading.errors:
        notes.add_audit_fix(why, "found by the audit, kept as it is (the output reads back with it)")
    unplaced = {id(insert): f"--blocks: its content cannot be placed: {why}" for insert, why in job.inserts_left}
    for k in job.kept:
        notes.add("kept as it came", k.dxftype, k.entity.dxf.handle, unplaced.get(id(k.entity), k.reason))
    for o in job.outcomes:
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
    if job.picture is not None:
        for handle, (t, why) in job.picture.undrawn.items():
            notes.add("not in the picture", t, handle, why,
                      f"not in the picture: {t} #{handle} ({why}); it is in the exploded drawing as it should be")
    return notes
