// Purpose: the georeferencing of a raster: the affine transform from pixel
// corners to coordinates of a reference system (GDAL's convention:
// X = a + col b + row c, Y = d + col e + row f, with (col, row) = (0, 0) the
// top left corner of the top left pixel, rows downwards) and the system's
// EPSG code when known.  Read from a GeoTIFF's keys (through libgeotiff),
// from a world file, or given as six numbers.
#ifndef LUMARIC_GEOREF_H
#define LUMARIC_GEOREF_H

#include <string>

struct georef_s {
  bool set = false;                                // a transform is known
  double a = 0, b = 1, c = 0, d = 0, e = 0, f = 1; // X = a + col b + row c, Y = d + col e + row f
  int epsg = 0;                                    // the reference system's EPSG code; 0: not known
};
typedef struct georef_s georef_t;

// Makes libtiff know the GeoTIFF tags; once, before a TIFF is opened.
void georef_register_tiff_tags();

// The GeoTIFF keys of the current directory of an open TIFF (a TIFF *):
// the tie points with the pixel scale, or the transformation matrix,
// PixelIsArea or PixelIsPoint, and the projected or geographic system.
// Without keys the result is not set.
georef_t georef_from_tiff(void *tif);

// A world file's six numbers (x size, row rotation, column rotation, y
// size, x and y of the top left pixel's centre): true with *g set, else
// false with the message.
bool georef_read_world(const char *path, georef_t *g, std::string *error);

// The world file beside an image, by the usual suffixes: for "a.tif"
// "a.tfw", "a.tifw", then "a.wld"; an empty text when none exists.
std::string georef_world_file_of(const char *image);

// "a,b,c,d,e,f" (GDAL's order): true with *g set, else false.
bool georef_parse_transform(const char *text, georef_t *g);

// The smallest and largest X and Y of the corners of a w x h raster.
void georef_extent(const georef_t &g, double w, double h, double min[2], double max[2]);

#endif
