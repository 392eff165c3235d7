// Purpose: the per-image page geometry: default units, resolution or scale,
// size and aspect ratio, rotation, tight boxes, the fit to a fixed page and
// the margins.
//
// The steps run in a fixed order and every formula keeps its written
// grouping: the numbers end up in output files.
#include "lumaric/geometry.h"

#include <algorithm>
#include <cmath>

namespace {

// A command-line dimension in output units; a dimension without a unit
// counts in the backend's default unit.
double dim_value(dim_t d, double dim_def) {
  if (d.x == UNSET) return UNSET;
  return d.x * (d.d != 0 ? d.d : dim_def);
}

// Position of the box along one axis of a fixed page: centred on the paper,
// against the far margin, or centred between both margins.
double page_offset(double paper, double box, double near, double far) {
  if (near == UNSET && far == UNSET) return (paper - box) / 2;
  if (near == UNSET) return paper - box - far;
  if (far == UNSET) return near;
  return near + (paper - box - near - far) / 2;
}

// Traced points (pixels, y upwards from the bottom edge) in the raster's
// reference system: column px and row pixheight - py of its transform.
// The page's size, rotation and margins do not apply.
void place_georef(imginfo_t *imginfo) {
  const georef_t &g = *imginfo->georef;
  trans_t *t = &imginfo->trans;
  double h = imginfo->pixheight;
  t->orig[0] = g.a + g.c * h;
  t->x[0] = g.b;
  t->y[0] = -g.c;
  t->orig[1] = g.d + g.f * h;
  t->x[1] = g.e;
  t->y[1] = -g.f;
  // one pixel's size in the system's units: the number of decimals follows
  t->scalex = std::hypot(g.b, g.e);
  t->scaley = std::hypot(g.c, g.f);
  double min[2], max[2];
  georef_extent(g, imginfo->pixwidth, h, min, max);
  t->bb[0] = max[0] - min[0];
  t->bb[1] = max[1] - min[1];
  imginfo->lmar = imginfo->rmar = imginfo->tmar = imginfo->bmar = 0;
}

} // namespace

void calc_dimensions(const info_t *o, imginfo_t *imginfo, const lumaric_path_t *plist) {
  const backend_t *b = o->backend;
  trans_t *t = &imginfo->trans;

  if (imginfo->pixwidth == 0) imginfo->pixwidth = 1;
  if (imginfo->pixheight == 0) imginfo->pixheight = 1;

  // inches for dimension-based backends, one point per pixel for the others
  double dim_def = b->pixel ? 1 : 72;
  double width = dim_value(o->width_d, dim_def);
  double height = dim_value(o->height_d, dim_def);
  double lmar = dim_value(o->lmar_d, dim_def);
  double rmar = dim_value(o->rmar_d, dim_def);
  double tmar = dim_value(o->tmar_d, dim_def);
  double bmar = dim_value(o->bmar_d, dim_def);

  trans_from_rect(t, imginfo->pixwidth, imginfo->pixheight);
  if (o->tight) trans_tighten(t, plist);

  if (b->pixel) {
    if (width == UNSET && o->sx != UNSET) width = t->bb[0] * o->sx;
    if (height == UNSET && o->sy != UNSET) height = t->bb[1] * o->sy;
  } else {
    if (width == UNSET && o->rx != UNSET) width = t->bb[0] / o->rx * 72;
    if (height == UNSET && o->ry != UNSET) height = t->bb[1] / o->ry * 72;
  }

  // keep the aspect ratio when only one side is known
  if (width == UNSET && height != UNSET)
    width = height / t->bb[1] * t->bb[0] / o->stretch;
  else if (width != UNSET && height == UNSET)
    height = width / t->bb[0] * t->bb[1] * o->stretch;

  bool default_scaling = false;
  if (width == UNSET && height == UNSET) {
    width = t->bb[0];
    height = t->bb[1] * o->stretch;
    default_scaling = true;
  }

  trans_scale_to_size(t, width, height);

  if (o->angle != 0) {
    trans_rotate(t, o->angle);
    if (o->tight) trans_tighten(t, plist);
  }

  // fit the (rotated) box to the paper, up or down
  if (default_scaling && b->fixed) {
    double pw = o->paperwidth, ph = o->paperheight;
    double avail_w = (lmar != UNSET && rmar != UNSET) ? pw - lmar - rmar : UNSET;
    double avail_h = (bmar != UNSET && tmar != UNSET) ? ph - bmar - tmar : UNSET;
    if (avail_w == UNSET && avail_h == UNSET) {
      // one inch on each side, but never more than a quarter of the paper
      avail_w = std::max(pw - 144, pw * 0.75);
      avail_h = std::max(ph - 144, ph * 0.75);
    }
    double sc;
    if (avail_w == UNSET)
      sc = avail_h / t->bb[1];
    else if (avail_h == UNSET)
      sc = avail_w / t->bb[0];
    else
      sc = std::min(avail_w / t->bb[0], avail_h / t->bb[1]);
    width *= sc;
    height *= sc;
    trans_rescale(t, sc);
  }

  if (b->fixed) {
    lmar = page_offset(o->paperwidth, t->bb[0], lmar, rmar);
    bmar = page_offset(o->paperheight, t->bb[1], bmar, tmar);
  } else {
    if (lmar == UNSET) lmar = 0;
    if (rmar == UNSET) rmar = 0;
    if (tmar == UNSET) tmar = 0;
    if (bmar == UNSET) bmar = 0;
  }

  imginfo->width = width;
  imginfo->height = height;
  imginfo->lmar = lmar;
  imginfo->rmar = rmar;
  imginfo->tmar = tmar;
  imginfo->bmar = bmar;
  if (imginfo->georef) place_georef(imginfo);
}
