"""Georeferenced GeoJSON and DXF, with GDAL as the reference.

GeoTIFFs made by GDAL (north up in UTM, PixelIsPoint, a rotated transform,
longitude and latitude in EPSG:4326) are traced; gdal_polygonize.py traces
the same rasters.  Per region the area and centroid agree with GDAL's
polygon within a pixel's worth (the fitted curves cut the pixel corners), ogrinfo
reports the reference system, and the EPSG:4326 file is plain RFC 7946
without a crs member.  A world file beside a PNG, one named with --georef,
and --transform place a raster without keys the same way; --georef none
and an input without keys give pixels; DXF's extent is the raster's."""

import json
import math
import os

from shapely.geometry import shape

import gis_fixtures as gf
import lumaric_testlib as t


def lumaric(args):
    st, _, err = t.run([t.LUMARIC] + args)
    return t.check(st == 0, "lumaric %s: exit %d: %s" % (" ".join(args), st, err))


def polygons(path):
    with open(path) as f:
        doc = json.load(f)
    return doc, [shape(f["geometry"]) for f in doc["features"]]


def gdal_regions(d, tif):
    """GDAL's polygons of the dark pixels."""
    regions, err = gf.gdal_polygons(d, tif, t.run)
    t.check(regions is not None, err)
    return [g for v, g in regions or [] if v == 0]


def agree(what, ours, theirs, pixel):
    """Every GDAL region matches the one of ours that holds a point inside
    it, within a pixel's worth: centroids a pixel apart at most, areas no
    further apart than a half-pixel band along the boundary."""
    t.check(len(ours) == len(theirs), "%s: %d regions, GDAL %d" % (what, len(ours), len(theirs)))
    for g in theirs:
        inside = g.representative_point()
        o = min(ours, key=lambda p: (not p.contains(inside), p.centroid.distance(g.centroid)))
        dist = o.centroid.distance(g.centroid)
        t.check(dist <= pixel, "%s: centroid %.3f from GDAL's (pixel %.3f)" % (what, dist, pixel))
        band = 0.5 * g.length * pixel
        t.check(abs(o.area - g.area) <= band, "%s: area %.1f, GDAL %.1f (band %.1f)" %
                (what, o.area, g.area, band))


def crs_of(path):
    st, out, err = t.run(["ogrinfo", "-ro", "-so", "-al", path])
    return out.decode("utf-8", "replace") if t.check(st == 0, "ogrinfo %s: %s" % (path, err)) else ""


def main():
    d = t.tempdir()
    img = gf.shapes()
    cases = [
        ("utm", gf.UTM, 32633, False),
        ("pixel_is_point", gf.UTM, 32633, True),
        ("rotated", (500000.0, 30.0, 10.0, 4000000.0, 5.0, -30.0), 32633, False),
        ("lonlat", (10.0, 0.001, 0.0, 50.0, 0.0, -0.001), 4326, False),
    ]
    texts = {}
    for name, gt, epsg, point in cases:
        tif = os.path.join(d, name + ".tif")
        gf.write_geotiff(tif, img, gt, epsg, point)
        js = os.path.join(d, name + ".json")
        if not lumaric(["-b", "geojson", "--valid-polygons", tif, "-o", js]):
            continue
        with open(js) as f:
            texts[name] = f.read()
        doc, ours = polygons(js)
        t.check(all(p.is_valid for p in ours), "%s: invalid polygons" % name)
        pixel = math.hypot(gt[1], gt[4])
        agree(name, ours, gdal_regions(d, tif), pixel)
        info = crs_of(js)
        if epsg == 4326:
            t.check("crs" not in doc, "lonlat: a crs member in an RFC 7946 file")
            t.check("WGS 84" in info, "lonlat: ogrinfo reports no WGS 84:\n" + info)
        else:
            t.check('ID["EPSG",32633]' in info or "UTM zone 33N" in info,
                    "%s: ogrinfo reports no UTM 33N:\n%s" % (name, info))
    # PixelIsPoint keys describe the same placement as PixelIsArea ones.
    t.check(texts.get("utm") == texts.get("pixel_is_point"),
            "PixelIsPoint and PixelIsArea rasters placed differently")

    # A raster without keys, placed by a world file (pixel centres), by one
    # named on the command line, and by --transform: as the GeoTIFF, apart
    # from the crs member.
    png = os.path.join(d, "plain.png")
    st, _, err = t.run(["convert", os.path.join(d, "utm.tif"), png])
    t.check(st == 0, "convert: " + err)
    x, dx, _, y, _, dy = gf.UTM
    with open(os.path.join(d, "plain.pgw"), "w") as f:
        f.write("%r\n0\n0\n%r\n%r\n%r\n" % (dx, dy, x + dx / 2, y + dy / 2))
    expected = texts.get("utm", "").replace(
        '"crs": { "type": "name", "properties": { "name": "urn:ogc:def:crs:EPSG::32633" } },\n', "")
    for opts in (["--georef", "world"], ["--georef", os.path.join(d, "plain.pgw")],
                 ["--transform", ",".join(repr(v) for v in gf.UTM)]):
        js = os.path.join(d, "plain.json")
        if lumaric(["-b", "geojson", "--valid-polygons"] + opts + [png, "-o", js]):
            with open(js) as f:
                t.check(f.read() == expected, "%s: placed unlike the GeoTIFF" % " ".join(opts))

    # Pixels: --georef none, and a PNM without keys.
    for opts, src in ((["--georef", "none"], os.path.join(d, "utm.tif")), ([], png)):
        js = os.path.join(d, "pixels.json")
        if lumaric(["-b", "geojson"] + opts + [src, "-o", js]):
            _, ours = polygons(js)
            minx, miny, maxx, maxy = ours[0].bounds if ours else (0, 0, 0, 0)
            t.check(maxx <= img.shape[1] and maxy <= img.shape[0],
                    "%s: not in pixels" % " ".join(opts + [src]))

    # DXF: coordinates and extent in the reference system.
    dxf = os.path.join(d, "utm.dxf")
    if lumaric(["-b", "dxf", os.path.join(d, "utm.tif"), "-o", dxf]):
        import ezdxf
        doc = ezdxf.readfile(dxf)
        lo, hi = doc.header["$EXTMIN"], doc.header["$EXTMAX"]
        h, w = img.shape
        t.check(abs(lo[0] - x) < 1e-6 and abs(hi[1] - y) < 1e-6 and
                abs(hi[0] - (x + w * dx)) < 1e-6 and abs(lo[1] - (y + h * dy)) < 1e-6,
                "DXF extent %s %s" % (lo, hi))
        xs = [v.dxf.location[0] for e in doc.modelspace() for v in e.vertices]
        t.check(xs and min(xs) >= x and max(xs) <= x + w * dx, "DXF vertices outside the raster")

    # A transform that is not six numbers is refused.
    st, _, err = t.run([t.LUMARIC, "-b", "geojson", "--transform", "1,2,3", png])
    t.check(st == 1 and "invalid transform" in err, "--transform 1,2,3: exit %d: %s" % (st, err))
    t.finish()


if __name__ == "__main__":
    main()
