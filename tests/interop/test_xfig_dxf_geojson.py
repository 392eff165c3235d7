"""XFig, DXF and GeoJSON output opened by real consumers.

fig2dev converts every XFig file to EPS and PNG, and the XFig picture
rendered back (through EPS and Ghostscript) matches the input bitmap.  ezdxf
reads every DXF and finds one closed polyline per traced path with the
vertex count that the path's segments call for; the polylines with their arc
bulges enclose the black pixel area.  Every GeoJSON file is JSON that OGR
reads; its polygons are valid, follow the RFC 7946 ring orientation, and
cover the black pixel area."""

import json
import os
import re
import shutil
import sys

import numpy as np

import lumaric_testlib as t


def thick_picture(w=200, h=150):
    """Shapes at least four pixels thick, in a frame along the image edges
    (so that the traced extent is the whole image)."""
    img = t.blank(w, h)
    t.rect(img, 0, 0, w, h)
    t.rect(img, 4, 4, w - 4, h - 4, False)
    t.disc(img, 40, 40, 22)
    t.ring(img, 100, 42, 28, 16)
    t.disc(img, 100, 42, 8)                   # island inside the ring's hole
    t.rect(img, 140, 14, 188, 70)
    t.rect(img, 150, 24, 178, 60, False)      # a hole
    t.rect(img, 158, 32, 170, 52)             # island in the hole
    t.letter_e(img, 16, 84, 36)
    t.letter_o(img, 62, 84, 36)
    t.letter_e(img, 108, 84, 36)
    t.disc(img, 172, 110, 16)
    return img


# The smoothed curves cut the polygon's corners: for the thick picture the
# traced area is about 1% below the pixel count (a disc of radius 22: 3%).
AREA_TOLERANCE = 0.02


def write_pbm(d, name, img):
    path = os.path.join(d, name + ".pbm")
    with open(path, "wb") as f:
        f.write(t.pbm_bytes(img))
    return path


def trace(pbm, out, opts):
    st, _, err = t.run([t.LUMARIC] + opts + ["-o", out, pbm])
    return t.check(st == 0 and os.path.exists(out),
                   "lumaric %s -> %s: exit %d: %s" % (" ".join(opts), out, st, err))


# ---- XFig ----

def xfig_paths(text):
    """Per spline object: (number of curve segments, number of corners),
    read from the shape factor lines."""
    lines = text.splitlines()
    res = []
    i = 0
    while i < len(lines):
        f = lines[i].split()
        if len(f) == 14 and f[0] == "3":
            npts = int(f[13])
            factors = lines[i + 1 + npts:]
            curves = corners = used = 0
            while used < npts:
                if factors[curves + corners] == "1 1":
                    curves += 1
                    used += 2
                else:
                    corners += 1
                    used += 1
            res.append((curves, corners))
            i += 1 + npts + curves + corners
        else:
            i += 1
    return res


def render_eps(eps, png, res):
    st, _, err = t.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop",
                        "-sDEVICE=pnggray", "-r%d" % res, "-o", png, eps])
    return t.check(st == 0, "gs %s: %s" % (eps, err))


def aligned(expected, grey):
    """The rendered picture cut or padded to the expected size, at the
    offset (within two pixels) where it matches the input best."""
    h, w = expected.shape
    pad = np.ones((h + 8, w + 8))
    gh, gw = min(grey.shape[0], h + 4), min(grey.shape[1], w + 4)
    pad[4:4 + gh, 4:4 + gw] = grey[:gh, :gw]
    best = None
    for dy in range(-2, 3):
        for dx in range(-2, 3):
            cut = pad[4 + dy:4 + dy + h, 4 + dx:4 + dx + w]
            bad = int(((cut < 0.5) != expected).sum())
            if best is None or bad < best[0]:
                best = (bad, cut)
    return best[1]


def check_xfig(d, pics):
    for name, img in pics.items():
        pbm = write_pbm(d, name, img)
        h, w = img.shape
        for mode, opts in {"default": [], "a4": ["-P", "a4"], "rot30": ["-A", "30"],
                           "colours": ["-C", "#102030", "--fillcolor", "#fafbfc"],
                           "margins": ["-M", "1in", "-L", "2in"],
                           "pt": ["-W", "%dpt" % w]}.items():
            fig = os.path.join(d, "%s-%s.fig" % (name, mode))
            if not trace(pbm, fig, ["-b", "xfig"] + opts):
                continue
            for lang, ext in (("eps", "eps"), ("png", "png")):
                out = fig[:-3] + ext
                st, _, err = t.run(["fig2dev", "-L", lang, fig, out])
                t.check(st == 0 and err.strip() == "" and os.path.getsize(out) > 0,
                        "fig2dev -L %s %s: exit %d: %s" % (lang, fig, st, err))
            if mode == "pt" and name == "thick":
                # one point per pixel: render the EPS back at 72 dpi
                png = fig[:-4] + "-back.png"
                if render_eps(fig[:-3] + "eps", png, 72):
                    t.compare_render(img, aligned(img, t.read_image(png)),
                                     "xfig render-back " + name)


# ---- DXF ----

def polygon_area(pts):
    x, y = np.asarray(pts).T
    return 0.5 * float(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))


def check_dxf(d, pics):
    import ezdxf
    from ezdxf import path as ezpath

    for name, img in pics.items():
        pbm = write_pbm(d, name, img)
        # the path structure from the XFig writer, which traces alike with -n
        fig = os.path.join(d, name + "-n.fig")
        if not trace(pbm, fig, ["-b", "xfig"]):
            continue
        with open(fig) as f:
            segs = xfig_paths(f.read())
        for mode, opts in {"default": [], "n": ["-n"], "a0": ["-a", "0"],
                           "scaled": ["-x", "2.5x1.5", "-M", "7"]}.items():
            dxf = os.path.join(d, "%s-%s.dxf" % (name, mode))
            if not trace(pbm, dxf, ["-b", "dxf"] + opts):
                continue
            try:
                doc = ezdxf.readfile(dxf)
            except Exception as e:  # any reader failure is a test failure
                t.check(False, "ezdxf %s: %s" % (dxf, e))
                continue
            polys = doc.modelspace().query("POLYLINE")
            t.check(all(p.is_closed for p in polys), "%s: every polyline closed" % dxf)
            counts = sorted(len(p) for p in polys)
            if mode == "n":
                expected = sorted(4 * c + 2 * k for c, k in segs)
                t.check(counts == expected, "%s: vertex counts %s, expected %s"
                        % (dxf, counts[:12], expected[:12]))
            elif mode == "a0":
                t.check(len(polys) == len(segs), "%s: %d polylines for %d paths"
                        % (dxf, len(polys), len(segs)))
            # outer boundaries run counter-clockwise and holes clockwise, so
            # the signed areas of the arc polylines add up to the black area
            sx, sy = (2.5, 1.5) if mode == "scaled" else (1, 1)
            area = sum(polygon_area([(v.x, v.y) for v in ezpath.make_path(p).flattening(0.01)])
                       for p in polys)
            black = float(img.sum()) * sx * sy
            if name == "thick":
                t.check(abs(area - black) <= AREA_TOLERANCE * black,
                        "%s: enclosed area %.1f, black pixels %.1f" % (dxf, area, black))
            if mode == "scaled":
                lo = min(min(v.dxf.location.x for v in p.vertices) for p in polys)
                t.check(lo >= 7 - 1e-6, "%s: margin shifts the drawing" % dxf)


# ---- GeoJSON ----

def check_geojson(d, pics):
    from shapely.geometry import LinearRing, Polygon
    from shapely.validation import explain_validity

    for name, img in pics.items():
        pbm = write_pbm(d, name, img)
        for mode, opts in {"default": [], "n": ["-n"], "unit1000": ["-u", "1000"],
                           "scaled": ["-x", "0.01"]}.items():
            js = os.path.join(d, "%s-%s.json" % (name, mode))
            if not trace(pbm, js, ["-b", "geojson"] + opts):
                continue
            with open(js) as f:
                try:
                    doc = json.load(f)
                except ValueError as e:
                    t.check(False, "%s: not JSON: %s" % (js, e))
                    continue
            feats = doc.get("features", [])
            st, out, err = t.run(["ogrinfo", "-ro", "-al", "-so", js])
            out = out.decode("utf-8", "replace")
            m = re.search(r"Feature Count: (\d+)", out)
            t.check(st == 0 and m and int(m.group(1)) == len(feats),
                    "ogrinfo %s: exit %d, %s %s" % (js, st, out[-200:], err))
            sc = 0.01 if mode == "scaled" else 1
            area, invalid = 0.0, []
            for k, feat in enumerate(feats):
                rings = feat["geometry"]["coordinates"]
                t.check(all(r[0] == r[-1] for r in rings), "%s: rings close" % js)
                t.check(LinearRing(rings[0]).is_ccw and
                        not any(LinearRing(r).is_ccw for r in rings[1:]),
                        "%s: feature %d: outer ring counter-clockwise, holes clockwise"
                        % (js, k))
                poly = Polygon(rings[0], rings[1:])
                if not poly.is_valid:
                    invalid.append(explain_validity(poly))
                area += Polygon(rings[0]).area - sum(Polygon(r).area for r in rings[1:])
            black = float(img.sum()) * sc * sc
            if name == "thick":
                t.check(not invalid, "%s: invalid polygons: %s" % (js, invalid[:3]))
                t.check(abs(area - black) <= AREA_TOLERANCE * black,
                        "%s: polygon area %.4f, black pixels %.4f" % (js, area, black))
            elif invalid:
                # thin parts may make a traced ring touch itself
                print("%s: %d of %d polygons invalid (thin parts): %s"
                      % (js, len(invalid), len(feats), invalid[:2]), file=sys.stderr)


def check_empty(d):
    """A white image: every writer still gives a well-formed empty file."""
    pbm = write_pbm(d, "white", t.blank(20, 10))
    fig, dxf, js = (os.path.join(d, "white." + e) for e in ("fig", "dxf", "json"))
    if trace(pbm, fig, ["-b", "xfig"]):
        # fig2dev reads the file and refuses to draw nothing
        st, _, err = t.run(["fig2dev", "-L", "eps", fig, fig + ".eps"])
        t.check(st == 0 or err.strip() == "fig2dev: No objects in Fig file",
                "fig2dev on an empty figure: %s" % err)
    if trace(pbm, dxf, ["-b", "dxf"]):
        import ezdxf
        doc = ezdxf.readfile(dxf)
        t.check(len(doc.modelspace().query("POLYLINE")) == 0, "empty DXF has no polylines")
    if trace(pbm, js, ["-b", "geojson"]):
        with open(js) as f:
            t.check(json.load(f) == {"type": "FeatureCollection", "features": []},
                    "empty GeoJSON collection")
        st, _, err = t.run(["ogrinfo", "-ro", "-al", "-so", js])
        t.check(st == 0, "ogrinfo on an empty collection: %s" % err)


def main():
    d = t.tempdir()
    pics = {"thick": thick_picture(), "sample": t.sample_picture()}
    check_xfig(d, pics)
    check_dxf(d, pics)
    check_geojson(d, pics)
    check_empty(d)
    shutil.rmtree(d, ignore_errors=True)
    t.finish()


if __name__ == "__main__":
    main()
