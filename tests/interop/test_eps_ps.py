"""EPS and multi-page PostScript opened by Ghostscript: every file the tracer
writes (LZW, flate, clear, long coding, opaque, colours, rotation, each debug
level) renders without an error, the rendering of real-looking bitmaps
matches the input away from the boundaries in every compression mode, the
bounding box is the one a program placing the EPS file reads, and the
pages of a multi-page file come out in order."""

import os
import re
import shutil

import numpy as np

import lumaric_testlib as t


def text_picture(w=160, h=120):
    """Text-like figures: blocky letters, letters with holes, a frame."""
    img = t.blank(w, h)
    t.rect(img, 4, 4, w - 4, 8)                  # top rule
    for i, x in enumerate(range(8, w - 30, 28)):
        (t.letter_e if i % 2 == 0 else t.letter_o)(img, x, 16, 24)
    for i, x in enumerate(range(8, w - 20, 18)):
        (t.letter_o if i % 2 == 0 else t.letter_e)(img, x, 60, 14)
    t.rect(img, 8, 90, 150, 112)                 # a box with a hole holding a dot
    t.rect(img, 12, 94, 146, 108, False)
    t.disc(img, 79, 101, 5)
    return img


def gs(path, what, out_pattern, device="pgmraw", eps=False, size=None):
    """Render with Ghostscript at 72 dpi; returns the page files or []."""
    args = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device,
            "-r72", "-sOutputFile=" + out_pattern]
    if eps:
        args.append("-dEPSCrop")
    if size:
        args += ["-g%dx%d" % size, "-dFIXEDMEDIA"]
    st, out, err = t.run(args + [path])
    text = out.decode("latin-1") + err
    if not t.check(st == 0 and "Error" not in text,
                   "%s: gs exit %d: %s" % (what, st, text[:300])):
        return []
    d = os.path.dirname(out_pattern)
    prefix = os.path.basename(out_pattern).split("%")[0]
    pages = sorted((f for f in os.listdir(d) if f.startswith(prefix)),
                   key=lambda f: int(re.sub(r"\D", "", f[len(prefix):]) or 0))
    return [os.path.join(d, f) for f in pages]


def read_rgb(path):
    """A raw P6 file as an (h, w, 3) array of 0..255."""
    with open(path, "rb") as f:
        data = f.read()
    (w, h, _), pos = t._tokens(data, 2, 3)
    return np.frombuffer(data[pos:pos + w * h * 3], dtype=np.uint8).reshape(h, w, 3)


def lumaric(d, name, opts, infile, what):
    out = os.path.join(d, name)
    st, _, err = t.run([t.LUMARIC] + opts + ["-o", out, infile])
    if not t.check(st == 0, "%s: lumaric exit %d: %s" % (what, st, err)):
        return None
    return out


def bounding_boxes(path):
    with open(path, "rb") as f:
        head = f.read(600).decode("latin-1")
    bb = re.search(r"^%%BoundingBox: 0 0 (\d+) (\d+)$", head, re.M)
    hr = re.search(r"^%%HiResBoundingBox: 0 0 ([\d.]+) ([\d.]+)$", head, re.M)
    return ((int(bb.group(1)), int(bb.group(2))) if bb else None,
            (float(hr.group(1)), float(hr.group(2))) if hr else None)


def bottom_left(grey, shape):
    """The part of a rendering that holds an image of the given shape: an
    integer bounding box may round a side up by one point, and the image
    sits at the lower left of the page."""
    h, w = shape
    return grey[grey.shape[0] - h:, :w] if grey.shape[0] >= h and grey.shape[1] >= w else grey


MODES = {
    "lzw": [],
    "flate": ["-3"],
    "fast-flate": ["-3", "--fast-compress"],
    "clear": ["-c"],
    "long": ["-q"],
    "long-flate": ["-q", "-3"],
    "opaque": ["--opaque"],
    "opaque-long": ["--opaque", "-q", "-c"],
}


def eps_render_back(d, pics):
    for p, pic in enumerate(pics):
        pbm = t.pbm_file(d, "pic%d.pbm" % p, [pic])
        for name, opts in MODES.items():
            what = "eps %s picture %d" % (name, p)
            out = lumaric(d, "e%d-%s.eps" % (p, name), opts, pbm, what)
            if not out:
                continue
            h, w = pic.shape
            bb, hr = bounding_boxes(out)
            t.check(bb == (w, h) and hr == (float(w), float(h)),
                    "%s: bounding boxes %s %s" % (what, bb, hr))
            pages = gs(out, what, os.path.join(d, "e%d-%s-%%d.pgm" % (p, name)), eps=True)
            if t.check(len(pages) == 1, "%s: one page rendered, got %d" % (what, len(pages))):
                t.compare_render(pic, t.read_image(pages[0]), what)


def ps_render_back(d, pics):
    # Paper exactly the image size and no margins: one pixel is one point.
    h, w = pics[0].shape
    multi = t.pbm_file(d, "multi.pbm", pics + [t.blank(w, h)])
    for name, opts in MODES.items():
        what = "ps %s" % name
        out = lumaric(d, "m-%s.ps" % name,
                      ["-b", "ps", "-P", "%dptx%dpt" % (w, h), "-M", "0"] + opts, multi, what)
        if not out:
            continue
        with open(out, "rb") as f:
            text = f.read().decode("latin-1")
        n = len(pics) + 1
        t.check(re.findall(r"^%%Page: (\d+) (\d+)$", text, re.M) ==
                [(str(i), str(i)) for i in range(1, n + 1)], "%s: page numbers" % what)
        t.check(text.endswith("%%%%Trailer\n%%%%Pages: %d\n%%%%EOF\n" % n), "%s: trailer" % what)
        t.check("%%%%BoundingBox: 0 0 %d %d\n" % (w, h) in text, "%s: document box" % what)
        pages = gs(out, what, os.path.join(d, "m-%s-%%d.pgm" % name), size=(w, h))
        if not t.check(len(pages) == n, "%s: %d pages rendered, got %d" % (what, n, len(pages))):
            continue
        for i, pic in enumerate(pics + [t.blank(w, h)]):
            t.compare_render(pic, t.read_image(pages[i]), "%s page %d" % (what, i + 1))


def colours(d, pic):
    pbm = t.pbm_file(d, "colour.pbm", [pic])
    black_core = pic & ~t.boundary_zone(pic, 1)
    white_core = ~pic & ~t.boundary_zone(pic, 1)
    for name, opts in {"compact": [], "long": ["-q"]}.items():
        what = "eps opaque colours %s" % name
        out = lumaric(d, "colour-%s.eps" % name,
                      ["-C", "#ff0000", "--fillcolor", "#00ff00"] + opts, pbm, what)
        if not out:
            continue
        pages = gs(out, what, os.path.join(d, "colour-%s-%%d.ppm" % name), device="ppmraw",
                   eps=True)
        if not pages:
            continue
        rgb = read_rgb(pages[0]).astype(int)
        if not t.check(rgb.shape[:2] == pic.shape, "%s: size %s" % (what, rgb.shape)):
            continue
        red = (rgb[:, :, 0] == 255) & (rgb[:, :, 1] == 0) & (rgb[:, :, 2] == 0)
        green = (rgb[:, :, 0] == 0) & (rgb[:, :, 1] == 255) & (rgb[:, :, 2] == 0)
        white = (rgb == 255).all(axis=2)
        t.check(red[black_core].all(), "%s: black areas are red" % what)
        # holes are painted in the fill colour, the background stays blank
        t.check(green[40, 53] and green[25, 100], "%s: holes are green" % what)
        t.check(red[35, 117] and red[40, 40], "%s: islands in holes are red" % what)
        t.check(white[2, 2] and white[115, 5], "%s: background is white" % what)
        t.check((red | green | white)[black_core | white_core].all(),
                "%s: only the three colours away from boundaries" % what)


def rotation_and_size(d, pic):
    pbm = t.pbm_file(d, "geom.pbm", [pic])
    h, w = pic.shape
    for name, opts in {"rot90": ["-A", "90"], "rot90-long": ["-A", "90", "-q", "-3"]}.items():
        what = "eps " + name
        out = lumaric(d, name + ".eps", opts, pbm, what)
        if not out:
            continue
        bb, hr = bounding_boxes(out)
        t.check(hr is not None and abs(hr[0] - h) < 1e-3 and abs(hr[1] - w) < 1e-3,
                "%s: rotated box %s" % (what, hr))
        pages = gs(out, what, os.path.join(d, name + "-%d.pgm"), eps=True)
        if pages:
            grey = bottom_left(t.read_image(pages[0]), (w, h))
            t.compare_render(np.rot90(pic), grey, what)

    # a placing program reads the size from the bounding box
    for name, opts, size in [("width2in", ["-W", "2in"], (144, 108)),
                             ("res300", ["-r", "300"], (39, 29)),
                             ("margins", ["-M", "10pt"], (w + 20, h + 20))]:
        what = "eps " + name
        out = lumaric(d, name + ".eps", opts, pbm, what)
        if not out:
            continue
        bb, _ = bounding_boxes(out)
        t.check(bb == size, "%s: bounding box %s, expected %s" % (what, bb, size))
        pages = gs(out, what, os.path.join(d, name + "-%d.pgm"), eps=True)
        if pages:
            grey = t.read_image(pages[0])
            # Ghostscript crops to the high-resolution box: a fractional side
            # may come out one pixel short of the integer box
            t.check(grey.shape[0] in (size[1], size[1] - 1) and
                    grey.shape[1] in (size[0], size[0] - 1),
                    "%s: rendered %s" % (what, grey.shape))
            if name == "margins":
                inner = grey[10:10 + h, 10:10 + w]
                t.compare_render(pic, inner, what)
                t.check((grey[:9] > 0.5).all() and (grey[:, :9] > 0.5).all(),
                        "%s: margins are blank" % what)


def debug_levels(d, pic):
    pbm = t.pbm_file(d, "debug.pbm", [pic])
    for level in ["1", "2", "3", "4", "7"]:
        for extra in ([], ["-q"], ["-c"]):
            for backend in ("eps", "ps"):
                what = "%s debug %s %s" % (backend, level, " ".join(extra))
                tag = "dbg-%s-%s-%s" % (backend, level, "".join(extra).strip("-"))
                out = lumaric(d, tag + "." + backend, ["-b", backend, "-d", level] + extra, pbm,
                              what)
                if out:
                    gs(out, what, os.path.join(d, tag + "-%d.pgm"), eps=backend == "eps")


def write_errors(pbm):
    for backend in ("eps", "ps"):
        st, _, err = t.run([t.LUMARIC, "-b", backend, "-o", "/dev/full", pbm])
        t.check(st == 2, "%s to a full device: exit %d (%s)" % (backend, st, err.strip()))


def main():
    d = t.tempdir()
    sample = t.sample_picture()
    text = text_picture()
    eps_render_back(d, [sample, text])
    ps_render_back(d, [sample, text])
    colours(d, sample)
    rotation_and_size(d, sample)
    debug_levels(d, small_picture())
    write_errors(t.pbm_file(d, "werr.pbm", [sample]))
    shutil.rmtree(d, ignore_errors=True)
    t.finish()


def small_picture():
    """A small picture for the debug drawings, which are large per pixel."""
    img = t.blank(48, 36)
    t.ring(img, 14, 14, 11, 6)
    t.rect(img, 28, 6, 44, 30)
    t.rect(img, 32, 12, 40, 24, False)
    t.letter_e(img, 4, 28, 7)
    return img


if __name__ == "__main__":
    main()
