// Purpose: the georeferencing readers: GeoTIFF tags and keys through
// libtiff, world files, a transform given as text.
#include "raster/georef.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "raster/tiff_library.h"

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

namespace {

// The GeoTIFF tags (GeoTIFF 1.1, section 7) and the keys read of them.
enum : uint32_t {
  TAG_PIXEL_SCALE = 33550,
  TAG_TIEPOINTS = 33922,
  TAG_TRANSFORMATION = 34264,
  TAG_GEOKEYS = 34735,
  TAG_GEODOUBLES = 34736,
  TAG_GEOASCII = 34737,
};
enum : unsigned {
  KEY_MODEL_TYPE = 1024,
  KEY_RASTER_TYPE = 1025,
  KEY_GEOGRAPHIC_TYPE = 2048,
  KEY_PROJECTED_TYPE = 3072,
  MODEL_PROJECTED = 1,
  MODEL_GEOGRAPHIC = 2,
  RASTER_PIXEL_IS_POINT = 2,
  USER_DEFINED = 32767,
};

char NAME_PIXEL_SCALE[] = "ModelPixelScaleTag", NAME_TIEPOINTS[] = "ModelTiepointTag",
     NAME_TRANSFORMATION[] = "ModelTransformationTag", NAME_GEOKEYS[] = "GeoKeyDirectoryTag",
     NAME_GEODOUBLES[] = "GeoDoubleParamsTag", NAME_GEOASCII[] = "GeoAsciiParamsTag";
const TIFFFieldInfo GEOTIFF_FIELDS[] = {
    {TAG_PIXEL_SCALE, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, NAME_PIXEL_SCALE},
    {TAG_TIEPOINTS, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, NAME_TIEPOINTS},
    {TAG_TRANSFORMATION, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, NAME_TRANSFORMATION},
    {TAG_GEOKEYS, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, NAME_GEOKEYS},
    {TAG_GEODOUBLES, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, NAME_GEODOUBLES},
    {TAG_GEOASCII, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, NAME_GEOASCII},
};

// The extender that was in place before ours, which ours calls on.  libtiff
// keeps its tag extender as one process-wide hook that takes no context, so
// the one it replaced can only be kept here; it is set once, under the
// once_flag of georef_register_tiff_tags.
TIFFExtendProc parent_extender = nullptr;

void extend_with_geotiff(TIFF *tif) {
  tiff_lib().TIFFMergeFieldInfo(tif, GEOTIFF_FIELDS,
                                sizeof GEOTIFF_FIELDS / sizeof GEOTIFF_FIELDS[0]);
  if (parent_extender) parent_extender(tif);
}

// A tag's doubles: their count (0 when the tag is absent).
uint16_t doubles_of(TIFF *tif, uint32_t tag, const double **v) {
  uint16_t n = 0;
  double *data = nullptr;
  if (!tiff_lib().TIFFGetField(tif, tag, &n, &data) || !data) return 0;
  *v = data;
  return n;
}

// The SHORT value of a key held in the key directory itself; false when
// the key is absent or held elsewhere.
bool key_short(const uint16_t *dir, uint16_t n, unsigned key, unsigned *value) {
  if (n < 4) return false;
  unsigned keys = dir[3];
  for (unsigned k = 0; k < keys && 4 + 4 * k + 3 < n; k++) {
    const uint16_t *e = dir + 4 + 4 * k;
    if (e[0] == key && e[1] == 0 && e[2] == 1) {
      *value = e[3];
      return true;
    }
  }
  return false;
}

// Raster space to model space: the transformation matrix, or the first tie
// point with the pixel scale (y grows down the raster, up the model).
bool raster_to_model(const double *m, uint16_t nm, const double *tie, uint16_t ntie,
                     const double *scale, uint16_t nscale, double *x, double *y) {
  double i = *x, j = *y;
  if (nm == 16) {
    *x = i * m[0] + j * m[1] + m[3];
    *y = i * m[4] + j * m[5] + m[7];
    return true;
  }
  if (nscale < 3 || ntie < 6) return false;
  *x = (i - tie[0]) * scale[0] + tie[3];
  *y = (j - tie[1]) * (-1 * scale[1]) + tie[4];
  return true;
}

} // namespace

void georef_register_tiff_tags() {
  static std::once_flag once;
  std::call_once(once,
                 [] { parent_extender = tiff_lib().TIFFSetTagExtender(extend_with_geotiff); });
}

georef_t georef_from_tiff(void *handle) {
  TIFF *tif = static_cast<TIFF *>(handle);
  georef_t g;
  const double *m = nullptr, *tie = nullptr, *scale = nullptr;
  uint16_t nm = doubles_of(tif, TAG_TRANSFORMATION, &m);
  uint16_t ntie = doubles_of(tif, TAG_TIEPOINTS, &tie);
  uint16_t nscale = doubles_of(tif, TAG_PIXEL_SCALE, &scale);
  // The affine transform from raster space to model space at three points.
  double x0 = 0, y0 = 0, x1 = 1, y1 = 0, x2 = 0, y2 = 1;
  if (!raster_to_model(m, nm, tie, ntie, scale, nscale, &x0, &y0) ||
      !raster_to_model(m, nm, tie, ntie, scale, nscale, &x1, &y1) ||
      !raster_to_model(m, nm, tie, ntie, scale, nscale, &x2, &y2))
    return g;
  g.set = true;
  g.a = x0;
  g.b = x1 - x0;
  g.c = x2 - x0;
  g.d = y0;
  g.e = y1 - y0;
  g.f = y2 - y0;
  uint16_t nkeys = 0;
  uint16_t *dir = nullptr;
  if (!tiff_lib().TIFFGetField(tif, TAG_GEOKEYS, &nkeys, &dir) || !dir) nkeys = 0;
  unsigned raster = 0, model = 0, code = 0;
  if (key_short(dir, nkeys, KEY_RASTER_TYPE, &raster) && raster == RASTER_PIXEL_IS_POINT)
    from_centre(&g);
  key_short(dir, nkeys, KEY_MODEL_TYPE, &model);
  if ((model == MODEL_PROJECTED && key_short(dir, nkeys, KEY_PROJECTED_TYPE, &code)) ||
      (model == MODEL_GEOGRAPHIC && key_short(dir, nkeys, KEY_GEOGRAPHIC_TYPE, &code)))
    g.epsg = code == USER_DEFINED ? 0 : (int)code;
  return g;
}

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
