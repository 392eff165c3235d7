"""A small georeferenced raster for the GIS tests and the README's example:
dark shapes (a disc, a frame with a hole, an island in it, two squares that
meet at a corner) on a light ground, written as a GeoTIFF through GDAL.

Run as a script it writes the example: gis_fixtures.py OUT.tif."""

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


def write_geotiff(path, img, transform=UTM, epsg=32633, point=False):
    """img as a one-band byte GeoTIFF; point: PixelIsPoint keys."""
    h, w = img.shape
    d = gdal.GetDriverByName("GTiff").Create(path, w, h, 1, gdal.GDT_Byte)
    d.SetGeoTransform(transform)
    s = osr.SpatialReference()
    s.ImportFromEPSG(epsg)
    d.SetProjection(s.ExportToWkt())
    if point:
        d.SetMetadataItem("AREA_OR_POINT", "Point")
    d.GetRasterBand(1).WriteArray(img)
    d.FlushCache()


if __name__ == "__main__":
    write_geotiff(sys.argv[1], shapes())
