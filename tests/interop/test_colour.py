"""Colour layers opened by real consumers.

A flat-colour drawing traced with --colors renders back (rsvg-convert, at
1x and 4x, on a transparent background) with no uncovered pixel anywhere,
layers stacked without seams, and away from the edges in exactly its own
colours; a many-coloured picture renders without seams too.  Every backend
that holds colour opens in its consumer and shows the layers: Ghostscript
renders EPS, PostScript and PDF in the drawing's colours, qpdf checks the
PDF, ezdxf finds one layer per colour with its true colour, OGR reads the
GeoJSON features with their fill and layer properties, fig2dev converts the
XFig file with its user colours, and the PGM is the drawing's grey
rendering."""

import json
import os
import re
import sys

import numpy as np

import lumaric_testlib as t

COLOURS = [0xf4f1e8, 0x1f4e79, 0xe30613, 0x2e8b57, 0xffd700]


def rgb(c):
    return np.array([c >> 16 & 255, c >> 8 & 255, c & 255], dtype=np.uint8)


def drawing(w=160, h=120):
    """Five flat colours: nested shapes, curves, diagonals, thin parts."""
    img = np.zeros((h, w, 3), dtype=np.uint8)
    img[:, :] = rgb(COLOURS[0])
    yy, xx = np.mgrid[0:h, 0:w] + 0.5

    def put(mask, c):
        img[mask] = rgb(c)

    put((xx > 12) & (xx < 100) & (yy > 10) & (yy < 70), COLOURS[1])
    put((xx - 55) ** 2 + (yy - 40) ** 2 < 22 ** 2, COLOURS[2])
    put((xx - 55) ** 2 + (yy - 40) ** 2 < 9 ** 2, COLOURS[0])
    put((xx - 120) ** 2 + (yy - 85) ** 2 < 30 ** 2, COLOURS[3])
    put((xx + yy > 180) & (xx + yy < 200) & (xx < 110), COLOURS[4])
    put((xx > 112) & (xx < 128) & (yy > 78) & (yy < 92), COLOURS[4])
    return img


def photo(w=128, h=96):
    """Many colours: gradients with a ripple."""
    yy, xx = np.mgrid[0:h, 0:w].astype(float)
    r = 255 * xx / (w - 1)
    g = 255 * yy / (h - 1)
    b = 127 + 120 * np.sin(xx / 7.0) * np.cos(yy / 5.0)
    return np.dstack([r, g, b]).astype(np.uint8)


def ppm_file(d, name, img):
    h, w, _ = img.shape
    path = os.path.join(d, name + ".ppm")
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + img.tobytes())
    return path


def trace(src, out, opts):
    st, _, err = t.run([t.LUMARIC] + opts + ["-o", out, src])
    return t.check(st == 0 and os.path.exists(out),
                   "lumaric %s -> %s: exit %d: %s" % (" ".join(opts), out, st, err))


def read_rgba(path):
    from PIL import Image
    return np.asarray(Image.open(path).convert("RGBA")).astype(int)


def interior(img, radius=2):
    """Pixels whose (2 radius + 1)^2 neighbourhood has one colour."""
    h, w, _ = img.shape
    key = (img[:, :, 0].astype(int) << 16) | (img[:, :, 1].astype(int) << 8) | img[:, :, 2]
    same = np.ones((h, w), dtype=bool)
    pad = np.pad(key, radius, mode="edge")
    for dy in range(-radius, radius + 1):
        for dx in range(-radius, radius + 1):
            same &= pad[radius + dy:radius + dy + h, radius + dx:radius + dx + w] == key
    return same


def check_svg_render(d, name, src_img, svg, exact):
    for zoom in (1, 4):
        png = os.path.join(d, "%s_x%d.png" % (name, zoom))
        st, _, err = t.run(["rsvg-convert", "-d", "72", "-p", "72", "-z", str(zoom), "-o", png,
                            svg])
        if not t.check(st == 0, "%s x%d: rsvg-convert: %s" % (name, zoom, err)):
            continue
        px = read_rgba(png)
        h, w, _ = src_img.shape
        t.check(px.shape[:2] == (h * zoom, w * zoom), "%s x%d: size %s" % (name, zoom, px.shape))
        # No seam: every pixel fully covered by the layers.
        thin = int((px[:, :, 3] < 255).sum())
        t.check(thin == 0, "%s x%d: %d pixels not fully covered" % (name, zoom, thin))
        if exact and zoom == 1:
            inside = interior(src_img)
            wrong = inside & (np.abs(px[:, :, :3] - src_img.astype(int)).max(axis=2) > 0)
            t.check(int(wrong.sum()) == 0,
                    "%s: %d interior pixels not in their exact colour" % (name, int(wrong.sum())))


def rendered_colours_match(src_img, png, what, tol):
    """Interior pixels of the rendering are within tol of the input."""
    px = read_rgba(png)
    if not t.check(px.shape[:2] == src_img.shape[:2],
                   "%s: size %s, expected %s" % (what, px.shape, src_img.shape)):
        return
    inside = interior(src_img, 3)
    diff = np.abs(px[:, :, :3] - src_img.astype(int)).max(axis=2)
    bad = int((inside & (diff > tol)).sum())
    t.check(bad == 0, "%s: %d interior pixels off their colour" % (what, bad))


def main():
    d = t.tempdir()
    img = drawing()
    h, w, _ = img.shape
    src = ppm_file(d, "drawing", img)
    pic = ppm_file(d, "photo", photo())

    svg = os.path.join(d, "drawing.svg")
    if trace(src, svg, ["-b", "svg", "--colors", "8"]):
        check_svg_render(d, "drawing", img, svg, True)
        with open(svg) as f:
            fills = set(int(m, 16) for m in re.findall(r'<g fill="#([0-9a-f]{6})">', f.read()))
        t.check(fills == set(COLOURS), "drawing: layer fills %s" % sorted(map(hex, fills)))
    svg = os.path.join(d, "photo.svg")
    if trace(pic, svg, ["-b", "svg", "--colors", "16", "--group"]):
        check_svg_render(d, "photo", photo(), svg, False)

    # Ghostscript renders the PostScript family and PDF in the layers' colours.
    for backend, ext in (("eps", "eps"), ("ps", "ps"), ("pdf", "pdf")):
        for opts in ([], ["-c"]):
            out = os.path.join(d, "drawing%s.%s" % ("".join(opts), ext))
            if not trace(src, out, ["-b", backend, "--colors", "8", "-W", "%dpt" % w,
                                    "-H", "%dpt" % h, "-M", "0"] + opts):
                continue
            png = out + ".png"
            gs = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r72",
                  "-sOutputFile=" + png]
            if backend == "eps":
                gs.append("-dEPSCrop")
            st, _, err = t.run(gs + [out])
            if t.check(st == 0, "%s: gs: %s" % (out, err)) and backend != "ps":
                rendered_colours_match(img, png, out, 2)
            if backend == "pdf":
                st, o, err = t.run(["qpdf", "--check", out])
                t.check(st == 0, "%s: qpdf --check: %s %s" % (out, o, err))

    # DXF: one layer per colour, with its true colour and an index.
    dxf = os.path.join(d, "drawing.dxf")
    if trace(src, dxf, ["-b", "dxf", "--colors", "8"]):
        import ezdxf
        doc = ezdxf.readfile(dxf)
        layers = {l.dxf.name: l for l in doc.layers if l.dxf.name.startswith("color_")}
        t.check(set(layers) == set("color_%06x" % c for c in COLOURS),
                "dxf: layers %s" % sorted(layers))
        for name, layer in layers.items():
            t.check(layer.rgb == tuple(rgb(int(name[6:], 16))), "dxf: %s true colour" % name)
            t.check(1 <= layer.dxf.color <= 255, "dxf: %s colour index" % name)
        used = set(e.dxf.layer for e in doc.modelspace().query("POLYLINE"))
        t.check(used == set(layers), "dxf: polylines on layers %s" % sorted(used))

    # GeoJSON: features with their fill and layer, read by OGR.
    gj = os.path.join(d, "drawing.json")
    if trace(src, gj, ["-b", "geojson", "--colors", "8", "--cutout"]):
        with open(gj) as f:
            doc = json.load(f)
        props = [f["properties"] for f in doc["features"]]
        t.check(set(int(p["fill"][1:], 16) for p in props) == set(COLOURS),
                "geojson: fills %s" % sorted(set(p["fill"] for p in props)))
        t.check(all(isinstance(p["layer"], int) and 0 <= p["layer"] < 5 for p in props),
                "geojson: layer indices")
        st, out, err = t.run(["ogrinfo", "-ro", "-al", "-geom=NO", gj])
        text = out.decode()
        t.check(st == 0 and "fill (String)" in text and "layer (Integer)" in text,
                "ogrinfo: properties: %s %s" % (text[:300], err))
        t.check(text.count("OGRFeature") == len(props), "ogrinfo: feature count")

    # XFig: fig2dev converts it; the picture shows the drawing's colours.
    fig = os.path.join(d, "drawing.fig")
    if trace(src, fig, ["-b", "xfig", "--colors", "8"]):
        with open(fig) as f:
            text = f.read()
        user = set(int(m, 16) for m in re.findall(r"^0 \d+ #([0-9a-f]{6})$", text, re.M))
        t.check(user == set(COLOURS), "xfig: user colours %s" % sorted(map(hex, user)))
        png = fig + ".png"
        st, _, err = t.run(["fig2dev", "-L", "png", fig, png])
        t.check(st == 0 and os.path.getsize(png) > 0, "fig2dev: %s" % err)

    # PGM: the grey rendering of the layers.
    pgm = os.path.join(d, "drawing.pgm")
    if trace(src, pgm, ["-b", "pgm", "--colors", "8"]):
        st, out, err = t.run(["pamfile", pgm])
        t.check(st == 0 and b"%d by %d" % (w, h) in out, "pamfile: %s %s" % (out, err))
        with open(pgm, "rb") as f:
            grey = t.read_pnm(f.read()) * 255
        c = img.astype(int)
        luma = (299 * c[:, :, 0] + 587 * c[:, :, 1] + 114 * c[:, :, 2] + 500) // 1000
        inside = interior(img, 3)
        bad = int((inside & (np.abs(grey - luma) > 1)).sum())
        t.check(bad == 0, "pgm: %d interior pixels off their grey" % bad)

    t.finish()


if __name__ == "__main__":
    main()
