"""A small georeferenced raster for the GIS tests and the README's example:
dark shapes (a disc, a frame with a hole, an island in it, two squares that
meet at a corner) on a light ground, written as a GeoTIFF through GDAL.

Run as a script it writes the examples: gis_fixtures.py OUT.tif for the
shapes, gis_fixtures.py --classes OUT.tif for the classes (no-data 0)."""

import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()

# UTM zone 33N, 30 m pixels, north up: GDAL's geotransform.
UTM = (500000.0, 30.0, 0.0, 4000000.0, 0.0, -30.0)


def shapes(w=120, h=90):
    """0 where the shapes are, 255 elsewhere; row 0 is the top row."""
    img = np.full((h, w), 255, np.uint8)
    yy, xx = np.mgrid[0:h, 0:w]
    img[(xx - 25) ** 2 + (yy - 25) ** 2 < 15 ** 2] = 0
    img[45:85, 50:110] = 0
    img[55:75, 62:98] = 255
    img[61:69, 74:86] = 0
    img[10:25, 60:75] = 0
    img[25:40, 75:90] = 0
    return img


def classes(w=64, h=48):
    """Class numbers 1 to 9 with a no-data border of 0: bands, a disc with
    a hole of another class, a checkerboard of single pixels meeting at
    corners, a ring of one class that touches itself at a corner, and an
    area that holds no-data inside; row 0 is the top row."""
    yy, xx = np.mgrid[0:h, 0:w]
    img = (1 + (xx // 9 + yy // 7) % 4).astype(np.uint16)
    img[(xx - 20) ** 2 + (yy - 20) ** 2 < 12 ** 2] = 5
    img[(xx - 20) ** 2 + (yy - 20) ** 2 < 4 ** 2] = 3
    img[30:38, 40:48] = 6 + (xx[30:38, 40:48] + yy[30:38, 40:48]) % 2
    img[8:15, 40:47] = 8
    img[9:14, 41:46] = 2
    img[14, 46] = 2
    img[20:28, 50:60] = 9
    img[23:25, 54:56] = 0
    img[:, :2] = 0
    img[:3, :] = 0
    return img


def write_geotiff(path, img, transform=UTM, epsg=32633, point=False, nodata=None):
    """img as a one-band GeoTIFF (bytes, or 16 bits for uint16 values);
    point: PixelIsPoint keys; nodata: the band's no-data value."""
    h, w = img.shape
    kind = gdal.GDT_UInt16 if img.dtype == np.uint16 and img.max() > 255 else gdal.GDT_Byte
    d = gdal.GetDriverByName("GTiff").Create(path, w, h, 1, kind)
    d.SetGeoTransform(transform)
    s = osr.SpatialReference()
    s.ImportFromEPSG(epsg)
    d.SetProjection(s.ExportToWkt())
    if point:
        d.SetMetadataItem("AREA_OR_POINT", "Point")
    band = d.GetRasterBand(1)
    if nodata is not None:
        band.SetNoDataValue(nodata)
    band.WriteArray(img)
    d.FlushCache()


def gdal_polygons(d, tif, run):
    """GDAL's regions of tif (4-connected) as (value, shapely polygon),
    written in folder d; run(args) gives (status, stdout, stderr); None
    with the message when gdal_polygonize.py fails."""
    import json
    import os
    from shapely.geometry import shape
    out = os.path.join(d, "gdal.json")
    if os.path.exists(out):
        os.remove(out)
    st, _, err = run(["gdal_polygonize.py", "-q", "-f", "GeoJSON", tif, out])
    if st != 0:
        return None, "gdal_polygonize %s: %s" % (tif, err)
    with open(out) as f:
        return [(f["properties"]["DN"], shape(f["geometry"]))
                for f in json.load(f)["features"]], ""


if __name__ == "__main__":
    if sys.argv[1] == "--classes":
        write_geotiff(sys.argv[2], classes(), nodata=0)
    else:
        write_geotiff(sys.argv[1], shapes())
