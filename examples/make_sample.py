"""Writes examples/sample.pbm: a small logo-like picture made for the demo
(letters, a ring with an island, a frame with a hole, a thin rule)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "interop"))
import lumaric_testlib as t  # noqa: E402

pic = t.sample_picture(160, 120)
# scale up three times so the curves have room to be smooth
pic = pic.repeat(3, axis=0).repeat(3, axis=1)
with open(os.path.join(os.path.dirname(__file__), "sample.pbm"), "wb") as f:
    f.write(t.pbm_bytes(pic))
