"""Classified rasters (--classes) with GDAL as the reference.

A small classified GeoTIFF (UTM, 30 m pixels, no-data 0 in GDAL's tag) is
traced by lumaric and by gdal_polygonize.py, 8-bit and 16-bit, north up and
rotated: the same number of regions of every value (4-connected, GDAL's
default), per region the same value, area and centroid within a pixel's
worth, every polygon valid, and the regions a coverage: their union's area
is the area of the pixels traced and no two overlap.  ogrinfo reports the
reference system; -j 1 and -j 5 write the same bytes; a list of values
traces only those, and --nodata leaves out a value of a raster without the
tag; SVG holds a group of paths per value, DXF a layer of rings per value.

The boundaries between two traced regions are fitted, those along the
untraced kept on the pixel edges: on rasters made to be hard (noise,
checkerboards, strips a pixel wide, nested classes, pixels meeting only at
corners, no-data among them) every polygon stays valid, in pixels and
through a rotated transform of small degrees, the regions a coverage of the
traced pixels exactly, as many as along the pixel edges (--pixel-edges,
whose points are all pixel corners); a staircase becomes one straight line;
SVG and DXF hold the same points as GeoJSON; -j 1, 2 and 7 write the same
bytes.

The same values written as PGM, PNG (grey, palette, interlaced) and BMP
(palette, run-length coded) give the same bytes as the TIFF; files cut
short keep their whole rows with a warning; colour, rasters past the pixel
limit and rasters whose tracing needs more than --max-memory are refused."""

import json
import math
import os
import struct
import zlib
from collections import Counter

import numpy as np
from PIL import Image

from shapely.geometry import shape
from shapely.ops import unary_union

import gis_fixtures as gf
import lumaric_testlib as t


def features(path):
    with open(path) as f:
        doc = json.load(f)
    return doc, [(f["properties"]["value"], shape(f["geometry"])) for f in doc["features"]]


def lumaric(args):
    st, _, err = t.run([t.LUMARIC, "-b", "geojson"] + args)
    return t.check(st == 0, "lumaric %s: exit %d: %s" % (" ".join(args), st, err))


def gdal_features(d, tif):
    regions, err = gf.gdal_polygons(d, tif, t.run)
    t.check(regions is not None, err)
    return regions or []


def agree(what, ours, theirs, pixel):
    """Every GDAL region has one of ours of its value holding a point inside
    it, with its area and centroid within a pixel's worth."""
    t.check(Counter(v for v, _ in ours) == Counter(v for v, _ in theirs),
            "%s: regions per value %s, GDAL %s" % (what, sorted(Counter(v for v, _ in ours).items()),
                                                   sorted(Counter(v for v, _ in theirs).items())))
    for v, g in theirs:
        inside = g.representative_point()
        mine = [p for u, p in ours if u == v and p.contains(inside)]
        if not t.check(len(mine) == 1, "%s: value %d at %s: %d regions" % (what, v, inside, len(mine))):
            continue
        o = mine[0]
        t.check(o.centroid.distance(g.centroid) <= pixel and abs(o.area - g.area) <= pixel ** 2,
                "%s: value %d: area %.1f centroid %s, GDAL %.1f %s" %
                (what, v, o.area, o.centroid, g.area, g.centroid))


def coverage(what, ours, area, rounding=0.0):
    """Valid polygons whose union covers the traced area without overlap;
    rounding: how far the printed decimals may move the union's area."""
    polys = [p for _, p in ours]
    t.check(all(p.is_valid for p in polys), "%s: invalid polygons" % what)
    union = unary_union(polys).area
    total = sum(p.area for p in polys)
    tol = 1e-9 * area
    t.check(abs(union - area) <= tol + rounding,
            "%s: union %.3g, traced pixels %.3g" % (what, union, area))
    t.check(abs(total - union) <= tol, "%s: regions overlap by %.3f" % (what, total - union))
    # Shared boundaries: a ring's side is its neighbour's side backwards,
    # point for point, except on the border of the whole.
    sides = Counter()
    for p in polys:
        for r in [p.exterior] + list(p.interiors):
            c = list(r.coords)
            sides.update(zip(c, c[1:]))
    alone = sum(math.dist(a, b) for (a, b) in sides if (b, a) not in sides)
    border = unary_union(polys).boundary.length
    t.check(abs(alone - border) <= tol, "%s: sides without their neighbour's: %.3f, border %.3f"
            % (what, alone, border))


def hard_rasters():
    """(name, values, no-data or None): rasters whose boundaries are hard to
    fit; row 0 is the top row."""
    rng = np.random.default_rng(7)
    yy, xx = np.mgrid[0:40, 0:48]
    nested = 1 + np.maximum(abs(xx - 20), abs(yy - 18)) // 3
    nested[(xx - 36) ** 2 + (yy - 20) ** 2 < 9 ** 2] = 7
    nested[(xx - 36) ** 2 + (yy - 20) ** 2 < 5 ** 2] = 8
    nested[(xx - 36) ** 2 + (yy - 20) ** 2 < 2 ** 2] = 7
    pinches = np.ones((40, 48), np.uint8)
    pinches[(xx % 3 == 0) & (yy % 3 == 0)] = 2
    pinches[(xx % 3 == 1) & (yy % 3 == 1)] = 2
    pinches[(xx % 6 == 2) & (yy % 6 == 0)] = 3
    pinches[10:15, 30:35] = 4
    pinches[11:14, 31:34] = 1
    pinches[14, 35] = 4
    return [
        ("noise", rng.integers(1, 5, (40, 48)), None),
        ("noise with no-data", rng.integers(0, 4, (40, 48)), 0),
        ("checkerboard", 1 + (xx + yy) % 2, None),
        ("blocks of 2", 1 + (xx // 2 + yy // 2) % 2, None),
        ("strips", np.where(xx < 24, 1 + yy % 3, 4 + xx % 2), None),
        ("diagonal lines", 1 + ((xx - yy) % 4 == 0) + 2 * ((xx + yy) % 5 == 0), None),
        ("nested", nested, None),
        ("pinches", pinches, None),
        ("pinches in no-data", np.where(pinches == 1, 9, pinches), 9),
    ]


def points(ours):
    """Every ring's points, as a set of point tuples, of every polygon."""
    return sorted(sorted(r.coords[:-1]) for _, p in ours for r in [p.exterior] + list(p.interiors))


def save(path, data):
    with open(path, "wb") as f:
        f.write(data)


def fitted(d):
    # A rotated transform of small degrees: the printed decimals round the
    # fitted points.
    degrees = ["--transform", "12.5,0.0002,0.00005,48.1,0.00004,-0.00021"]
    for name, values, nodata in hard_rasters():
        path = os.path.join(d, "hard.pgm")
        save(path, pgm(values))
        nd = ["--nodata", str(nodata)] if nodata is not None else []
        area = (values != nodata).sum() if nodata is not None else values.size
        runs = {}
        for mode, opts in (("fitted", []), ("degrees", degrees), ("pixel edges", ["--pixel-edges"])):
            js = os.path.join(d, "hard.json")
            if not lumaric(["--classes"] + nd + opts + [path, "-o", js]):
                continue
            _, ours = features(js)
            runs[mode] = ours
            what = "%s, %s" % (name, mode)
            scale = 0.0002 * -0.00021 - 0.00005 * 0.00004 if mode == "degrees" else 1.0
            bad = [(v, p.wkt) for v, p in ours if not p.is_valid]
            t.check(not bad, "%s: invalid: %s" % (what, bad[:2]))
            coverage(what, ours, area * abs(scale), 0.01 * area * abs(scale) if mode == "degrees" else 0)
        if len(runs) < 3:
            continue
        t.check(Counter(v for v, _ in runs["fitted"]) == Counter(v for v, _ in runs["pixel edges"]),
                "%s: regions per value fitted and along the pixel edges differ" % name)
        t.check(all(float(c).is_integer() for _, p in runs["pixel edges"]
                    for r in [p.exterior] + list(p.interiors) for xy in r.coords for c in xy),
                "%s: --pixel-edges: a point off the pixel corners" % name)

    # A staircase between two classes becomes one straight line between
    # its junctions' half edges; the border stays on the pixel edges.
    yy, xx = np.mgrid[0:30, 0:30]
    path = os.path.join(d, "stairs.pgm")
    save(path, pgm(1 + (xx + yy >= 20)))
    js = os.path.join(d, "stairs.json")
    if lumaric(["--classes", path, "-o", js]):
        _, ours = features(js)
        first = [p for v, p in ours if v == 1]
        t.check(len(first) == 1 and sorted(first[0].exterior.coords[:-1]) ==
                [(0, 10), (0, 30), (0.5, 10), (20, 29.5), (20, 30)],
                "staircase: %s" % [p.wkt for p in first])

    # SVG (rows downwards) and DXF hold GeoJSON's points; the bytes are the
    # same on any number of threads, with batches of many regions.
    big = np.random.default_rng(3).integers(1, 5, (300, 320))
    path = os.path.join(d, "big.pgm")
    save(path, pgm(big))
    js = os.path.join(d, "big.json")
    if lumaric(["--classes", path, "-o", js]):
        _, ours = features(js)
        mine = points(ours)
        svg = os.path.join(d, "big.svg")
        if lumaric(["-b", "svg", "--classes", path, "-o", svg]):
            import xml.etree.ElementTree as ET
            rings = []
            for p in ET.parse(svg).getroot().iter("{http://www.w3.org/2000/svg}path"):
                for ring in p.get("d").split("Z")[:-1]:
                    xy = [float(c) for c in ring.replace("M", " ").replace("L", " ").split()]
                    rings.append(sorted((x, 300 - y) for x, y in zip(xy[0::2], xy[1::2])))
            t.check(sorted(rings) == mine, "SVG points are not GeoJSON's")
        dxf = os.path.join(d, "big.dxf")
        if lumaric(["-b", "dxf", "--classes", path, "-o", dxf]):
            import ezdxf
            rings = sorted(sorted((v.dxf.location.x, v.dxf.location.y) for v in e.vertices)
                           for e in ezdxf.readfile(dxf).modelspace() if e.dxftype() == "POLYLINE")
            t.check(rings == mine, "DXF points are not GeoJSON's")
        for backend in ("geojson", "svg", "dxf"):
            outs = set()
            for j in ("1", "2", "7"):
                st, out, _ = t.run([t.LUMARIC, "-b", backend, "--classes", "-j", j, path, "-o", "-"])
                outs.add(out if st == 0 else None)
            t.check(len(outs) == 1 and None not in outs, "%s: -j 1, 2, 7 differ" % backend)


def pgm(values):
    """values as a binary PGM, 16 bits a sample when any passes 255."""
    h, w = values.shape
    wide = values.max() > 255
    return b"P5 %d %d %d\n" % (w, h, 65535 if wide else 255) + \
        values.astype(">u2" if wide else "u1").tobytes()


def interlaced_png(values):
    """8-bit grey values as an Adam7-interlaced PNG."""
    h, w = values.shape
    raw = b""
    for y0, x0, dy, dx in ((0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4),
                           (2, 0, 4, 2), (0, 1, 2, 2), (1, 0, 2, 1)):
        part = values[y0::dy, x0::dx].astype(np.uint8)
        if part.size:
            raw += b"".join(b"\0" + row.tobytes() for row in part)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + \
            struct.pack(">I", zlib.crc32(kind + data))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 1)) + \
        chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def rle8_bmp(values):
    """Values below 16 as a bottom-up BMP of 8-bit run-length coded rows,
    each row a run per change of value."""
    h, w = values.shape
    data = b""
    for row in values[::-1]:
        x = 0
        while x < w:
            n = 1
            while x + n < w and n < 255 and row[x + n] == row[x]:
                n += 1
            data += bytes((n, int(row[x])))
            x += n
        data += b"\0\0"
    data += b"\0\1"
    palette = b"".join(bytes((i * 16, i * 16, i * 16, 0)) for i in range(16))
    offset = 14 + 40 + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + \
        struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 1, len(data), 0, 0, 16, 0) + palette + data


def saved(d, name, image, **opts):
    path = os.path.join(d, name)
    image.save(path, **opts)
    with open(path, "rb") as f:
        return f.read()


def traced(args, data, path=None):
    """lumaric --classes of data on stdin, or written to path: (status,
    GeoJSON bytes, stderr)."""
    if path:
        with open(path, "wb") as f:
            f.write(data)
    return t.run([t.LUMARIC, "-b", "geojson", "--classes", "--georef", "none"] + args +
                 ([path, "-o", "-"] if path else ["-"]), b"" if path else data)


def formats(d):
    """The same values from every format: the same bytes; files cut short;
    refusals."""
    img = gf.classes()
    v8 = img.astype(np.uint8)
    v16 = (img * 1000 + 7 * (img > 0)).astype(np.uint16)
    palette = Image.fromarray(v8, "P")
    palette.putpalette([i * 37 % 256 for i in range(768)])
    tif8, tif16 = os.path.join(d, "fmt8.tif"), os.path.join(d, "fmt16.tif")
    gf.write_geotiff(tif8, v8)
    gf.write_geotiff(tif16, v16)
    bits = (img % 2).astype(np.uint8)
    for values, ref, cases in (
            (v8, tif8, (("pgm", pgm(v8)),
                        ("grey png", saved(d, "g8.png", Image.fromarray(v8, "L"))),
                        ("palette png", saved(d, "p8.png", palette)),
                        ("4-bit palette png", saved(d, "p4.png", palette, bits=4)),
                        ("interlaced png", interlaced_png(v8)),
                        ("palette bmp", saved(d, "p8.bmp", palette)),
                        ("rle8 bmp", rle8_bmp(v8)))),
            (v16, tif16, (("16-bit pgm", pgm(v16)),
                          ("16-bit png", saved(d, "g16.png", Image.fromarray(v16,
                                                                           "I;16"))))),
            (bits, None, (("1-bit bmp", saved(d, "b1.bmp", Image.fromarray(bits * 255, "L")
                                              .convert("1"))),))):
        if ref:
            st, want, err = t.run([t.LUMARIC, "-b", "geojson", "--classes", "--georef", "none",
                                   ref, "-o", "-"])
        else:
            st, want, err = traced([], pgm(values))
        t.check(st == 0 and want.count(b'"Feature"') > 10, "reference %s: %d %s" % (ref, st, err))
        for name, data in cases:
            st, out, err = traced([], data)
            t.check(st == 0 and out == want, "%s: exit %d, same bytes %s: %s" %
                    (name, st, out == want, err))

    # Cut short: the whole rows that arrived (the first ones, or a bottom-up
    # BMP's last ones, or a TIFF's strips before the one cut off), a
    # warning, exit 0; an interlaced PNG has gaps in every row and is
    # refused.
    h, w = v8.shape
    header = len(pgm(v8)) - v8.size
    bmp = saved(d, "p8.bmp", palette)
    first = {n: traced([], pgm(v8[:n]))[1] for n in range(1, h)}
    tall = np.tile(v8, (10, 1))  # strips of 128 rows
    tall_tif = os.path.join(d, "tall.tif")
    gf.write_geotiff(tall_tif, tall)
    dataset = gf.gdal.Open(tall_tif)  # held while its band is asked
    strip2 = int(dataset.GetRasterBand(1).GetMetadataItem("BLOCK_OFFSET_0_2", "TIFF"))
    dataset = None
    with open(tall_tif, "rb") as f:
        tall_bytes = f.read()
    for name, data, want in (
            ("tiff in its third strip", tall_bytes[:strip2 + 100], traced([], pgm(tall[:256]))[1]),
            ("pgm in row 20", pgm(v8)[:header + 20 * w + 5], first[20]),
            ("pgm after its header", pgm(v8)[:header], "none"),
            ("bmp in its 11th row", bmp[:len(bmp) - v8.size + 10 * w + 3],
             traced([], pgm(v8[h - 10:]))[1]),
            ("png", saved(d, "g8.png", Image.fromarray(v8, "L"), compress_level=0)[:1500],
             "first")):
        st, out, err = traced([], data, os.path.join(d, "cut.tif") if "tiff" in name else None)
        t.check(st == 0 and "premature end of file" in err, "%s: exit %d: %s" % (name, st, err))
        if want == "none":
            t.check(b'"Feature"' not in out, "%s: regions of no row" % name)
        elif want == "first":  # some whole rows, by where the compressed data fell
            t.check(out in first.values(), "%s: not its first rows" % name)
        else:
            t.check(out == want, "%s: not the rows that arrived" % name)
    rgb = saved(d, "rgb.png", Image.fromarray(np.dstack([v8] * 3), "RGB"))
    for name, args, data, text in (
            ("interlaced png cut short", [], interlaced_png(v8)[:300], "interlaced"),
            ("colour png", [], rgb, "one grey or palette sample"),
            ("grey and alpha png", [], saved(d, "la.png", Image.fromarray(v8, "L").convert("LA")),
             "one grey or palette sample"),
            ("colour bmp", [], saved(d, "rgb.bmp", Image.open(os.path.join(d, "rgb.png"))),
             "palette bmp"),
            ("index beyond the palette", [],
             open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                           "palette-index-beyond-palette.png"), "rb").read(),
             "palette index out of range"),
            ("pixel limit", ["--max-pixels", "3000"], pgm(v8), "exceeds --max-pixels 3000"),
            ("memory", ["--max-memory", "4k"], saved(d, "g8.png", Image.fromarray(v8, "L")),
             "--classes needs 4224 bytes for 64 x 48 pixels (1 byte and 3 bits a pixel)"),
            ("memory of 16-bit values", ["--max-memory", "7k"],
             saved(d, "g16.png", Image.fromarray(v16, "I;16")), "needs 7296 bytes"),
            ("memory of a 16-bit pgm", ["--max-memory", "7k"], pgm(v16), "needs 7296 bytes"),
            ("memory of a tiff", ["--max-memory", "4k"], None, "more than the 4096 bytes")):
        if data is None:
            st, _, err = t.run([t.LUMARIC, "-b", "geojson", "--classes"] + args + [tif8])
        else:
            st, _, err = traced(args, data)
        t.check(st == 2 and text in err, "%s: exit %d: %s" % (name, st, err))


def main():
    d = t.tempdir()
    fitted(d)
    img = gf.classes()
    rotated = (500000.0, 30.0, 10.0, 4000000.0, 5.0, -30.0)
    cases = [
        ("byte", img, gf.UTM),
        ("uint16", (img * 1000 + 7 * (img > 0)).astype(np.uint16), gf.UTM),
        ("rotated", img, rotated),
    ]
    for name, values, gt in cases:
        tif = os.path.join(d, name + ".tif")
        gf.write_geotiff(tif, values, gt, 32633, nodata=0)
        js = os.path.join(d, name + ".json")
        if not lumaric(["--classes", tif, "-o", js]):
            continue
        doc, ours = features(js)
        pixel = math.hypot(gt[1], gt[4])
        pixel_area = abs(gt[1] * gt[5] - gt[2] * gt[4])
        agree(name, ours, gdal_features(d, tif), pixel)
        coverage(name, ours, (values != 0).sum() * pixel_area)
        t.check(0 not in {v for v, _ in ours}, "%s: no-data traced" % name)
        st, info, err = t.run(["ogrinfo", "-ro", "-so", "-al", js])
        info = info.decode("utf-8", "replace")
        t.check(st == 0 and ('ID["EPSG",32633]' in info or "UTM zone 33N" in info),
                "%s: ogrinfo reports no UTM 33N: %s %s" % (name, info, err))
        with open(js, "rb") as f:
            text = f.read()
        for j in ("1", "5"):
            st, out, err = t.run([t.LUMARIC, "-b", "geojson", "--classes", "-j", j, tif, "-o", "-"])
            t.check(st == 0 and out == text, "%s: -j %s writes other bytes" % (name, j))

    # A list of values: only theirs, as GDAL's regions of those values.
    tif = os.path.join(d, "byte.tif")
    js = os.path.join(d, "some.json")
    if lumaric(["--classes=2,5,8", tif, "-o", js]):
        _, ours = features(js)
        theirs = [(v, g) for v, g in gdal_features(d, tif) if v in (2, 5, 8)]
        agree("2,5,8", ours, theirs, math.hypot(gf.UTM[1], gf.UTM[4]))
        coverage("2,5,8", ours, sum((img == v).sum() for v in (2, 5, 8)) * 900.0)

    # Without the tag, --nodata names the value left out; without either,
    # every value is traced.
    plain = os.path.join(d, "plain.tif")
    gf.write_geotiff(plain, img, gf.UTM, 32633)
    for opts, area in ((["--nodata", "0"], (img != 0).sum()), ([], img.size)):
        js = os.path.join(d, "plain.json")
        if lumaric(["--classes"] + opts + [plain, "-o", js]):
            _, ours = features(js)
            coverage("plain %s" % opts, ours, area * 900.0)

    # SVG: one group per value, holding a path per region of that value.
    svg = os.path.join(d, "byte.svg")
    if lumaric(["-b", "svg", "--classes", tif, "-o", svg]):
        import xml.etree.ElementTree as ET
        ns = "{http://www.w3.org/2000/svg}"
        groups = {g.get("id"): len(g.findall(ns + "path"))
                  for g in ET.parse(svg).getroot().findall(ns + "g")}
        _, ours = features(os.path.join(d, "byte.json"))
        t.check(groups == {"value-%d" % v: n for v, n in Counter(v for v, _ in ours).items()},
                "SVG groups %s" % groups)

    # DXF: a layer per value, holding a closed polyline per ring of its
    # regions, in the reference system.
    dxf = os.path.join(d, "byte.dxf")
    if lumaric(["-b", "dxf", "--classes", tif, "-o", dxf]):
        import ezdxf
        lines = Counter(e.dxf.layer for e in ezdxf.readfile(dxf).modelspace()
                        if e.dxftype() == "POLYLINE" and e.is_closed)
        rings = Counter()
        for v, p in ours:
            rings["value_%d" % v] += 1 + len(p.interiors)
        t.check(lines == rings, "DXF polylines per layer %s, rings %s" % (lines, rings))

    # Refusals: a bad list, a no-data value past 16 bits, a backend without
    # classes (usage, 1); a TIFF on a pipe, three samples a pixel (the
    # input, 2).
    with open(tif, "rb") as f:
        tif_bytes = f.read()
    for args, stdin, status, text in (
            (["--classes=1,x", tif], b"", 1, "invalid class values"),
            (["--classes", "--nodata", "70000", tif], b"", 1, "invalid no-data value"),
            (["-b", "eps", "--classes", tif], b"", 1, "--classes"),
            (["--classes"], tif_bytes, 2, "not a stream"),
            (["--classes", "-"], b"P6 1 1 255\n\x01\x02\x03", 2, "TIFF, PNG, BMP or binary PGM")):
        st, _, err = t.run([t.LUMARIC, "-b", "geojson"] + args, stdin)
        t.check(st == status and text in err, "%s: exit %d: %s" % (" ".join(args), st, err))
    formats(d)
    t.finish()


if __name__ == "__main__":
    main()
