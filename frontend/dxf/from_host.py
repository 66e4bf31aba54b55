"""What EXPL made of each entity: the host's result files and its outcome
of each piece joined into one path per entity, moved back from the origin
it was handed over relative to; and those outcomes counted by DXF type,
for the table, the picture's caption and the JSON report.

It takes the sources and kept entities from to_host, and from the host
run (host.Run) the result files it saved and its outcome of each piece.
"""
import math
from array import array
from dataclasses import astuple, dataclass
from typing import Dict, List, Optional, Tuple

import numpy as np

from . import drawfile
from .to_host import CURVE_TYPES, SPAN, Source


@dataclass(slots=True)
class EntityOutcome:
    """What EXPL made of one DXF entity handed to it (a source; the host's
    Outcome is of one of its pieces): `vertices` of its path in the drawing's
    own coordinates, five reals a vertex (x, y, start width, end width,
    bulge, the layout of ezdxf's LWPOLYLINE point array, which takes it as
    it is), or None when it stays as it came; `converted`, `refused` and
    `left` count its pieces (left: unconverted without a warning;
    restored: put back after its point sampling failed)."""
    source: Source
    vertices: Optional[array]
    closed: bool
    converted: int
    refused: int
    left: int = 0
    restored: int = 0
    empty: bool = False  # a path without nodes: nothing to write
    nodes_before: int = 0  # an exploded source's nodes before reduction
    # the largest distance of a node the reduction dropped from its chord;
    # None: not converted, or the host could not tell
    largest_drop: Optional[float] = None

    @property
    def nodes(self) -> int:
        return len(self.vertices) // 5 if self.vertices is not None else 0

    def vertex_rows(self) -> List[Tuple[float, float, float, float, float]]:
        v = self.vertices
        return list(zip(v[0::5], v[1::5], v[2::5], v[3::5], v[4::5]))


def _widths(nodes: np.ndarray, ws: float, we: float) -> np.ndarray:
    """the start and end width of each chord between the nodes (n x 2),
    varying from ws to we along the segment by the length the chords cover"""
    if ws == we:
        return np.full((max(len(nodes) - 1, 0), 2), (ws, we), dtype=np.float64)
    done = np.concatenate(([0.0], np.cumsum(np.hypot(*np.diff(nodes, axis=0).T))))
    total = done[-1] or 1.0
    along = ws + (we - ws) * done / total
    return np.column_stack((along[:-1], along[1:]))


def _packed(rows: np.ndarray) -> array:
    out = array("d")
    out.frombytes(np.ascontiguousarray(rows, dtype=np.float64).tobytes())
    return out


def _plus_zero(x: float) -> bool:
    return x == 0.0 and math.copysign(1.0, x) > 0


class _Nodes:
    """the nodes of one result file's paths (m x 2), and as vertex rows
    moved back from the drawing's origin, without widths or bulges (m x 5,
    their bytes): most paths are a run of those rows as they are"""
    __slots__ = ("nodes", "rows")

    def __init__(self, nodes: np.ndarray, origin: Tuple[float, float]):
        self.nodes = nodes
        rows = np.zeros((len(nodes), 5))
        rows[:, :2] = nodes + origin
        self.rows = memoryview(rows).cast("B") if len(rows) else memoryview(b"")

    def moved(self, first: int, n: int, own: Optional[Tuple[float, float]]) -> np.ndarray:
        """the rows first:first + n as vertex rows, moved back from the
        drawing's origin or the source's own"""
        if own is None:
            return np.frombuffer(self.rows[40 * first:40 * (first + n)], dtype=np.float64).reshape(n, 5).copy()
        rows = np.zeros((n, 5))
        rows[:, :2] = self.nodes[first:first + n] + own
        return rows

    def extend(self, out: array, first: int, n: int, own: Optional[Tuple[float, float]]) -> None:
        """appends the rows first:first + n to out, as moved() makes them"""
        if own is None:
            out.frombytes(self.rows[40 * first:40 * (first + n)])
        else:
            out.frombytes(self.moved(first, n, own).tobytes())


def outcome_of(source: Source, results: Dict[int, tuple], host_outcomes: Dict[int, object]) -> EntityOutcome:
    """joins what the host made of each piece of the source (`results`: a
    path's (_Nodes, first, count, closed) by its id, its nodes moved back
    from the drawing's local origin), moved back from the source's own
    origin where it has one"""
    own = source.origin or None  # None: the drawing's origin, which the file's rows are moved back from
    got = [results.get(p.id) for p in source.pieces]
    paths = sum(1 for g in got if g is not None)
    kinds = [o.kind for o in map(host_outcomes.get, (p.id for p in source.pieces)) if o is not None]
    refused, restored = kinds.count("refused"), kinds.count("restored")
    left = len(got) - paths - refused - restored if source.dxftype in CURVE_TYPES else 0
    if not paths:
        return EntityOutcome(source, None, source.closed, 0, refused, left, restored)
    if not source.polyline:
        nodes, first, n, closed = next(g for g in got if g is not None)
        if not n:
            return EntityOutcome(source, None, closed, 0, refused, left, restored, empty=True)
        out = array("d")
        nodes.extend(out, first, n, own)
        return EntityOutcome(source, out, closed, 1, refused, left, restored)

    # A polyline: the nodes of its pieces one after the other. The last node
    # of a piece (at t = 1, to the precision of the parameter's steps) is
    # the next piece's start vertex, which that piece begins with; so it is
    # left out wherever a piece follows, and for a closed polyline also at
    # the end, where it is the first vertex. A piece that EXPL left
    # unchanged keeps its segment: its start vertex with its bulge and
    # widths. The chords of an exploded segment take its widths, varying
    # along it as the segment's did.
    out = array("d")
    last = len(source.pieces) - 1
    spans = source.spans
    for i, result in enumerate(got):
        sx, sy, ex, ey, bulge, ws, we = spans[SPAN * i:SPAN * i + SPAN]
        followed = i < last or source.closed
        if result is not None:
            nodes, first, n, _ = result
            keep = n - 1 if followed and n > 1 else n
            if ws == we:
                # the chords' widths: (ws, we) on each node but the last
                at = len(out)
                nodes.extend(out, first, keep, own)
                chords = min(keep, n - 1)
                if chords > 0 and not (_plus_zero(ws) and _plus_zero(we)):
                    out[at + 2:at + 5 * chords:5] = array("d", (ws,)) * chords
                    out[at + 3:at + 5 * chords:5] = array("d", (we,)) * chords
            else:
                rows = nodes.moved(first, n, own)
                rows[:n - 1, 2:4] = _widths(rows[:, :2], ws, we)
                out.frombytes(rows[:keep].tobytes())
        else:
            out.extend((sx, sy, ws, we, bulge))
            if not followed:
                out.extend((ex, ey, 0.0, 0.0, 0.0))
    return EntityOutcome(source, out, source.closed, paths, refused, left, restored)


def outcomes_of(sources: List[Source], files: List[str], host_outcomes: Dict[int, object],
                origin: Tuple[float, float]) -> List[EntityOutcome]:
    """What EXPL made of each source, from the host's result files and its
    outcome of each piece (by id), once the host is done with them all."""
    join = Join(sources, files, origin)
    return join.done(host_outcomes)


class Join:
    """What EXPL made of each source, joined as the host saves its result
    files (`saved`, host.explode's), so that the join goes on beside the
    host's run, and the rest once it is over (`done`). The files are read
    one at a time: the pieces' ids rise through the files as through the
    sources, so each source is joined once the file with its last piece is
    read, and its results are dropped then, not kept for the whole
    drawing."""

    def __init__(self, sources: List[Source], files: List[str], origin: Tuple[float, float]):
        self.sources = sources
        self.files = files
        self.origin = origin
        self.found = {}
        self.read = 0  # files read
        self.last = 0  # the largest id read so far
        self.out: List[EntityOutcome] = []
        self.failed: Optional[Exception] = None

    def saved(self, files_saved: int, host_outcomes: Dict[int, object]) -> None:
        """joins the sources whose pieces lie in the first `files_saved`
        files; a file that cannot be read is told of by done(), once the
        host's run has said whether it wrote its results at all"""
        if self.failed is None:
            try:
                self._join(files_saved, host_outcomes)
            except (OSError, ValueError) as err:
                self.failed = err

    def done(self, host_outcomes: Dict[int, object]) -> List[EntityOutcome]:
        """the outcome of every source, in their order"""
        if self.failed is not None:
            raise self.failed
        self._join(len(self.files), host_outcomes)
        return self.out

    def _join(self, available: int, host_outcomes: Dict[int, object]) -> None:
        found, sources = self.found, self.sources
        while len(self.out) < len(sources):
            s = sources[len(self.out)]
            need = s.pieces[-1].id
            while self.last < need and self.read < len(self.files):
                if self.read >= available:
                    return  # the host has not saved it yet
                got = drawfile.read_paths(self.files[self.read])
                self.read += 1
                for i in got.others:
                    found.pop(i, None)
                nodes = _Nodes(got.nodes, self.origin)
                for i, (first, n, closed) in got.at.items():
                    found[i] = (nodes, first, n, closed)
                self.last = max(self.last, got.last)
            o = outcome_of(s, found, host_outcomes)
            if o.vertices is not None:
                o.nodes_before = _nodes_before(o, host_outcomes)
                o.largest_drop = _largest_drop(s, host_outcomes)
            self.out.append(o)
            for p in s.pieces:
                found.pop(p.id, None)


def _nodes_before(outcome: EntityOutcome, host_outcomes: Dict[int, object]) -> int:
    """the nodes of an exploded source's path before reduction, from the
    points the host sampled of each piece, joined as outcome_of joins the
    kept nodes"""
    src = outcome.source
    if not src.polyline:
        return host_outcomes[src.pieces[0].id].sampled
    n = 0
    for i, piece in enumerate(src.pieces):
        followed = i < len(src.pieces) - 1 or src.closed
        r = host_outcomes.get(piece.id)
        if r is not None and r.kind == "converted":
            n += r.sampled - (1 if followed and r.sampled > 1 else 0)
        else:
            n += 1 if followed else 2
    return n


def _largest_drop(source: Source, host_outcomes: Dict[int, object]) -> Optional[float]:
    """the largest distance of a node the reduction dropped from its chord,
    over the source's converted pieces; None when the host could not tell"""
    drops = [host_outcomes[p.id].dropped for p in source.pieces
             if p.id in host_outcomes and host_outcomes[p.id].kind == "converted"]
    if not drops or any(d is None for d in drops):
        return None
    return max(drops)


@dataclass
class Row:
    """what became of the entities of one DXF type, or of all: a row of the
    printout's table"""
    entities: int = 0
    converted: int = 0  # a polyline some of whose segments were refused too counts here
    unchanged: int = 0
    refused: int = 0
    nodes_before: int = 0  # of the converted ones' paths, before reduction
    nodes_after: int = 0
    left_out: int = 0  # those the reader removed, which the written file lacks

    def values(self) -> List[int]:
        return list(astuple(self))


def tally(outcomes: List[EntityOutcome], kept, removed=()) -> Tuple[Dict[str, Row], Row]:
    """the rows by DXF type of the sources' outcomes, the kept entities and
    those the reader removed ((type, handle, why) each), and their total"""
    rows: Dict[str, Row] = {}

    def row(t: str) -> Row:
        return rows.setdefault(t, Row())

    for t, _, _ in removed:
        row(t).left_out += 1
    for o in outcomes:
        r = row(o.source.dxftype)
        r.entities += 1
        if o.vertices is not None:
            r.converted += 1
            r.nodes_before += o.nodes_before
            r.nodes_after += o.nodes
        elif o.refused:
            r.refused += 1
        else:
            r.unchanged += 1
    for k in kept:
        r = row(k.dxftype)
        r.entities += 1
        r.unchanged += 1
    total = Row(*(sum(column) for column in zip(*(r.values() for r in rows.values())))) if rows else Row()
    return rows, total
