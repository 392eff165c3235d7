"""Classified rasters (--classes) with GDAL as the reference.

A small classified GeoTIFF (UTM, 30 m pixels, no-data 0 in GDAL's tag) is
traced by lumaric and by gdal_polygonize.py, 8-bit and 16-bit, north up and
rotated: the same number of regions of every value (4-connected, GDAL's
default), per region the same value, area and centroid within a pixel's
worth, every polygon valid, and the regions a coverage: their union's area
is the area of the pixels traced and no two overlap.  ogrinfo reports the
reference system; -j 1 and -j 5 write the same bytes; a list of values
traces only those, and --nodata leaves out a value of a raster without the
tag; SVG holds a group of paths per value, DXF a layer of rings per value."""

import json
import math
import os
from collections import Counter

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


def coverage(what, ours, area):
    """Valid polygons whose union covers the traced area without overlap."""
    polys = [p for _, p in ours]
    t.check(all(p.is_valid for p in polys), "%s: invalid polygons" % what)
    union = unary_union(polys).area
    total = sum(p.area for p in polys)
    tol = 1e-9 * area
    t.check(abs(union - area) <= tol, "%s: union %.3f, traced pixels %.3f" % (what, union, area))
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


def main():
    d = t.tempdir()
    img = gf.classes()
    rotated = (500000.0, 30.0, 10.0, 4000000.0, 5.0, -30.0)
    cases = [
        ("byte", img, gf.UTM),
        ("uint16", img * 1000 + 7 * (img > 0), gf.UTM),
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
    # classes (usage, 1); a TIFF on a pipe, a PGM cut short, three samples a
    # pixel (the input, 2).
    with open(tif, "rb") as f:
        tif_bytes = f.read()
    for args, stdin, status, text in (
            (["--classes=1,x", tif], b"", 1, "invalid class values"),
            (["--classes", "--nodata", "70000", tif], b"", 1, "invalid no-data value"),
            (["-b", "eps", "--classes", tif], b"", 1, "--classes"),
            (["--classes"], tif_bytes, 2, "not a stream"),
            (["--classes"], b"P5 3 2 255\n\x01", 2, "PGM data ends early"),
            (["--classes", "-"], b"P6 1 1 255\n\x01\x02\x03", 2, "TIFF or a binary PGM")):
        st, _, err = t.run([t.LUMARIC, "-b", "geojson"] + args, stdin)
        t.check(st == status and text in err, "%s: exit %d: %s" % (" ".join(args), st, err))
    t.finish()


if __name__ == "__main__":
    main()
