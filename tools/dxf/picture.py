"""The before-and-after picture: the drawing as it came and as EXPL left
it, side by side in one PNG, drawn by ezdxf's drawing add-on with
matplotlib, the nodes of every exploded entity marked, and a caption with
the settings and the counts."""
import logging

import matplotlib

matplotlib.use("Agg")  # files only, no screen
# a text style whose font is not on this machine is drawn in the default
# font; matplotlib need not say so once per text
logging.getLogger("matplotlib.font_manager").setLevel(logging.ERROR)

import matplotlib.pyplot as plt  # noqa: E402
from ezdxf.addons.drawing import Frontend, RenderContext  # noqa: E402
from ezdxf.addons.drawing.config import Configuration  # noqa: E402
from ezdxf.addons.drawing.matplotlib import MatplotlibBackend  # noqa: E402
from ezdxf.addons.drawing.properties import LayoutProperties  # noqa: E402

NODE_COLOUR = "#d62728"


class Picture:
    def __init__(self, title_before: str, title_after: str):
        self.fig, (self.before, self.after) = plt.subplots(1, 2, figsize=(14, 7.4), dpi=100,
                                                           layout="constrained")
        self.before.set_title(title_before, fontsize=12)
        self.after.set_title(title_after, fontsize=12)

    def _draw(self, ax, doc):
        layout = doc.modelspace()
        ctx = RenderContext(doc)
        props = LayoutProperties.from_layout(layout)
        props.set_colors("#ffffff")  # paper white: layer colour 7 comes out black
        # points as the drawing's header says ($PDMODE, $PDSIZE)
        config = Configuration.defaults().with_changes(pdsize=None, pdmode=None)
        Frontend(ctx, MatplotlibBackend(ax, adjust_figure=False), config=config).draw_layout(layout, finalize=True, layout_properties=props)
        ax.set_axis_on()  # keep the frame, but no ticks
        ax.set_xticks([])
        ax.set_yticks([])
        for spine in ax.spines.values():
            spine.set_color("#bbbbbb")

    def draw_before(self, doc):
        self._draw(self.before, doc)

    def draw_after(self, doc, nodes):
        """nodes: (x, y) of every vertex of the exploded entities"""
        self._draw(self.after, doc)
        if nodes:
            xs, ys = zip(*nodes)
            self.after.plot(xs, ys, "o", ms=2.6, mfc=NODE_COLOUR, mec=NODE_COLOUR, zorder=10)
        # both halves at one scale, so that they can be compared
        (x0, x1), (y0, y1) = self.before.get_xlim(), self.before.get_ylim()
        (a0, a1), (b0, b1) = self.after.get_xlim(), self.after.get_ylim()
        lo_x, hi_x, lo_y, hi_y = min(x0, a0), max(x1, a1), min(y0, b0), max(y1, b1)
        margin = 0.03 * max(hi_x - lo_x, hi_y - lo_y)
        for ax in (self.before, self.after):
            ax.set_xlim(lo_x - margin, hi_x + margin)
            ax.set_ylim(lo_y - margin, hi_y + margin)
            ax.set_aspect("equal", adjustable="box")

    def save(self, path: str, caption: str):
        self.fig.supxlabel(caption, fontsize=11)
        self.fig.savefig(path, format="png", facecolor="white")
        plt.close(self.fig)
