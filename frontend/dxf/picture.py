"""The before-and-after picture: the drawing as it came and as EXPL left
it, side by side in one PNG at one scale, drawn by ezdxf's drawing add-on
with matplotlib, the nodes of the exploded entities marked where they can
be told apart, and a caption with the settings and the counts.

The picture's format follows its file name: PNG, or SVG and PDF, which
are vector pictures. A PNG marks the nodes only where they can be told
apart at its size; a vector picture marks every node, each path's
markers a third of its nodes' spacing, so that zooming in shows them
apart. In the SVG each path drawn of an entity is titled with the type
and handle of that entity (for an exploded path: of the entity it was
made of), which a browser shows when the pointer rests on it.

ezdxf's frontend resolves what each entity looks like (colour, line
weight, line type, fills, texts; entities on layers that are off or frozen
are not drawn) and hands the geometry to the backend here, which keeps it
all in drawing order and adds it to the axes as one collection at the end:
one artist per entity would cost a data-limit update each, the larger part
of the time on a large drawing. Straight LWPOLYLINEs, as every path EXPL
makes from DXF R2000 on, go to the backend as their vertex arrays, without
a detour through curves.

An entity that ezdxf cannot draw (an MLINE whose style names a line type
the drawing does not define, say) is left out of the picture, the rest of
its half drawn, and named in `Picture.undrawn`: the picture never costs
the drawing. One that ezdxf's drawing add-on or matplotlib cannot draw at
all costs only the picture: `begin` and `Picture.finish` say why.

The picture takes the drawing twice: as it came, once the host's outcomes
are known (`begin`), and as EXPL left it, with the paths the write stage
put in the entities' places, as it is written (`Picture.finish`).
"""
import io
import itertools
import logging
import re
from typing import Optional, Tuple

import matplotlib
import numpy as np

matplotlib.use("Agg")  # files only, no screen
# a text style whose font is not on this machine is drawn in the default
# font; matplotlib need not say so once per text
logging.getLogger("matplotlib.font_manager").setLevel(logging.ERROR)

import ezdxf.path  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
from ezdxf.addons.drawing import Frontend, RenderContext  # noqa: E402
from ezdxf.addons.drawing.config import Configuration, LinePolicy  # noqa: E402
from ezdxf.addons.drawing.matplotlib import MatplotlibBackend  # noqa: E402
from ezdxf.addons.drawing.properties import LayerProperties, LayoutProperties  # noqa: E402
from ezdxf.entities import DXFGraphic, Insert  # noqa: E402
from ezdxf.lldxf.const import DXFInvalidLineType  # noqa: E402
from matplotlib.collections import PathCollection  # noqa: E402
from matplotlib.colors import to_rgba_array  # noqa: E402
from matplotlib.path import Path  # noqa: E402

from . import limits  # noqa: E402
from .read import message  # noqa: E402

NODE_COLOUR = "#d62728"
DPI = 100
# a node is marked when the nodes of its path lie at least this many
# pixels apart on average: closer, the markers would merge into a thick
# line that hides the path and its colour
MIN_NODE_GAP_PX = 4.0
# marker diameter: a third of that average gap, within these bounds
MARKER_PX = (1.5, 5.0)
# the formats a picture's file name may ask for; any other name is a PNG
FORMATS = {".svg": "svg", ".pdf": "pdf"}
# the characters of the picture's heading that are drawn
TITLE_CHARS = 120


def format_of(path: str) -> str:
    """the picture's format by its file name's extension"""
    for ext, fmt in FORMATS.items():
        if path.lower().endswith(ext):
            return fmt
    return "png"


# polyline vertex flag: a control point of a spline-fit polyline's frame
_SPLINE_FRAME_VERTEX = 16


class _AxesSink:
    """Stands in for the axes towards ezdxf's backend methods that are not
    replaced below (texts, fills, points): what they would add as an artist
    goes into the backend's stream instead."""

    def __init__(self, backend, ax):
        self._backend = backend
        self._ax = ax

    def add_patch(self, patch):
        path = patch.get_path().transformed(patch.get_patch_transform())
        self._backend._add(path, patch.get_edgecolor() if patch.get_linewidth() else "none",
                           patch.get_facecolor() if patch.get_fill() else "none", patch.get_linewidth())

    def add_line(self, line):
        self._backend._add(Path(line.get_xydata()), line.get_color(), "none", line.get_linewidth())

    def add_collection(self, collection, **_):
        for path in collection.get_paths():
            self._backend._add(path, collection.get_edgecolor()[0], "none", collection.get_linewidth()[0])

    def scatter(self, xs, ys, c=None, **_):
        self._backend.points += zip(xs, ys)
        self._backend.point_colours += [c] * len(xs)

    def fill(self, xs, ys, color=None, **_):
        xy = np.column_stack([xs, ys])
        # closed=True takes the last vertex for the closing code: repeat the first
        self._backend._add(Path(np.vstack([xy, xy[:1]]), closed=True), "none", color, 0.0)

    def __getattr__(self, name):
        return getattr(self._ax, name)


class _CollectingBackend(MatplotlibBackend):
    """ezdxf's matplotlib backend, drawing into one collection"""

    def __init__(self, ax):
        super().__init__(ax, adjust_figure=False)
        self.real_ax = ax
        self.ax = _AxesSink(self, ax)
        self.paths, self.edges, self.faces, self.widths = [], [], [], []
        self.points, self.point_colours = [], []
        # the title of each path, when titles are wanted (None: not kept)
        self.titles = None
        self.names = {}  # handle: the title of what is drawn of that entity

    def _title(self) -> str:
        # the entity of the layout being drawn: a block reference's content
        # and a text's glyphs are drawn as parts of it
        entity = self.entity_stack[0][0] if self.entity_stack else None
        if entity is None:
            return ""
        handle = entity.dxf.get("handle")
        return self.names.get(handle) or f"{entity.dxftype()} #{handle}"

    def _add(self, path, edge, face, width):
        self.paths.append(path)
        self.edges.append(edge)
        self.faces.append(face)
        self.widths.append(width)
        if self.titles is not None:
            self.titles.append(self._title())

    def mark(self):
        """how much has been drawn so far, and the entities being drawn, to
        take it back with undo()"""
        return len(self.paths), len(self.points), len(self.entity_stack)

    def undo(self, mark):
        n_paths, n_points, depth = mark
        del self.entity_stack[depth:]  # an entity that failed was never exited
        for kept in (self.paths, self.edges, self.faces, self.widths):
            del kept[n_paths:]
        del self.points[n_points:]
        del self.point_colours[n_points:]

    def draw_line(self, start, end, properties):
        if start.isclose(end):
            self.draw_point(start, properties)
        else:
            self._add(Path([(start.x, start.y), (end.x, end.y)]), properties.color, "none",
                      self.get_lineweight(properties))

    def draw_solid_lines(self, lines, properties):
        xy, codes = [], []
        for s, e in lines:
            if s.isclose(e):
                self.draw_point(s, properties)
            else:
                xy += [(s.x, s.y), (e.x, e.y)]
                codes += [Path.MOVETO, Path.LINETO]
        if xy:
            self._add(Path(xy, codes), properties.color, "none", self.get_lineweight(properties))

    def draw_path(self, path, properties):
        try:
            mpl_path = ezdxf.path.to_matplotlib_path([path])
        except ValueError:
            return
        self._add(mpl_path, properties.color, "none", self.get_lineweight(properties))

    def draw_polyline(self, xy, closed, properties):
        """a path of straight segments through the rows of xy"""
        self._add(Path(np.vstack([xy, xy[:1]]) if closed else xy), properties.color, "none",
                  self.get_lineweight(properties))

    def extent(self):
        """(x0, y0, x1, y1) of everything drawn, None for nothing"""
        parts = [p.vertices for p in self.paths if len(p.vertices)]
        if self.points:
            parts.append(np.asarray(self.points, dtype=float))
        if not parts:
            return None
        v = np.concatenate(parts)
        v = v[np.isfinite(v).all(axis=1)]
        if not len(v):
            return None
        (x0, y0), (x1, y1) = v.min(axis=0), v.max(axis=0)
        return float(x0), float(y0), float(x1), float(y1)

    def finalize(self):
        ax = self.real_ax
        if self.paths:
            collection = PathCollection(self.paths, facecolors=to_rgba_array(self.faces),
                                        edgecolors=to_rgba_array(self.edges), linewidths=self.widths,
                                        capstyle="butt", joinstyle="round")
            if self.titles is not None:
                # carried to the SVG as a link around each path, which
                # Picture.save makes its title
                collection.set_urls([TITLE_MARK + t for t in self.titles])
            ax.add_collection(collection, autolim=False)
        if self.points:
            xs, ys = zip(*self.points)
            ax.scatter(xs, ys, s=0.1, c=to_rgba_array(self.point_colours))
        ax.autoscale(False)


class _Layers(dict):
    """The render context's layer properties by layer key. An entity may
    name a layer the drawing's layer table lacks (a drawing without
    tables, an exporter's slip); a drafting program draws it as on a new
    layer of colour 7, black or white against the background, dark here
    on white paper, where the stock lookup would make it white and
    invisible."""

    UNDEFINED = LayerProperties()
    UNDEFINED.has_aci_color_7 = True

    def get(self, key, default=None):
        found = super().get(key)
        return self.UNDEFINED if found is None else found


class _Frontend(Frontend):
    """ezdxf's frontend; a straight LWPOLYLINE of a solid line type goes to
    the backend as its vertex array, and the vertices of the polylines
    named in `marked` (the paths EXPL made) are kept for the node markers,
    of those actually drawn only (not on a layer that is off or frozen)"""

    def __init__(self, ctx, out, config, marked=()):
        super().__init__(ctx, out, config=config)
        self.marked = marked
        self.nodes = []  # (vertices, closed) of each marked path drawn
        self.undrawn = {}  # handle of a layout's entity: (its type, why it is not drawn, whole or in part)
        self._drawing = []  # the entities being drawn, the layout's own first, then the content of each
        self.virtual = limits.Budget(limits.MAX_VIRTUAL)
        self.chars = limits.Budget(limits.MAX_TEXT_TOTAL)
        self.notes = {}  # what the picture leaves out: how often (None: once)

    def draw_entities(self, entities, *, filter_func=None):
        """ezdxf's loop over entities, each drawn on its own: one that
        ezdxf cannot draw is taken back whole (what it had drawn of itself
        so far too) and named by the layout's entity it belongs to, and the
        next is drawn. A failure while a composite's content is worked out
        (the iteration itself) is the composite's."""
        if filter_func is not None:
            entities = filter(filter_func, entities)
        for entity in entities:
            self._draw_one(entity)

    def _draw_one(self, entity):
        mark = self.out.mark()
        states = len(self.ctx._saved_states), self.ctx.current_block_reference_properties
        self._drawing.append(entity)
        try:
            if not isinstance(entity, DXFGraphic):
                super().draw_entities([entity])  # ezdxf's own handling of what is no graphic entity
                return
            properties = self.ctx.resolve_all(entity)
            self.override_properties(entity, properties)
            if properties.is_visible:
                self.draw_entity(entity, properties)
            else:
                self.skip_entity(entity, "invisible")
        except Exception as err:  # whatever ezdxf's drawing raises on an entity it cannot draw
            self.out.undo(mark)
            del self.ctx._saved_states[states[0]:]
            self.ctx.current_block_reference_properties = states[1]
            top = self._drawing[0]
            if top.dxf.handle not in self.undrawn:
                part = "" if entity is top else f"its content's {entity.dxftype()}: "
                self.undrawn[top.dxf.handle] = (top.dxftype(), part + why_not_drawn(err))
        finally:
            self._drawing.pop()

    def _note(self, text, count=True):
        self.notes[text] = self.notes.get(text, 0) + 1 if count else None

    def draw_entity(self, entity, properties):
        t = entity.dxftype()
        cut = None
        if t in _TEXTS:
            text = entity.text if t == "MTEXT" else entity.dxf.get("text", "")
            room = min(limits.MAX_TEXT, self.chars.left)
            if len(text) > room:
                cut = text
                self._note(f"texts over {limits.MAX_TEXT} characters, or beyond {limits.MAX_TEXT_TOTAL} in all, "
                           "drawn cut short")
                _set_text(entity, text[:room])
            self.chars.take(min(len(text), room))
        # one the drawing add-on cannot draw (an ellipse without an axis,
        # kept as it came; an axis of 1e300, a bulge of 1e12) raises here
        # and is taken back and named by _draw_one
        try:
            super().draw_entity(entity, properties)
        finally:
            if cut is not None:
                _set_text(entity, cut)

    def draw_composite_entity(self, entity, properties):
        if not isinstance(entity, Insert):
            return super().draw_composite_entity(entity, properties)
        # the copies of a block reference one by one, each entity counted:
        # a reference may stand for more than any picture can draw
        self.ctx.push_state(properties)
        try:
            for single in entity.multi_insert() if entity.mcount > 1 else [entity]:
                if not self.virtual.take(0):
                    break
                self.draw_entities(single.attribs)
                self.draw_entities(self._counted(single.virtual_entities(skipped_entity_callback=self.skip_entity)))
        finally:
            self.ctx.pop_state()

    def _counted(self, entities):
        for e in entities:
            if not self.virtual.take():
                self._note(f"the content of block references beyond {limits.MAX_VIRTUAL} entities not drawn", False)
                return
            yield e

    def draw_polyline_entity(self, entity, properties):
        handle = entity.dxf.handle
        if entity.dxftype() == "POLYLINE" and any(v.dxf.flags & _SPLINE_FRAME_VERTEX for v in entity.vertices):
            # A spline-fit polyline holds its frame's control points beside
            # the fitted vertices; the curve runs through the fitted ones
            # only, as a drafting program draws it.
            fitted = entity.copy()
            fitted._sub_entities = [v for v in fitted.vertices if not v.dxf.flags & _SPLINE_FRAME_VERTEX]
            entity = fitted
        xy, closed, straight = None, False, False
        if entity.dxftype() == "LWPOLYLINE":
            v = np.frombuffer(entity.lwpoints.values, dtype=float).reshape(-1, 5)
            xy, closed = v[:, :2], entity.closed
            straight = (len(v) > 0 and not entity.has_width and not v[:, 4].any()
                        and self._designer.transformation is None and tuple(entity.dxf.extrusion) == (0, 0, 1)
                        and (self.config.line_policy == LinePolicy.SOLID or len(properties.linetype_pattern) < 2))
        if straight:
            self.out.draw_polyline(xy, closed, properties)
        else:
            super().draw_polyline_entity(entity, properties)
        if handle in self.marked:
            if xy is None:  # a 2D POLYLINE, the path of an R12 drawing
                xy = np.array([(p[0], p[1]) for p in entity.points()], dtype=float).reshape(-1, 2)
                closed = entity.is_closed
            if len(xy):
                self.nodes.append((xy, closed))


TITLE_MARK = "title:"
_TITLE_LINK = re.compile(r'<a xlink:href="' + TITLE_MARK + r'([^"]*)">')


def _titled_svg(svg: str) -> str:
    """the SVG with each title link made a group with that title"""
    # matplotlib writes links only where urls are set, and only the
    # collections' paths have them
    return _TITLE_LINK.sub(lambda m: f"<g><title>{m.group(1)}</title>", svg).replace("</a>", "</g>")


def why_not_drawn(err) -> str:
    """why ezdxf could not draw an entity, as a reader of the printout
    understands it"""
    text = " ".join(str(err).split()).rstrip(".")
    if isinstance(err, DXFInvalidLineType):
        name = re.search(r'"(.*)"', text)
        return ("it names " + (f"the line type {name.group(0)}, which" if name else "a line type that")
                + " the drawing does not define")
    return f"ezdxf's drawing add-on fails on it ({type(err).__name__}" + (f": {text})" if text else ")")
_TEXTS = ("TEXT", "ATTRIB", "ATTDEF", "MTEXT")


def _set_text(entity, text):
    if entity.dxftype() == "MTEXT":
        entity.text = text
    else:
        entity.dxf.text = text


def begin(doc, name: str, fmt: str) -> Tuple[Optional["Picture"], str]:
    """The picture headed `name`, its first half drawn: the drawing as it is
    now. None, and why, when the drawing add-on or matplotlib cannot draw
    it; the drawing is written all the same."""
    if len(name) > TITLE_CHARS:  # a heading far wider than the picture cannot be drawn
        name = name[:TITLE_CHARS - 1] + "\u2026"
    picture = None
    try:
        picture = Picture(f"{name}: before EXPL", "after EXPL (nodes marked)", fmt)
        picture.draw_before(doc)
    except Exception as err:  # the drawing add-on or matplotlib, on a drawing they cannot show
        if picture is not None:
            picture.close()
        return None, failure(err)
    return picture, ""


def failure(err) -> str:
    """what stopped the picture, in one line"""
    text = message(err)
    return f"{type(err).__name__}: {text}" if text != type(err).__name__ else text


def caption(settings, total) -> str:
    """the line below the picture: the settings (host.Settings) and the
    counts of the table's total (from_host.Row)"""
    return (f"EXPL {settings.describe()}.\n"
            f"{total.converted} " + ("entity" if total.converted == 1 else "entities") + f" converted, "
            f"{total.unchanged} left unchanged, {total.refused} refused with \"Too many nodes!\"; "
            + (f"nodes {total.nodes_before} before reduction, {total.nodes_after} after." if settings.reduce
               else f"{total.nodes_after} node" + ("" if total.nodes_after == 1 else "s") + " (no reduction)."))


class Picture:
    def __init__(self, title_before: str, title_after: str, fmt: str = "png"):
        self.format = fmt
        self.fig, (self.before, self.after) = plt.subplots(1, 2, figsize=(14, 7.4), dpi=DPI,
                                                           layout="constrained")
        self.before.set_title(title_before, fontsize=12)
        self.after.set_title(title_after, fontsize=12)
        self.extents = []
        # handle: (type, why) of each entity of the drawing left out of a half
        self.undrawn = {}
        self.notes = {}  # what the picture leaves out, and how often (None: once)

    def _draw(self, ax, doc, marked=(), names=None):
        layout = doc.modelspace()
        ctx = RenderContext(doc)
        ctx.layers = _Layers(ctx.layers)
        props = LayoutProperties.from_layout(layout)
        props.set_colors("#ffffff")  # paper white: layer colour 7 comes out black
        # points as the drawing's header says ($PDMODE, $PDSIZE)
        config = Configuration.defaults().with_changes(pdsize=None, pdmode=None)
        backend = _CollectingBackend(ax)
        if self.format == "svg":
            backend.titles = []
            backend.names = names or {}
        frontend = _Frontend(ctx, backend, config, marked)
        frontend.draw_layout(layout, finalize=True, layout_properties=props, filter_func=self._share(layout))
        ax.set_axis_on()  # keep the frame, but no ticks
        ax.set_xticks([])
        ax.set_yticks([])
        for spine in ax.spines.values():
            spine.set_color("#bbbbbb")
        self.extents.append(backend.extent())
        for handle, what in frontend.undrawn.items():
            self.undrawn.setdefault(handle, what)
        # both halves draw what EXPL left as it came: a note counts the half
        # that met it most often
        for note, n in frontend.notes.items():
            self.notes[note] = None if n is None else max(n, self.notes.get(note) or 0)
        return frontend.nodes

    def _share(self, layout):
        """None where the picture draws every entity of the layout; else
        the filter that lets through 1 in k of them, the same in both
        halves (each path takes its source's place in the drawing order)"""
        n = len(layout)
        if n <= limits.MAX_PICTURE:
            return None
        step = -(-n // limits.MAX_PICTURE)
        self.notes[f"a drawing of {n} entities, more than the {limits.MAX_PICTURE} it draws: each half shows "
                   f"1 in {step} of them, spread evenly in drawing order ({-(-n // step)} entities); the "
                   "exploded drawing holds them all"] = None
        counter = itertools.count()
        return lambda entity: next(counter) % step == 0

    def draw_before(self, doc):
        self._draw(self.before, doc)

    def draw_after(self, doc, paths, sources=None):
        """paths: the polylines EXPL made, whose nodes are marked; sources:
        the title of each one's source entity by its handle ("CIRCLE #2F")"""
        nodes = self._draw(self.after, doc, {p.dxf.handle for p in paths}, sources or {})
        # both halves at one scale, so that they can be compared
        found = [e for e in self.extents if e is not None] or [(0.0, 0.0, 1.0, 1.0)]
        x0, y0 = min(e[0] for e in found), min(e[1] for e in found)
        x1, y1 = max(e[2] for e in found), max(e[3] for e in found)
        margin = 0.03 * max(x1 - x0, y1 - y0) or 0.5
        for ax in (self.before, self.after):
            ax.set_xlim(x0 - margin, x1 + margin)
            ax.set_ylim(y0 - margin, y1 + margin)
            ax.set_aspect("equal", adjustable="box")
        self._mark(nodes, (x1 - x0 + 2 * margin, y1 - y0 + 2 * margin))

    def _mark(self, nodes, span):
        """markers on the nodes of the paths whose nodes lie far enough apart
        to be seen, sized to that spacing, one per pixel at most"""
        if not nodes:
            return
        w, h = self.fig.get_size_inches() * DPI
        # each half gets about this much of the figure, the scale is shared
        px_per_unit = min(0.46 * w / span[0], 0.86 * h / span[1])
        if self.format != "png":
            self._mark_all(nodes, px_per_unit)
            return
        shown, gaps = [], []
        for xy, closed in nodes:
            ring = np.vstack([xy, xy[:1]]) if closed else xy
            segments = len(ring) - 1
            if segments < 1:
                continue
            gap = np.hypot(*np.diff(ring, axis=0).T).sum() / segments * px_per_unit
            if gap >= MIN_NODE_GAP_PX:
                shown.append(xy)
                gaps.append(gap)
        if not shown:
            return
        px = np.clip(np.median(gaps) / 3, *MARKER_PX)
        xy = np.concatenate(shown)
        # one marker per pixel: more at one place cannot be seen
        _, first = np.unique(np.round(xy * px_per_unit), axis=0, return_index=True)
        xy = xy[np.sort(first)]
        self.after.plot(xy[:, 0], xy[:, 1], "o", ms=px * 72 / DPI, mfc=NODE_COLOUR, mec=NODE_COLOUR, mew=0,
                        zorder=10)

    def _mark_all(self, nodes, px_per_unit):
        """a marker on every node, each path's a third of its nodes' mean
        spacing (5 pixels at most): however close, they part when zoomed.
        The paths of one marker size, to a factor of two, share one artist."""
        by_size = {}
        for xy, closed in nodes:
            ring = np.vstack([xy, xy[:1]]) if closed else xy
            segments = len(ring) - 1
            gap = np.hypot(*np.diff(ring, axis=0).T).sum() / segments * px_per_unit if segments else 0.0
            if not gap > 0:
                gap = 3 * MARKER_PX[0]  # a single node: a marker of the smallest size a PNG shows
            by_size.setdefault(int(np.floor(np.log2(min(gap / 3, MARKER_PX[1])))), []).append(xy)
        for size, parts in sorted(by_size.items()):
            xy = np.concatenate(parts)
            self.after.plot(xy[:, 0], xy[:, 1], "o", ms=2.0 ** size * 72 / DPI, mfc=NODE_COLOUR, mec=NODE_COLOUR,
                            mew=0, zorder=10)

    def finish(self, doc, paths, sources, path: str, caption: str) -> str:
        """draws the second half (as draw_after) and saves the picture to
        `path`; '' when it is written, else why it could not be drawn (the
        picture is closed then). An OSError of the writing is raised."""
        try:
            self.draw_after(doc, paths, sources)
            self.save(path, caption)
        except OSError:
            raise
        except Exception as err:  # as in the first half: no picture, the drawing all the same
            self.close()
            return failure(err)
        return ""

    def save(self, path: str, caption: str):
        self.fig.supxlabel(caption, fontsize=11)
        try:
            if self.format == "svg":
                text = io.StringIO()
                self.fig.savefig(text, format="svg", facecolor="white")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(_titled_svg(text.getvalue()))
            else:
                self.fig.savefig(path, format=self.format, facecolor="white")
        finally:
            self.close()

    def close(self):
        plt.close(self.fig)
