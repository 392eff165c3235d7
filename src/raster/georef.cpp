// Purpose: the georeferencing readers: GeoTIFF keys through libgeotiff,
// world files, a transform given as text.
#include "raster/georef.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef LUMARIC_HAVE_GEOTIFF
#include <geotiff/geotiff.h>
#include <geotiff/geovalues.h>
#include <geotiff/xtiffio.h>
#endif

namespace {

// A finite number that is the whole of [s, end of its token); the token
// ends at one of the stop characters or the end of the text.
bool number_of(const char *&s, const char *stops, double *v) {
  char *end;
  while (*s == ' ' || *s == '\t') s++;
  *v = std::strtod(s, &end);
  if (end == s || !std::isfinite(*v)) return false;
  s = end;
  while (*s == ' ' || *s == '\t' || *s == '\r') s++;
  return *s == '\0' || std::strchr(stops, *s);
}

// The transform from the centre-based numbers of a world file or a
// PixelIsPoint raster: the corner is half a pixel up and left.
void from_centre(georef_t *g) {
  g->a = g->a - 0.5 * g->b - 0.5 * g->c;
  g->d = g->d - 0.5 * g->e - 0.5 * g->f;
}

} // namespace

#ifdef LUMARIC_HAVE_GEOTIFF

void georef_register_tiff_tags() {
  static std::once_flag once;
  std::call_once(once, XTIFFInitialize);
}

georef_t georef_from_tiff(void *tif) {
  georef_t g;
  GTIF *gt = GTIFNew(tif);
  if (!gt) return g;
  // Raster space to model space at three points gives the affine
  // transform; libgeotiff applies the tie points with the scale, or the
  // matrix.
  double x0 = 0, y0 = 0, x1 = 1, y1 = 0, x2 = 0, y2 = 1;
  if (GTIFImageToPCS(gt, &x0, &y0) && GTIFImageToPCS(gt, &x1, &y1) &&
      GTIFImageToPCS(gt, &x2, &y2)) {
    g.set = true;
    g.a = x0;
    g.b = x1 - x0;
    g.c = x2 - x0;
    g.d = y0;
    g.e = y1 - y0;
    g.f = y2 - y0;
    unsigned short raster = RasterPixelIsArea, model = 0, code = 0;
    GTIFKeyGetSHORT(gt, GTRasterTypeGeoKey, &raster, 0, 1);
    if (raster == RasterPixelIsPoint) from_centre(&g);
    GTIFKeyGetSHORT(gt, GTModelTypeGeoKey, &model, 0, 1);
    if (model == ModelTypeProjected && GTIFKeyGetSHORT(gt, ProjectedCSTypeGeoKey, &code, 0, 1))
      g.epsg = code;
    else if (model == ModelTypeGeographic && GTIFKeyGetSHORT(gt, GeographicTypeGeoKey, &code, 0, 1))
      g.epsg = code;
    if (g.epsg == KvUserDefined) g.epsg = 0;
  }
  GTIFFree(gt);
  return g;
}

#else // a build without libgeotiff reads no GeoTIFF keys

void georef_register_tiff_tags() {}
georef_t georef_from_tiff(void *) { return georef_t{}; }

#endif

bool georef_read_world(const char *path, georef_t *g, std::string *error) {
  FILE *f = std::fopen(path, "r");
  if (!f) {
    *error = std::string(path) + ": " + std::strerror(errno);
    return false;
  }
  // Six lines of one number each: x size, row rotation, column rotation,
  // y size, x and y of the top left pixel's centre.
  double v[6];
  char line[256];
  int n = 0;
  while (n < 6 && std::fgets(line, sizeof line, f)) {
    const char *s = line;
    while (*s == ' ' || *s == '\t') s++;
    if (*s == '\n' || *s == '\r' || *s == '\0') continue; // blank line
    if (!number_of(s, "\n", &v[n])) break;
    n++;
  }
  std::fclose(f);
  if (n < 6) {
    *error = std::string(path) + ": not a world file (six numbers, one a line)";
    return false;
  }
  *g = georef_t{};
  g->set = true;
  g->b = v[0];
  g->e = v[1];
  g->c = v[2];
  g->f = v[3];
  g->a = v[4];
  g->d = v[5];
  from_centre(g);
  return true;
}

std::string georef_world_file_of(const char *image) {
  std::string name = image;
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = name.size();
  std::string base = name.substr(0, dot), ext = name.substr(dot);
  std::string tries[3];
  int n = 0;
  if (ext.size() >= 3) tries[n++] = base + "." + ext[1] + ext.back() + "w";
  if (ext.size() >= 2) tries[n++] = base + ext + "w";
  tries[n++] = base + ".wld";
  struct stat st;
  for (int i = 0; i < n; i++)
    if (::stat(tries[i].c_str(), &st) == 0 && S_ISREG(st.st_mode)) return tries[i];
  return "";
}

void georef_extent(const georef_t &g, double w, double h, double min[2], double max[2]) {
  const double corner[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  for (int i = 0; i < 4; i++) {
    double x = g.a + corner[i][0] * g.b + corner[i][1] * g.c;
    double y = g.d + corner[i][0] * g.e + corner[i][1] * g.f;
    if (i == 0 || x < min[0]) min[0] = x;
    if (i == 0 || x > max[0]) max[0] = x;
    if (i == 0 || y < min[1]) min[1] = y;
    if (i == 0 || y > max[1]) max[1] = y;
  }
}

bool georef_parse_transform(const char *text, georef_t *g) {
  georef_t r;
  double *v[6] = {&r.a, &r.b, &r.c, &r.d, &r.e, &r.f};
  const char *s = text;
  for (int i = 0; i < 6; i++) {
    if (i && *s++ != ',') return false;
    if (!number_of(s, ",", v[i])) return false;
  }
  if (*s) return false;
  r.set = true;
  *g = r;
  return true;
}
