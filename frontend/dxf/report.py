"""The printout: the table of what became of each type of entity, the
version the drawing is written in, and the lines below the table: what the
audit removed or changed, what was kept as it came and why, what was
refused or converted in part, what the picture could not show.

A drawing of thousands of entities kept for one reason (a title block's
short lines, too short for a path) would print thousands of lines; lines
of one kind, one type and one reason are printed as one, with their count
and the first few handles. `every=True` prints each on a line of its own.
"""
import sys
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

from ezdxf.lldxf import const

from .read import _HANDLE_IN_MESSAGE  # "MLINE(#30)" in an audit message
from .read import OLD_RELEASES, Reading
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


def summary_rows(outcomes, kept, before, removed=()):
    """rows of the summary table by DXF type: entities, converted, left
    unchanged, refused, nodes before and after reduction, and left out
    (those the reader removed, which the written file lacks)"""
    rows = {}

    def row(t):
        return rows.setdefault(t, [0, 0, 0, 0, 0, 0, 0])

    for t, _, _ in removed:
        row(t)[6] += 1

    for o, b in zip(outcomes, before):
        x = row(o.source.dxftype)
        x[0] += 1
        if o.vertices is not None:  # a polyline some of whose segments were refused too: converted in part
            x[1] += 1
        elif o.refused:
            x[3] += 1
        else:
            x[2] += 1
        if o.vertices is not None:
            x[5] += o.nodes
            x[4] += b
    for k in kept:
        x = row(k.dxftype)
        x[0] += 1
        x[2] += 1
    return rows


def print_table(rows, out=None):
    out = out or sys.stdout
    head = ("type", "entities", "converted", "unchanged", "refused", "nodes before", "nodes after", "left out")
    order = [t for t in READ_TYPES if t in rows] + sorted(t for t in rows if t not in READ_TYPES)
    columns = 7 if any(r[6] for r in rows.values()) else 6  # "left out" only where the reader left out any
    head = head[:columns + 1]
    rows = {t: r[:columns] for t, r in rows.items()}
    total = [sum(rows[t][i] for t in rows) for i in range(columns)]
    lines = [head] + [(t, *map(str, rows[t])) for t in order] + [("total", *map(str, total))]
    widths = [max(len(l[i]) for l in lines) for i in range(len(head))]
    for n, l in enumerate(lines):
        if n == len(lines) - 1:
            out.write("  ".join("-" * w for w in widths) + "\n")
        out.write("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(l, widths))) + "\n")
    return total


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
