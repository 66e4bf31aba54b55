"""The lines of the stand-in host's printout that programs read, in the
forms docs/host-lines.md gives: one table from a line's kind to its form
and to the record it gives.

A line is of a kind by how it starts; one that starts as a kind does but
lacks its form is refused (LineError), never read as another kind or as a
line for people. Every other line is for people: parse() gives None.

Run as a program, it checks printouts: every line of a documented kind in
the files given must have its form (exit status 1 otherwise).
"""
import math
import re
import sys
from dataclasses import dataclass
from typing import Callable, Iterable, List, NamedTuple, Optional, Pattern, Sequence

REG_BINARY = 3
RECORD_SIZE = 20  # the settings record "ExplOpt" as the add-on takes it


class LineError(ValueError):
    """a line that starts as a kind does but does not have its form"""

    def __init__(self, kind: str, line: str):
        super().__init__(f"the host's {kind} line cannot be read: {line}")
        self.kind = kind
        self.line = line


@dataclass(frozen=True)
class Registry:
    """`registry HKCU\\<key> ExplOpt: <value>`; type and data None: no value"""
    key: str
    type: Optional[int]
    data: Optional[bytes]

    @property
    def record(self) -> Optional[bytes]:
        """the settings record the add-on takes from this value: only one of
        type REG_BINARY and 20 bytes; None: the defaults stand"""
        if self.type == REG_BINARY and self.data is not None and len(self.data) == RECORD_SIZE:
            return self.data
        return None


@dataclass(frozen=True)
class Dialog:
    """`dialog <template> "<title>" closed with <int>`: the controls' lines follow"""
    template: str
    title: str
    closed_with: int


@dataclass(frozen=True)
class Control:
    """`  radio|check <n> on|off` or `  edit <n> "<text>"`: `shown` is on or
    off, or the edit box's text"""
    kind: str
    id: int
    shown: str


@dataclass(frozen=True)
class ListBox:
    """`  list <n>: <n> rows`"""
    id: int
    rows: int


@dataclass(frozen=True)
class Row:
    """`    <n> "<text>"`: a row of the list box above, from 1"""
    number: int
    text: str


@dataclass(slots=True)
class Outcome:
    """What EXPL did with one host entity, as the host saw it during that
    entity's call: "converted" (`sampled` points taken, a path of `kept`
    nodes left, the largest distance of a dropped one from its chord
    `dropped`), "unchanged", "refused" ("Too many nodes!") or "restored"
    (the point sampling failed after `sampled` points; the entity is back)."""
    kind: str
    sampled: int = 0
    kept: int = 0
    # the largest distance of a dropped node from its chord; None: unknown
    dropped: Optional[float] = 0.0

    def __post_init__(self):
        if self.dropped is not None and self.dropped < 0:
            self.dropped = None


class OutcomeLine(NamedTuple):
    """`outcome <id> ...`: the entity's id in the drawing file and its outcome"""
    id: int
    outcome: Outcome


@dataclass(frozen=True)
class Saved:
    """`saved <file>: <n> entities`"""
    file: str
    entities: int


@dataclass(frozen=True)
class WarningBox:
    """`warning: <text>`, a warning box the add-on showed"""
    text: str


@dataclass(frozen=True)
class Problem:
    """`fault: <text>` (a fault of the add-on) or `error: <text>` (the script
    stopped); `kind` is fault or error"""
    kind: str
    text: str


@dataclass(frozen=True)
class Finished:
    """`script <name>: ok`, the last line of a script that ran to its end"""
    script: str


TOO_MANY_NODES = "Too many nodes!"

_N = r"([0-9]+)"
_INT = r"(-?[0-9]+)"
# what std::to_chars writes for a float in its general form
_REAL = r"(-?(?:[0-9]+(?:\.[0-9]+)?(?:e[-+][0-9]+)?|inf)|-?nan)"
_TEXT = r'"(.*)"'


def _registry(m: re.Match, line: str) -> Registry:
    if m.group(2) == "none":
        return Registry(m.group(1), None, None)
    size, digits = int(m.group(4)), m.group(5)
    if len(digits) != 2 * size:
        raise LineError("registry", line)
    return Registry(m.group(1), int(m.group(3)), bytes.fromhex(digits))


# the distance of every path that lost no node, one float for them all:
# each entity's outcome keeps it until the job ends
_NONE_DROPPED = 0.0


def _outcome(m: re.Match, _: str) -> OutcomeLine:
    ident = int(m.group(1))
    if m.group(2):
        dropped = float(m.group(5))
        if dropped == 0.0 and math.copysign(1.0, dropped) > 0:  # not -0.0
            dropped = _NONE_DROPPED
        return OutcomeLine(ident, Outcome("converted", int(m.group(3)), int(m.group(4)), dropped))
    if m.group(7):
        return OutcomeLine(ident, Outcome("restored", int(m.group(7))))
    return OutcomeLine(ident, Outcome(m.group(6)))


def _control(m: re.Match, _: str) -> Control:
    return Control(m.group(1), int(m.group(2)), m.group(3))


class Kind(NamedTuple):
    """a kind of line: its name, how it starts, its whole form, and what
    makes its record from the form's match (and may refuse it yet)"""
    name: str
    start: str
    form: Pattern
    make: Callable[[re.Match, str], object]


def _kind(name: str, start: str, form: str, make: Callable[[re.Match, str], object]) -> Kind:
    return Kind(name, start, re.compile(form, re.ASCII), make)


# The table, the most frequent kind first. No kind's start is the start of
# another's.
KINDS: Sequence[Kind] = (
    _kind("outcome", "outcome ",
          rf"outcome {_N} (?:(converted) {_N} {_N} {_REAL}|(unchanged|refused)|restored {_N})", _outcome),
    _kind("saved", "saved ", rf"saved (\S+): {_N} entities", lambda m, _: Saved(m.group(1), int(m.group(2)))),
    _kind("registry", "registry ",
          r"registry HKCU\\(.*) ExplOpt: (none|type ([0-9]+) ([0-9]+) bytes ([0-9A-F]*))", _registry),
    _kind("dialog", "dialog ", rf'dialog (\S+) {_TEXT} closed with {_INT}',
          lambda m, _: Dialog(m.group(1), m.group(2), int(m.group(3)))),
    _kind("radio", "  radio ", rf"  (radio) {_N} (on|off)", _control),
    _kind("check", "  check ", rf"  (check) {_N} (on|off)", _control),
    _kind("edit", "  edit ", rf"  (edit) {_N} {_TEXT}", _control),
    _kind("list", "  list ", rf"  list {_N}: {_N} rows", lambda m, _: ListBox(int(m.group(1)), int(m.group(2)))),
    _kind("row", "    ", rf"    {_N} {_TEXT}", lambda m, _: Row(int(m.group(1)), m.group(2))),
    _kind("warning", "warning:", r"warning: (.*)", lambda m, _: WarningBox(m.group(1))),
    _kind("fault", "fault:", r"(fault): (.*)", lambda m, _: Problem(m.group(1), m.group(2))),
    _kind("error", "error:", r"(error): (.*)", lambda m, _: Problem(m.group(1), m.group(2))),
    _kind("script", "script ", r"script (.+): ok", lambda m, _: Finished(m.group(1))),
)


def parse(line: str):
    """the record of a line of a documented kind (without its line end);
    None for a line for people; LineError for one that starts as a kind
    does but lacks its form"""
    for kind in KINDS:
        if line.startswith(kind.start):
            m = kind.form.fullmatch(line)
            if m is None:
                raise LineError(kind.name, line)
            return kind.make(m, line)
    return None


def kind_of(line: str) -> Optional[str]:
    """the name of the kind a line starts as, or None"""
    return next((k.name for k in KINDS if line.startswith(k.start)), None)


def records(lines: Iterable[str]) -> List[object]:
    """the records of the lines of documented kinds, in order"""
    return [r for r in map(parse, lines) if r is not None]


def check(path: str, seen: Optional[set] = None) -> List[str]:
    """what is wrong with the printout in a file: one text for each line of
    a documented kind that lacks its form; the kinds found go into `seen`"""
    wrong = []
    with open(path, "rb") as f:
        for number, raw in enumerate(f, 1):
            line = raw.decode("utf-8", errors="replace").rstrip("\n")
            try:
                parse(line)
            except LineError as err:
                wrong.append(f"{path}:{number}: {err}")
            if seen is not None:
                seen.add(kind_of(line))
    return wrong


def main(argv: List[str]) -> int:
    every = argv[:1] == ["--every-kind"]
    paths = argv[1:] if every else argv
    if not paths:
        print("usage: hostlines.py [--every-kind] PRINTOUT...\n"
              "  each line of a documented kind must have its form; with --every-kind,\n"
              "  every kind must be found in the printouts together", file=sys.stderr)
        return 2
    wrong: List[str] = []
    seen: set = set()
    for path in paths:
        try:
            wrong += check(path, seen)
        except OSError as err:
            wrong.append(f"{path}: {err.strerror}")
    if every:
        wrong += [f"no line of kind {k.name} in the printouts" for k in KINDS if k.name not in seen]
    for w in wrong:
        print(w)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
