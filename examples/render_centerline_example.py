"""Renders the README's centreline example: the golden tests' line-art
fixture, its outline trace and its centreline trace, side by side, the
traces in red over a faint copy of the drawing with the centrelines' ends
marked.

Usage: render_centerline_example.py LUMARIC OUT_DIR
Writes OUT_DIR/centerline.png (and the two SVGs beside it)."""

import os
import subprocess
import sys

from PIL import Image, ImageDraw

S = 3  # picture pixels per drawing pixel
here = os.path.dirname(os.path.abspath(__file__))
pbm = os.path.join(here, "..", "tests", "golden", "fixtures", "lines.pbm")
lumaric, out = sys.argv[1], sys.argv[2]

panels = []
drawing = Image.open(pbm).convert("L")
w, h = drawing.size
panels.append(drawing.resize((w * S, h * S), Image.NEAREST).convert("RGB"))
for name, opts in (("outline", []), ("centerline", ["--centerline"])):
    svg = os.path.join(out, "lines-%s.svg" % name)
    png = os.path.join(out, "lines-%s.png" % name)
    subprocess.run([lumaric, "-b", "svg", "-C", "#d01010"] + opts + [pbm, "-o", svg],
                   check=True)
    if name == "outline":  # the outlines as lines, as a plotter would draw them
        with open(svg) as f:
            text = f.read().replace('fill="#d01010" stroke="none"',
                                    'fill="none" stroke="#d01010" stroke-width="8"')
        with open(svg, "w") as f:
            f.write(text)
    subprocess.run(["rsvg-convert", "-d", "72", "-p", "72", "-z", str(S), "-b", "white", "-o", png, svg],
                   check=True)
    trace = Image.open(png).convert("RGB")
    faint = drawing.point(lambda v: 235 if v < 128 else 255).resize(trace.size, Image.NEAREST)
    panels.append(Image.composite(trace, faint.convert("RGB"),
                                  trace.convert("L").point(lambda v: 255 if v < 250 else 0)))
gap = 12
pic = Image.new("RGB", (sum(p.width for p in panels) + gap * 2, panels[0].height), "white")
x = 0
for p in panels:
    pic.paste(p, (x, 0))
    ImageDraw.Draw(pic).rectangle([x, 0, x + p.width - 1, p.height - 1], outline=(180, 180, 180))
    x += p.width + gap
pic.save(os.path.join(out, "centerline.png"))
