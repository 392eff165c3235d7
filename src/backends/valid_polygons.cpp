// Purpose: valid polygons through the GEOS geometry library: its validity
// test (the one GIS software applies), and for an invalid polygon its
// structural repair (the boundaries' area without the holes') followed by
// snap-rounding to the grid of the printed coordinates.
#include "backends/valid_polygons.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "backends/numtext.h"

#ifdef LUMARIC_HAVE_GEOS
#include <geos_c.h>

#include "common/shared_library.h"

namespace {

// The functions of GEOS this module calls, looked up when valid polygons
// are first asked for: a run without them does not load the library and
// the C++ library under it, which cost a run a third of its start-up.
#define GEOS_FUNCTIONS(X)                                                                          \
  X(GEOS_init_r)                                                                                   \
  X(GEOS_finish_r)                                                                                 \
  X(GEOSGeom_destroy_r)                                                                            \
  X(GEOSCoordSeq_copyFromBuffer_r)                                                                 \
  X(GEOSGeom_createLinearRing_r)                                                                   \
  X(GEOSGeom_createPolygon_r)                                                                      \
  X(GEOSGeom_getCoordSeq_r)                                                                        \
  X(GEOSCoordSeq_getSize_r)                                                                        \
  X(GEOSCoordSeq_copyToBuffer_r)                                                                   \
  X(GEOSGeomTypeId_r)                                                                              \
  X(GEOSGetNumGeometries_r)                                                                        \
  X(GEOSGetGeometryN_r)                                                                            \
  X(GEOSisEmpty_r)                                                                                 \
  X(GEOSGetExteriorRing_r)                                                                         \
  X(GEOSGetNumInteriorRings_r)                                                                     \
  X(GEOSGetInteriorRingN_r)                                                                        \
  X(GEOSisValid_r)                                                                                 \
  X(GEOSMakeValidParams_create_r)                                                                  \
  X(GEOSMakeValidParams_setMethod_r)                                                               \
  X(GEOSMakeValidParams_setKeepCollapsed_r)                                                        \
  X(GEOSMakeValidWithParams_r)                                                                     \
  X(GEOSMakeValidParams_destroy_r)                                                                 \
  X(GEOSGeom_setPrecision_r)

struct geos_api {
#define GEOS_FIELD(f) decltype(&::f) f = nullptr;
  GEOS_FUNCTIONS(GEOS_FIELD)
#undef GEOS_FIELD
};

// The library's functions, or null when it cannot be loaded (or lacks one).
const geos_api *geos() {
  static const geos_api *const api = []() -> const geos_api * {
    static geos_api a;
    shared_library so(LUMARIC_GEOS_SONAME);
#define GEOS_LOOK_UP(f) so.look_up(a.f, #f);
    GEOS_FUNCTIONS(GEOS_LOOK_UP)
#undef GEOS_LOOK_UP
    return so.all ? &a : nullptr;
  }();
  return api;
}

} // namespace
#endif

bool valid_polygons_available() {
#ifdef LUMARIC_HAVE_GEOS
  return geos() != nullptr;
#else
  return false;
#endif
}

namespace {

// 10^d, exact for d up to 22.
double power_of_ten(int d) {
  double p = 1;
  for (int i = 0; i < d; i++) p *= 10;
  return p;
}

} // namespace

double polygon_repair::round(double x) const {
  if (decimals < 0 || decimals > 15) return x; // no grid a double can hold exactly
  // The printed text is x rounded to k / 10^d, and a reader parses it as
  // the double nearest k / 10^d, which the division gives (k and 10^d are
  // exact).  k is the nearest integer to x 10^d: the product's rounding
  // error is far below the distance to a tie, except close to one, where
  // the text decides.
  double scale = power_of_ten(decimals);
  double y = x * scale; // off by 2^-13 at most below 2^40
  if (std::fabs(y) < 0x1p40) {
    double k = std::nearbyint(y);
    if (std::fabs(std::fabs(y - k) - 0.5) > 1e-3) return k / scale;
  }
  numtext t;
  t.fixed(x, decimals) << '\0';
  return std::strtod(t.data(), nullptr);
}

#ifdef LUMARIC_HAVE_GEOS

namespace {

// Twice the signed area; positive for a counterclockwise ring.
double ring_area2(const ring_t &r) {
  double a = 0;
  for (size_t i = 1; i < r.size(); i++) a += r[i - 1].x * r[i].y - r[i].x * r[i - 1].y;
  return a;
}

} // namespace

struct polygon_repair::impl {
  // null when the library cannot be loaded: every check then fails
  GEOSContextHandle_t h = geos() ? geos()->GEOS_init_r() : nullptr;
  ~impl() {
    if (h) geos()->GEOS_finish_r(h);
  }

  // Owns one geometry.
  struct geom {
    GEOSContextHandle_t h;
    GEOSGeometry *g;
    ~geom() {
      if (g) geos()->GEOSGeom_destroy_r(h, g);
    }
  };

  GEOSGeometry *ring(const ring_t &r) {
    GEOSCoordSequence *s = geos()->GEOSCoordSeq_copyFromBuffer_r(h, &r[0].x, r.size(), 0, 0);
    return s ? geos()->GEOSGeom_createLinearRing_r(h, s) : nullptr;
  }

  // The polygon of the rings that have enough points for a ring; dropped
  // tells whether one had not.  Null on a failure or without a boundary.
  GEOSGeometry *polygon(const polygon_t &in, bool &dropped) {
    dropped = false;
    if (in.empty() || in[0].size() < 4) {
      dropped = true;
      return nullptr;
    }
    GEOSGeometry *shell = ring(in[0]);
    if (!shell) return nullptr;
    std::vector<GEOSGeometry *> holes;
    for (size_t i = 1; i < in.size(); i++) {
      if (in[i].size() < 4) {
        dropped = true;
        continue;
      }
      GEOSGeometry *g = ring(in[i]);
      if (!g) {
        geos()->GEOSGeom_destroy_r(h, shell);
        for (GEOSGeometry *x : holes) geos()->GEOSGeom_destroy_r(h, x);
        return nullptr;
      }
      holes.push_back(g);
    }
    return geos()->GEOSGeom_createPolygon_r(h, shell, holes.data(), (unsigned)holes.size());
  }

  // The points of a ring of GEOS, rounded to the grid.
  bool points(const GEOSGeometry *r, const polygon_repair &pr, ring_t &out) {
    const GEOSCoordSequence *s = geos()->GEOSGeom_getCoordSeq_r(h, r);
    unsigned n = 0;
    if (!s || !geos()->GEOSCoordSeq_getSize_r(h, s, &n)) return false;
    out.resize(n);
    if (n && !geos()->GEOSCoordSeq_copyToBuffer_r(h, s, &out[0].x, 0, 0)) return false;
    for (lumaric_dpoint_t &q : out) q = {pr.round(q.x), pr.round(q.y)};
    return true;
  }

  // The polygons of a polygonal result, in its order, oriented.
  bool collect(const GEOSGeometry *g, const polygon_repair &pr, std::vector<polygon_t> &out) {
    int type = geos()->GEOSGeomTypeId_r(h, g);
    if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
      int n = geos()->GEOSGetNumGeometries_r(h, g);
      for (int i = 0; i < n; i++)
        if (!collect(geos()->GEOSGetGeometryN_r(h, g, i), pr, out)) return false;
      return true;
    }
    if (type != GEOS_POLYGON || geos()->GEOSisEmpty_r(h, g)) return true; // no area
    polygon_t poly(1);
    if (!points(geos()->GEOSGetExteriorRing_r(h, g), pr, poly[0])) return false;
    int nh = geos()->GEOSGetNumInteriorRings_r(h, g);
    for (int i = 0; i < nh; i++) {
      poly.emplace_back();
      if (!points(geos()->GEOSGetInteriorRingN_r(h, g, i), pr, poly.back())) return false;
    }
    for (size_t i = 0; i < poly.size(); i++)
      if ((ring_area2(poly[i]) > 0) != (i == 0)) std::reverse(poly[i].begin(), poly[i].end());
    out.push_back(std::move(poly));
    return true;
  }
};

polygon_repair::polygon_repair(int places) : decimals(places), p(std::make_unique<impl>()) {}
polygon_repair::~polygon_repair() = default;

polygon_repair::result polygon_repair::check(const polygon_t &in, std::vector<polygon_t> &out,
                                             int depth) {
  GEOSContextHandle_t h = p->h;
  out.clear();
  if (!h) return FAILED;
  bool dropped;
  impl::geom g{h, p->polygon(in, dropped)};
  if (!g.g && !dropped) return FAILED;
  if (!g.g) return REPLACED; // no boundary: no area
  char v = geos()->GEOSisValid_r(h, g.g);
  if (v == 2) return FAILED;
  if (v == 1 && !dropped) return VALID;

  // The boundary's area without the holes', then snap-rounded to the grid.
  GEOSMakeValidParams *mp = geos()->GEOSMakeValidParams_create_r(h);
  if (!mp) return FAILED;
  geos()->GEOSMakeValidParams_setMethod_r(h, mp, GEOS_MAKE_VALID_STRUCTURE);
  geos()->GEOSMakeValidParams_setKeepCollapsed_r(h, mp, 0);
  impl::geom m{h, geos()->GEOSMakeValidWithParams_r(h, g.g, mp)};
  geos()->GEOSMakeValidParams_destroy_r(h, mp);
  if (!m.g) return FAILED;
  double scale = power_of_ten(decimals);
  bool on_grid = decimals >= 0 && decimals <= 15;
  impl::geom r{h, on_grid ? geos()->GEOSGeom_setPrecision_r(h, m.g, 1 / scale, 0) : nullptr};
  if (on_grid && !r.g) return FAILED;
  std::vector<polygon_t> found;
  if (!p->collect(r.g ? r.g : m.g, *this, found)) return FAILED;

  // The library's grid points may differ from the printed ones in the last
  // bit: each polygon is tested again as it will be read, and repaired
  // once more (a few rounds at most) when that made it invalid.
  for (polygon_t &q : found) {
    std::vector<polygon_t> again;
    result k = depth < 3 ? check(q, again, depth + 1) : VALID;
    if (k == FAILED) return FAILED;
    if (k == VALID)
      out.push_back(std::move(q));
    else
      for (polygon_t &a : again) out.push_back(std::move(a));
  }
  return REPLACED;
}

#else

struct polygon_repair::impl {};
polygon_repair::polygon_repair(int places) : decimals(places) {}
polygon_repair::~polygon_repair() = default;
polygon_repair::result polygon_repair::check(const polygon_t &, std::vector<polygon_t> &out, int) {
  out.clear();
  return FAILED;
}

#endif
