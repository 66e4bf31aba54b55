"""The SVG picture as a user sees it: opened in a real headless browser
(Chromium), its screenshot against the PNG the job makes of the same
drawing, and zoomed into one exploded circle until its nodes stand apart.

Without chromium the tests skip, unless EXPLODE_BROWSER_REQUIRED=1 (the
test command sets it: setup installs chromium), when they fail.
"""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

from test_dxf import PYTHON, ROOT, TOOL, ToolCase

import matplotlib.image  # noqa: E402

SAMPLE = os.path.join(ROOT, "samples", "sample.dxf")
# the picture's size in pixels: 14 x 7.4 inches at 100 dpi
WIDTH, HEIGHT = 1400, 740
NODE = np.array((0xd6, 0x27, 0x28)) / 255


def chromium():
    return shutil.which("chromium")


def screenshot(html: str, size, work: str) -> np.ndarray:
    """the page's screenshot at that size (width, height), as RGB floats"""
    page = os.path.join(work, "page.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write(html)
    shot = os.path.join(work, "shot.png")
    profile = tempfile.mkdtemp(prefix="profile.", dir=work)  # a new, empty profile
    cmd = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--hide-scrollbars", f"--user-data-dir={profile}", f"--window-size={size[0]},{size[1]}",
           f"--screenshot={shot}", "file://" + page]
    if os.geteuid() == 0:
        cmd.insert(1, "--no-sandbox")  # chromium refuses to run as root with its sandbox
    proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    if proc.returncode != 0 or not os.path.exists(shot):
        raise AssertionError(f"chromium failed ({proc.returncode}): {proc.stderr[-2000:]}")
    image = matplotlib.image.imread(shot)[:, :, :3]
    assert image.shape[:2] == (size[1], size[0]), image.shape
    return image


def inline_svg(path: str) -> str:
    """the SVG file's element, for a page of its own"""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return text[text.index("<svg"):]


def ink(image: np.ndarray) -> np.ndarray:
    """what is drawn: anything not near the white paper"""
    return (image < 0.8).any(axis=2)


def grown(mask: np.ndarray, r: int) -> np.ndarray:
    """the mask with each pixel grown into a square of 2r + 1"""
    out = mask.copy()
    for dy in range(-r, r + 1):
        for dx in range(-r, r + 1):
            out |= np.roll(np.roll(mask, dy, axis=0), dx, axis=1)
    return out


def blobs(mask: np.ndarray) -> list:
    """the connected areas of the mask (8-neighbours), each as its pixels"""
    seen = np.zeros_like(mask)
    found = []
    for y, x in zip(*np.nonzero(mask)):
        if seen[y, x]:
            continue
        seen[y, x] = True
        stack, pixels = [(y, x)], []
        while stack:
            cy, cx = stack.pop()
            pixels.append((cy, cx))
            for ny in range(max(cy - 1, 0), min(cy + 2, mask.shape[0])):
                for nx in range(max(cx - 1, 0), min(cx + 2, mask.shape[1])):
                    if mask[ny, nx] and not seen[ny, nx]:
                        seen[ny, nx] = True
                        stack.append((ny, nx))
        found.append(pixels)
    return found


class SvgInABrowser(ToolCase):
    def setUp(self):
        super().setUp()
        if not chromium():
            if os.environ.get("EXPLODE_BROWSER_REQUIRED") == "1":
                self.fail("chromium is missing: run ./tools/setup.sh as root")
            self.skipTest("chromium is missing (Debian's package chromium; ./tools/setup.sh installs it)")

    def picture(self, ext, *args):
        out = self.path("s" + ext)
        proc = subprocess.run([PYTHON, TOOL, SAMPLE, "--host", "native", "--state-dir", self.state, "--quiet",
                               "--out", self.path("s" + ext + ".dxf"), "--png", out, *args],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        return out

    def test_screenshot_of_the_svg_shows_what_the_png_shows(self):
        png = matplotlib.image.imread(self.picture(".png"))[:, :, :3]
        svg = self.picture(".svg")
        shot = screenshot(f'<html><body style="margin:0"><img src="file://{svg}" '
                          f'style="display:block;width:{WIDTH}px;height:{HEIGHT}px"></body></html>',
                          (WIDTH, HEIGHT), self.dir)
        self.assertEqual(png.shape, shot.shape)
        a, b = ink(png), ink(shot)
        # the same extent: frames, titles and caption in the same places
        for axis in (0, 1):
            np.testing.assert_allclose(np.nonzero(a.any(axis=axis))[0][[0, -1]],
                                       np.nonzero(b.any(axis=axis))[0][[0, -1]], atol=3)
        # paths where the PNG has them, and nothing where it has none
        # (the vector picture marks each node smaller, hence the slack)
        self.assertGreater(a.sum(), 20000)
        self.assertGreater((a & grown(b, 2)).sum() / a.sum(), 0.97)
        self.assertGreater((b & grown(a, 2)).sum() / b.sum(), 0.97)
        # and something else would not pass: the picture of other settings
        other = matplotlib.image.imread(self.picture(".png", "--count", "3"))[:, :, :3]
        c = ink(other)
        self.assertLess(min((a & grown(c, 2)).sum() / a.sum(), (c & grown(a, 2)).sum() / c.sum()), 0.97)

    def test_zoomed_into_an_exploded_circle_its_every_node_is_marked(self):
        svg = self.picture(".svg", "--reduce", "off", "--length", "0.2", "--report", self.path("r.json"))
        with open(self.path("r.json")) as f:
            circle = [e for e in json.load(f)["drawings"][0]["entities"] if e["type"] == "CIRCLE"][0]
        title = f"CIRCLE #{circle['handle']}"
        size = 800
        # the page finds the path titled as the circle in the picture's
        # right half (after EXPL) and shows only its box, a little widened
        script = f"""
<script>
const svg = document.querySelector('svg');
const t = [...document.querySelectorAll('#axes_2 title')].filter(e => e.textContent === {json.dumps(title)});
if (t.length === 1) {{
  const b = t[0].parentNode.getBBox();
  const m = 0.1 * Math.max(b.width, b.height);
  svg.setAttribute('viewBox', [b.x - m, b.y - m, b.width + 2 * m, b.height + 2 * m].join(' '));
  svg.setAttribute('width', '{size}px');
  svg.setAttribute('height', '{size}px');
}} else {{
  document.body.innerHTML = '';
}}
</script>"""
        shot = screenshot(f'<html><body style="margin:0">{inline_svg(svg)}{script}</body></html>', (size, size),
                          self.dir)
        self.assertTrue(ink(shot).any(), f"no path titled {title} in the after half")
        red = (np.abs(shot - NODE) < 0.15).all(axis=2)
        found = blobs(red)
        self.assertEqual(len(found), circle["nodes_after"], "a marker for every node, each apart")
        self.assertEqual(circle["nodes_after"], 38)
        # the markers lie on a circle around the middle of the view
        centres = np.array([np.mean(p, axis=0) for p in found])
        radii = np.hypot(*(centres - centres.mean(axis=0)).T)
        self.assertLess(radii.std() / radii.mean(), 0.02)
        self.assertGreater(radii.mean(), 0.3 * size)


if __name__ == "__main__":
    unittest.main()
