"""Centreline strokes opened by real consumers.

A line drawing (a T, a cross, a ring, a curve) traced with --centerline:
rsvg-convert renders the SVG and the gimppath, Ghostscript the EPS,
PostScript and PDF, and the pgm backend's greymap is read back; each picture
matches the input away from the lines' edges.  qpdf checks the PDF; ezdxf
finds open polylines (one closed, for the ring) with their widths; OGR reads
the GeoJSON as LineStrings with a stroke-width; fig2dev converts the XFig
file."""

import json
import os

import numpy as np

import lumaric_testlib as t

W, H = 200, 140
STROKES = 6  # the T's two, the cross's two, the ring, the curve


def line(img, ax, ay, bx, by, width):
    h, w = img.shape
    yy, xx = np.mgrid[0:h, 0:w]
    px, py = xx + 0.5, yy + 0.5
    dx, dy = bx - ax, by - ay
    u = np.clip(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0, 1)
    img[(ax + u * dx - px) ** 2 + (ay + u * dy - py) ** 2 <= width * width / 4] = True


def picture():
    img = t.blank(W, H)
    line(img, 15, 20, 95, 20, 5)      # T
    line(img, 55, 20, 55, 70, 5)
    line(img, 110, 15, 185, 70, 4)    # cross
    line(img, 110, 70, 185, 15, 4)
    t.ring(img, 45, 105, 22, 17)      # ring
    pts = [(95 + 10 * k, 85 + 0.5 * (k - 4) ** 2 * 2.5) for k in range(9)]
    for (ax, ay), (bx, by) in zip(pts, pts[1:]):
        line(img, ax, ay, bx, by, 6)  # curve
    return img


def main():
    d = t.tempdir()
    img = picture()
    pbm = os.path.join(d, "lines.pbm")
    with open(pbm, "wb") as f:
        f.write(t.pbm_bytes(img))

    def trace(backend, ext, *opts):
        out = os.path.join(d, "lines-%s.%s" % (backend, ext))
        st, _, err = t.run([t.LUMARIC, "--centerline", "-b", backend] + list(opts) +
                           ["-o", out, pbm])
        t.check(st == 0 and os.path.exists(out), "%s: exit %d: %s" % (backend, st, err))
        return out

    # Renderings: every stroke where the line is, nothing elsewhere.
    for backend in ("svg", "gimppath"):
        out = trace(backend, "svg")
        png = out + ".png"
        st, _, err = t.run(["rsvg-convert", "-d", "72", "-p", "72", "-o", png, out])
        if t.check(st == 0, "%s: rsvg-convert: %s" % (backend, err)):
            t.compare_render(img, t.read_image(png), backend + " via rsvg", radius=2)
    for backend, ext in (("eps", "eps"), ("ps", "ps"), ("pdf", "pdf")):
        out = trace(backend, ext)
        pgm = out + ".pgm"
        args = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r72",
                "-sOutputFile=" + pgm]
        if backend == "eps":
            args.append("-dEPSCrop")
        st, o, err = t.run(args + [out])
        if t.check(st == 0 and "Error" not in err, "%s: gs: %s" % (backend, err[:300])):
            grey = t.read_image(pgm)
            if backend == "ps":  # on the letter page, placed as the writer places it
                t.check((grey < 0.5).sum() > 0.5 * img.sum(), "ps: the strokes are drawn")
            else:
                t.compare_render(img, grey, backend + " via gs", radius=2)
        if backend == "pdf":
            st, o, err = t.run(["qpdf", "--check", out])
            t.check(st == 0, "pdf: qpdf --check: %s %s" % (o[-200:], err))
    t.compare_render(img, t.read_image(trace("pgm", "pgm")), "pgm backend", radius=2)

    # DXF: open polylines with their widths, the ring closed.
    import ezdxf
    doc = ezdxf.readfile(trace("dxf", "dxf"))
    polys = [e for e in doc.modelspace() if e.dxftype() == "POLYLINE"]
    t.check(len(polys) == STROKES, "dxf: %d polylines, expected %d" % (len(polys), STROKES))
    t.check(sum(1 for p in polys if p.is_closed) == 1, "dxf: one closed polyline (the ring)")
    for p in polys:
        w = p.dxf.default_start_width
        t.check(3 <= w <= 7, "dxf: polyline width %g" % w)

    # GeoJSON: LineStrings with a stroke-width, one of them closed.
    gj = trace("geojson", "json")
    with open(gj) as f:
        doc = json.load(f)
    feats = doc["features"]
    t.check(len(feats) == STROKES, "geojson: %d features" % len(feats))
    closed = 0
    for ft in feats:
        t.check(ft["geometry"]["type"] == "LineString", "geojson: a LineString")
        c = ft["geometry"]["coordinates"]
        closed += c[0] == c[-1]
        t.check(3 <= ft["properties"]["stroke-width"] <= 7, "geojson: stroke-width")
    t.check(closed == 1, "geojson: one closed LineString")
    st, out, err = t.run(["ogrinfo", "-ro", "-al", "-so", gj])
    text = out.decode("utf-8", "replace")
    t.check(st == 0 and "Line String" in text and "Feature Count: %d" % STROKES in text,
            "ogrinfo: %s %s" % (text[:300], err))

    # XFig: fig2dev converts it.
    fig = trace("xfig", "fig")
    png = fig + ".png"
    st, _, err = t.run(["fig2dev", "-L", "png", fig, png])
    t.check(st == 0 and os.path.getsize(png) > 0, "fig2dev: %s" % err)
    t.finish()


if __name__ == "__main__":
    main()
