"""Writes examples/sample.pbm: a small logo-like picture made for the demo
(letters, a ring with an island, a frame with a hole, a thin rule)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "interop"))
import lumaric_testlib as t  # noqa: E402

# drawn at full size, so that curved edges are smooth at pixel level
pic = t.blank(480, 360)
t.ring(pic, 120, 120, 90, 54)
t.disc(pic, 120, 120, 24)
t.rect(pic, 255, 30, 450, 180)
t.rect(pic, 285, 60, 420, 150, False)
t.disc(pic, 352, 105, 30)
t.rect(pic, 30, 255, 450, 261)
for i, x in enumerate((45, 135, 225)):
    (t.letter_e if i != 1 else t.letter_o)(pic, x, 276, 66)
t.disc(pic, 390, 309, 36)
with open(os.path.join(os.path.dirname(__file__), "sample.pbm"), "wb") as f:
    f.write(t.pbm_bytes(pic))
