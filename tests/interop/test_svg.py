"""SVG and gimppath output opened by real consumers: xmllint accepts every
file, rsvg-convert renders every SVG in each grouping and opaque mode, and the
rendered picture of real-looking bitmaps matches the input."""

import os

import numpy as np

import lumaric_testlib as t


def main():
    d = t.tempdir()
    pic = t.sample_picture()
    pbm = os.path.join(d, "sample.pbm")
    with open(pbm, "wb") as f:
        f.write(t.pbm_bytes(pic))

    modes = {
        "default": [],
        "flat": ["--flat"],
        "group": ["--group"],
        "opaque": ["--opaque"],
        "opaque-group": ["--opaque", "--group"],
        "fillcolor": ["--fillcolor", "#ffffff"],
        "noopt": ["-n"],
        "alpha0": ["-a", "0"],
        "unit1": ["-u", "1"],
        "debug1": ["-d", "1"],
    }
    for name, opts in modes.items():
        out = os.path.join(d, name + ".svg")
        st, _, err = t.run([t.LUMARIC, "-s"] + opts + ["-o", out, pbm])
        if not t.check(st == 0, "%s: lumaric exit %d: %s" % (name, st, err)):
            continue
        st, _, err = t.run(["xmllint", "--noout", out])
        t.check(st == 0, "%s: xmllint: %s" % (name, err))
        png = os.path.join(d, name + ".png")
        # one point per pixel: render at 72 dpi gives the bitmap's size
        st, _, err = t.run(["rsvg-convert", "-d", "72", "-p", "72", "-b", "white",
                            "-o", png, out])
        if not t.check(st == 0, "%s: rsvg-convert: %s" % (name, err)):
            continue
        grey = t.read_image(png)
        # unit 1 quantises to whole pixels and debug 1 draws pixel outlines:
        # both still match away from the boundaries
        t.compare_render(pic, grey, "svg " + name, radius=2 if name == "unit1" else 1)

    # rotation, size and margins keep a valid document that renders
    for name, opts in {"rot90": ["-A", "90"], "width": ["-W", "3in", "-M", "0.5in"],
                       "tight": ["--tight", "-A", "30"]}.items():
        out = os.path.join(d, name + ".svg")
        st, _, err = t.run([t.LUMARIC, "-s"] + opts + ["-o", out, pbm])
        t.check(st == 0, "%s: lumaric: %s" % (name, err))
        st, _, err = t.run(["xmllint", "--noout", out])
        t.check(st == 0, "%s: xmllint: %s" % (name, err))
        st, _, err = t.run(["rsvg-convert", "-o", os.path.join(d, name + ".png"), out])
        t.check(st == 0, "%s: rsvg-convert: %s" % (name, err))
    # a 90 degree rotation renders the transposed picture
    png = os.path.join(d, "rot90.png")
    t.run(["rsvg-convert", "-d", "72", "-p", "72", "-b", "white", "-o", png,
           os.path.join(d, "rot90.svg")])
    if os.path.exists(png):
        t.compare_render(np.rot90(pic), t.read_image(png), "svg rotated 90")

    # gimppath: valid XML, renders, one path element
    out = os.path.join(d, "sample.gimp.svg")
    st, _, err = t.run([t.LUMARIC, "-b", "gimppath", "-o", out, pbm])
    t.check(st == 0, "gimppath: lumaric: %s" % err)
    st, _, err = t.run(["xmllint", "--noout", out])
    t.check(st == 0, "gimppath: xmllint: %s" % err)
    with open(out) as f:
        t.check(f.read().count("<path") == 1, "gimppath: one path element")
    png = os.path.join(d, "gimp.png")
    st, _, err = t.run(["rsvg-convert", "-d", "72", "-p", "72", "-b", "white", "-o", png, out])
    t.check(st == 0, "gimppath: rsvg-convert: %s" % err)
    if st == 0:
        t.compare_render(pic, t.read_image(png), "gimppath")

    # an empty image still gives a valid document
    empty = os.path.join(d, "empty.pbm")
    with open(empty, "wb") as f:
        f.write(t.pbm_bytes(t.blank(10, 10)))
    for b in ("svg", "gimppath"):
        out = os.path.join(d, "empty-%s.svg" % b)
        st, _, err = t.run([t.LUMARIC, "-b", b, "-o", out, empty])
        t.check(st == 0, "empty %s: %s" % (b, err))
        st, _, err = t.run(["xmllint", "--noout", out])
        t.check(st == 0, "empty %s: xmllint: %s" % (b, err))
    t.finish()


main()
