"""Renders the README's GIS example: the tests' GeoTIFF (UTM zone 33N,
30 m pixels), its polygons traced by lumaric, drawn over the raster.

Usage: render_gis_example.py LUMARIC OUT_DIR
Writes OUT_DIR/gis-sample.tif, gis-sample.json and gis-sample.png."""

import json
import os
import subprocess
import sys

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "interop"))
import gis_fixtures as gf  # noqa: E402

S = 6  # picture pixels per raster pixel

lumaric, out = sys.argv[1], sys.argv[2]
tif = os.path.join(out, "gis-sample.tif")
js = os.path.join(out, "gis-sample.json")
img = gf.shapes()
gf.write_geotiff(tif, img)
subprocess.run([lumaric, "-b", "geojson", "--valid-polygons", tif, "-o", js], check=True)

# The raster, lightened, and the polygons in its pixels: the inverse of the
# north-up transform.
x0, dx, _, y0, _, dy = gf.UTM
h, w = img.shape
pic = Image.fromarray(img // 2 + 96).resize((w * S, h * S), Image.NEAREST).convert("RGB")
draw = ImageDraw.Draw(pic)
with open(js) as f:
    for feature in json.load(f)["features"]:
        for ring in feature["geometry"]["coordinates"]:
            pts = [((x - x0) / dx * S, (y - y0) / dy * S) for x, y in ring]
            draw.line(pts, fill=(220, 30, 30), width=2)
pic.save(os.path.join(out, "gis-sample.png"))
