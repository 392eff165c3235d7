"""PDF opened by real consumers: qpdf --check accepts every file the tracer
writes (compressed, fast-compressed and clear, opaque, colours, rotation, margins, "pdfpage",
several pages); pdftoppm and Ghostscript render each without a complaint;
the cross-reference offsets, startxref and stream lengths are exact; and
the renderings of real-looking bitmaps match the input away from the
boundaries, page by page.  A fast-compressed page whose content is cut into
several streams holds the default's content and renders as the default
does, pixel for pixel."""

import zlib

import os
import re
import shutil

import numpy as np

import lumaric_testlib as t


def text_picture(w=150, h=100):
    """Text-like lines of letters with holes, and a framed box."""
    img = t.blank(w, h)
    for i, x in enumerate(range(6, w - 24, 24)):
        (t.letter_o if i % 2 else t.letter_e)(img, x, 8, 20)
    for i, x in enumerate(range(6, w - 14, 15)):
        (t.letter_e if i % 2 else t.letter_o)(img, x, 40, 12)
    t.rect(img, 6, 62, 144, 94)
    t.rect(img, 10, 66, 140, 90, False)
    t.disc(img, 75, 78, 7)
    return img


def lumaric(d, name, opts, infiles, what):
    out = os.path.join(d, name)
    st, _, err = t.run([t.LUMARIC, "-b", "pdf"] + opts + ["-o", out] + infiles)
    if not t.check(st == 0, "%s: lumaric exit %d: %s" % (what, st, err)):
        return None
    return out


def structure(path, what):
    """Our own reading of the file: every offset at its object, startxref at
    the table, every stream as long as its length object says. Returns the
    number of pages."""
    with open(path, "rb") as f:
        pdf = f.read()
    m = re.search(rb"startxref\n(\d+)\n%%EOF\n$", pdf)
    if not t.check(m is not None, "%s: startxref at the end" % what):
        return 0
    sx = int(m.group(1))
    t.check(pdf[sx:sx + 5] == b"xref\n", "%s: startxref points at the table" % what)
    m = re.match(rb"xref\n0 (\d+)\n", pdf[sx:])
    if not t.check(m is not None, "%s: table header" % what):
        return 0
    count = int(m.group(1))
    base = sx + m.end()
    offsets = [None]
    for k in range(1, count):
        entry = pdf[base + 20 * k:base + 20 * k + 20]
        t.check(re.fullmatch(rb"\d{10} 00000 n \n", entry) is not None,
                "%s: entry %d is 20 bytes" % (what, k))
        off = int(entry[:10])
        offsets.append(off)
        t.check(pdf.startswith(b"%d 0 obj\n" % k, off),
                "%s: offset of object %d points at it" % (what, k))
    objects = 3  # the catalog, the document information and the page tree
    for m in re.finditer(rb"(\d+) 0 obj\n<<(?:/Filter/FlateDecode)?/Length (\d+)( 0 R)?>>\n"
                         rb"stream\n", pdf):
        length = int(m.group(2))
        objects += 1
        if m.group(3):  # the length an object of its own
            lobj = length
            lm = re.match(rb"%d 0 obj\n(\d+)\nendobj\n" % lobj, pdf[offsets[lobj]:])
            if not t.check(lm is not None, "%s: length object %d" % (what, lobj)):
                continue
            length = int(lm.group(1))
            objects += 1
        t.check(pdf.startswith(b"endstream\nendobj\n", m.end() + length),
                "%s: stream %s is %d bytes long" % (what, m.group(1).decode(), length))
    pages = len(re.findall(rb"\d+ 0 obj\n<</Type/Page/", pdf))
    t.check(objects + pages == count - 1,
            "%s: %d objects in the table, %d found" % (what, count - 1, objects + pages))
    return pages


def qpdf(path, what, npages):
    st, out, err = t.run(["qpdf", "--check", path])
    text = out.decode("latin-1") + err
    t.check(st == 0 and "WARNING" not in text and "No syntax or stream encoding errors" in text,
            "%s: qpdf --check: %s" % (what, text[:400]))
    st, out, err = t.run(["qpdf", "--show-npages", path])
    t.check(st == 0 and out.strip() == str(npages).encode(),
            "%s: qpdf counts %r pages, expected %d" % (what, out.strip(), npages))


def pages_of(d, prefix):
    files = [f for f in os.listdir(d) if f.startswith(prefix)]
    files.sort(key=lambda f: int(re.sub(r"\D", "", f[len(prefix):]) or 0))
    return [os.path.join(d, f) for f in files]


def pdftoppm(path, what, colour=False):
    """Pages rendered at 72 dpi (one point per pixel) by poppler."""
    d = os.path.dirname(path)
    prefix = os.path.basename(path) + ("-popc" if colour else "-pop")
    st, out, err = t.run(["pdftoppm", "-r", "72"] + ([] if colour else ["-gray"]) +
                         [path, os.path.join(d, prefix)])
    if not t.check(st == 0 and err.strip() == "", "%s: pdftoppm exit %d: %s" % (what, st, err)):
        return []
    return pages_of(d, prefix + "-")


def ghostscript(path, what):
    """Pages rendered at 72 dpi by Ghostscript."""
    d = os.path.dirname(path)
    prefix = os.path.basename(path) + "-gs"
    st, out, err = t.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw",
                          "-r72", "-sOutputFile=" + os.path.join(d, prefix + "%d.pgm"), path])
    text = out.decode("latin-1") + err
    if not t.check(st == 0 and "Error" not in text and "Warning" not in text,
                   "%s: gs exit %d: %s" % (what, st, text[:400])):
        return []
    return pages_of(d, prefix)


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    (w, h, _), pos = t._tokens(data, 2, 3)
    return np.frombuffer(data[pos:pos + w * h * 3], dtype=np.uint8).reshape(h, w, 3).astype(int)


def accepted(path, what, npages):
    """Every consumer opens the file; returns the two renderings' pages."""
    t.check(structure(path, what) == npages, "%s: %d pages in the table" % (what, npages))
    qpdf(path, what, npages)
    pop = pdftoppm(path, what)
    gs = ghostscript(path, what)
    t.check(len(pop) == npages and len(gs) == npages,
            "%s: rendered %d and %d pages, expected %d" % (what, len(pop), len(gs), npages))
    return pop, gs


def render_back(d, pics):
    """Image-sized pages, one pixel one point: each page equals its picture."""
    multi = t.pbm_file(d, "multi.pbm", pics)
    singles = [t.pbm_file(d, "single%d.pbm" % i, [p]) for i, p in enumerate(pics)]
    for name, opts, infiles in [("compressed", [], [multi]), ("clear", ["-c"], [multi]),
                                ("fast", ["--fast-compress"], [multi]),
                                ("files", [], singles), ("unit1", ["-u", "1", "-c"], [multi])]:
        what = "pdf " + name
        out = lumaric(d, name + ".pdf", opts, infiles, what)
        if not out:
            continue
        pop, gs = accepted(out, what, len(pics))
        for renderer, pages in (("pdftoppm", pop), ("gs", gs)):
            for i, (pic, page) in enumerate(zip(pics, pages)):
                t.compare_render(pic, t.read_image(page),
                                 "%s page %d by %s" % (what, i + 1, renderer))


def contents(path):
    """The content streams of the file, each inflated, in the file's order."""
    with open(path, "rb") as f:
        pdf = f.read()
    return [zlib.decompressobj().decompress(pdf[m.end():])
            for m in re.finditer(rb"(?<!end)stream\n", pdf)]


def fast_streams(d):
    """Pages of noise whose content under --fast-compress is cut into several
    streams: every stream ends with a path painted, together they hold the
    default's content, and both renderers draw the two files alike."""
    rng = np.random.default_rng(19)
    pbm = t.pbm_file(d, "noise.pbm", [rng.random((420, 400)) < 0.45])
    for name, opts in [("plain", []), ("opaque", ["--opaque", "--fillcolor", "#ffcc00"]),
                       ("centreline", ["--centerline"]), ("pdfpage", ["-b", "pdfpage"])]:
        what = "pdf fast " + name
        default = lumaric(d, name + "-default.pdf", opts, [pbm], what + " (default)")
        fast = lumaric(d, name + "-fast.pdf", opts + ["--fast-compress"], [pbm], what)
        if not default or not fast:
            continue
        streams = contents(fast)
        t.check(len(streams) > 1, "%s: %d content streams" % (what, len(streams)))
        for i, s in enumerate(streams):
            t.check(re.search(rb"(\nf|\bS)\n$", s) is not None,
                    "%s: stream %d ends with %r" % (what, i, s[-12:]))
        t.check(b"".join(streams) == b"".join(contents(default)),
                "%s: the streams hold the default's content" % what)
        pop_d, gs_d = accepted(default, what + " (default)", 1)
        pop, gs = accepted(fast, what, 1)
        for renderer, a, b in (("pdftoppm", pop_d, pop), ("gs", gs_d, gs)):
            if a and b:
                t.check((t.read_image(a[0]) == t.read_image(b[0])).all(),
                        "%s: rendered by %s as the default" % (what, renderer))


def placement(d, pic):
    """Margins, rotation and the fixed page put the image where they say."""
    pbm = t.pbm_file(d, "place.pbm", [pic])
    h, w = pic.shape

    what = "pdf margins"
    # left 36 points, bottom 72, nothing at the right and top
    out = lumaric(d, "margins.pdf", ["-L", "0.5in", "-B", "1in", "-R", "0", "-T", "0"], [pbm],
                  what)
    if out:
        pop, gs = accepted(out, what, 1)
        expected = np.zeros((h + 72, w + 36), dtype=bool)
        expected[:h, 36:] = pic
        for renderer, pages in (("pdftoppm", pop), ("gs", gs)):
            if pages:
                t.compare_render(expected, t.read_image(pages[0]), "%s by %s" % (what, renderer))

    for name, angle, turned in [("rot90", "90", np.rot90(pic, 1)),
                                ("rot180", "180", np.rot90(pic, 2)),
                                ("rot-90", "-90", np.rot90(pic, -1))]:
        what = "pdf " + name
        out = lumaric(d, name + ".pdf", ["-A", angle], [pbm], what)
        if out:
            pop, gs = accepted(out, what, 1)
            for renderer, pages in (("pdftoppm", pop), ("gs", gs)):
                if pages:
                    t.compare_render(turned, t.read_image(pages[0]),
                                     "%s by %s" % (what, renderer))

    # A letter page with one-inch margins: the image is fitted into 468 by
    # 648 points and centred. A frame makes the drawing fill the image box:
    # 150 by 100 pixels at 3.12 points each are 468 by 312 points; with the
    # margins 1in, 3in and 1in at the top, 324 points wide, placed at the top.
    framed = pic.copy()
    t.rect(framed, 0, 0, w, 2)
    t.rect(framed, 0, h - 2, w, h)
    t.rect(framed, 0, 0, 2, h)
    t.rect(framed, w - 2, 0, w, h)
    framed_pbm = t.pbm_file(d, "framed.pbm", [framed])
    for name, opts, box in [("pdfpage", [], (72, 540, 240, 552)),
                            ("pdfpage margins", ["-L", "1in", "-R", "3in", "-T", "1in"],
                             (72, 396, 72, 288)),
                            ("pdfpage rotated", ["-A", "30"], None)]:
        what = name
        out = lumaric(d, name.replace(" ", "-") + ".pdf", ["-b", "pdfpage"] + opts,
                      [framed_pbm, framed_pbm], what)
        if not out:
            continue
        pop, gs = accepted(out, what, 2)
        for renderer, pages in (("pdftoppm", pop), ("gs", gs)):
            for page in pages:
                grey = t.read_image(page)
                t.check(grey.shape == (792, 612), "%s by %s: page %s" % (what, renderer,
                                                                          grey.shape))
                ys, xs = np.nonzero(grey < 0.5)
                if not t.check(len(ys) > 0, "%s by %s: something drawn" % (what, renderer)):
                    continue
                if box:
                    got = (xs.min(), xs.max() + 1, ys.min(), ys.max() + 1)
                    t.check(all(abs(a - b) <= 1 for a, b in zip(got, box)),
                            "%s by %s: drawing at x %d..%d, y %d..%d, expected %s"
                            % ((what, renderer) + got + (box,)))


def colours(d):
    """Opaque pages: black areas in the colour, holes in the fill colour."""
    pic = t.blank(120, 80)
    t.ring(pic, 40, 40, 30, 15)
    t.disc(pic, 40, 40, 6)
    t.rect(pic, 80, 10, 115, 70)
    t.rect(pic, 88, 20, 107, 60, False)
    pbm = t.pbm_file(d, "colour.pbm", [pic])
    core_black = pic & ~t.boundary_zone(pic, 1)
    for name, opts, fg, hole in [
            ("opaque", ["-C", "#ff0000", "--fillcolor", "#00ff00"], (255, 0, 0), (0, 255, 0)),
            ("opaque-clear", ["-c", "-C", "#0000ff", "--fillcolor", "#808080"], (0, 0, 255),
             (128, 128, 128)),
            ("transparent-grey", ["-C", "#404040"], (64, 64, 64), (255, 255, 255))]:
        what = "pdf colours " + name
        out = lumaric(d, name + ".pdf", opts, [pbm], what)
        if not out:
            continue
        accepted(out, what, 1)
        pages = pdftoppm(out, what + " colour", colour=True)
        if not pages:
            continue
        rgb = read_ppm(pages[0])
        if not t.check(rgb.shape[:2] == pic.shape, "%s: size %s" % (what, rgb.shape)):
            continue
        t.check((np.abs(rgb[core_black] - fg) <= 1).all(), "%s: black areas in %s" % (what, fg))
        for y, x in [(40, 30), (40, 97)]:  # inside the ring's hole, inside the box's hole
            t.check((np.abs(rgb[y, x] - hole) <= 1).all(),
                    "%s: hole at %d,%d is %s, expected %s" % (what, x, y, rgb[y, x], hole))
        t.check((rgb[40, 40] == fg).all(), "%s: the island in the hole" % what)
        t.check((rgb[2, 2] == 255).all() and (rgb[77, 60] == 255).all(),
                "%s: the background stays white" % what)


def empty_image(d):
    """An image without black pixels still gives a valid, blank page."""
    pbm = t.pbm_file(d, "blank.pbm", [t.blank(30, 20)])
    for opts in ([], ["-c"]):
        what = "pdf blank " + " ".join(opts)
        out = lumaric(d, "blank%s.pdf" % "".join(opts), opts, [pbm], what)
        if out:
            pop, gs = accepted(out, what, 1)
            for page in pop + gs:
                t.check((t.read_image(page) > 0.5).all(), "%s: the page is blank" % what)


def main():
    d = t.tempdir()
    try:
        pics = [t.sample_picture(), text_picture(160, 120), t.blank(160, 120)]
        render_back(d, pics)
        fast_streams(d)
        placement(d, text_picture())
        colours(d)
        empty_image(d)
    finally:
        shutil.rmtree(d, ignore_errors=True)
    t.finish()


main()
