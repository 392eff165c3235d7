"""Renders the README's GIS examples, both from the tests' GeoTIFFs (UTM
zone 33N, 30 m pixels): the shapes' polygons traced by lumaric, drawn over
the raster, and the classes' regions traced with --classes, drawn over the
raster in a colour per class.

Usage: render_gis_example.py LUMARIC OUT_DIR
Writes OUT_DIR/gis-sample.{tif,json,png} and gis-classes.{tif,json,png}."""

import json
import os
import subprocess
import sys

import numpy as np
from PIL import Image, ImageDraw

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "interop"))
import gis_fixtures as gf  # noqa: E402

S = 6  # picture pixels per raster pixel

lumaric, out = sys.argv[1], sys.argv[2]


def render(name, img, options, pic, colour):
    """img as a GeoTIFF, traced with options, its rings drawn over pic in
    colour."""
    tif = os.path.join(out, name + ".tif")
    js = os.path.join(out, name + ".json")
    gf.write_geotiff(tif, img, nodata=0 if "--classes" in options else None)
    subprocess.run([lumaric, "-b", "geojson"] + options + [tif, "-o", js], check=True)
    # The rings in the picture's pixels: the inverse of the north-up
    # transform.
    x0, dx, _, y0, _, dy = gf.UTM
    draw = ImageDraw.Draw(pic)
    with open(js) as f:
        for feature in json.load(f)["features"]:
            for ring in feature["geometry"]["coordinates"]:
                pts = [((x - x0) / dx * S, (y - y0) / dy * S) for x, y in ring]
                draw.line(pts, fill=colour, width=2)
    pic.save(os.path.join(out, name + ".png"))


def enlarged(rgb):
    h, w = rgb.shape[:2]
    return Image.fromarray(rgb).resize((w * S, h * S), Image.NEAREST)


# The shapes: the raster lightened, the polygons red.
img = gf.shapes()
render("gis-sample", img, ["--valid-polygons"], enlarged(np.dstack([img // 2 + 96] * 3)),
       (220, 30, 30))

# The classes: a light colour per class (no-data white), the regions black.
classes = gf.classes()
tints = np.array([(255, 255, 255)] + [(150 + 97 * v % 106, 150 + 61 * v % 106, 150 + 41 * v % 106)
                                      for v in range(1, 10)], np.uint8)
render("gis-classes", classes, ["--classes"], enlarged(tints[classes]), (0, 0, 0))
