"""The lines of the printout below the table: what the audit removed or
changed, what was kept as it came and why, what was refused or converted
in part, what the picture could not show.

A drawing of thousands of entities kept for one reason (a title block's
short lines, too short for a path) would print thousands of lines; lines
of one kind, one type and one reason are printed as one, with their count
and the first few handles. `every=True` prints each on a line of its own.
"""
from dataclasses import dataclass
from typing import Dict, List, Tuple

from .read import _HANDLE_IN_MESSAGE  # "MLINE(#30)" in an audit message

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
