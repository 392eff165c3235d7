// Purpose: the per-image page geometry: default units, resolution or scale,
// size and aspect ratio, rotation, tight boxes, the fit to a fixed page and
// the margins.
//
// The steps run in a fixed order and every formula keeps its written
// grouping: the numbers end up in output files.
#include "geometry.h"

#include <algorithm>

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

} // namespace

void calc_dimensions(imginfo_t *imginfo, lumaric_path_t *plist) {
  const backend_t *b = info.backend;
  trans_t *t = &imginfo->trans;

  if (imginfo->pixwidth == 0) imginfo->pixwidth = 1;
  if (imginfo->pixheight == 0) imginfo->pixheight = 1;

  // inches for dimension-based backends, one point per pixel for the others
  double dim_def = b->pixel ? 1 : 72;
  double width = dim_value(info.width_d, dim_def);
  double height = dim_value(info.height_d, dim_def);
  double lmar = dim_value(info.lmar_d, dim_def);
  double rmar = dim_value(info.rmar_d, dim_def);
  double tmar = dim_value(info.tmar_d, dim_def);
  double bmar = dim_value(info.bmar_d, dim_def);

  trans_from_rect(t, imginfo->pixwidth, imginfo->pixheight);
  if (info.tight) trans_tighten(t, plist);

  if (b->pixel) {
    if (width == UNSET && info.sx != UNSET) width = t->bb[0] * info.sx;
    if (height == UNSET && info.sy != UNSET) height = t->bb[1] * info.sy;
  } else {
    if (width == UNSET && info.rx != UNSET) width = t->bb[0] / info.rx * 72;
    if (height == UNSET && info.ry != UNSET) height = t->bb[1] / info.ry * 72;
  }

  // keep the aspect ratio when only one side is known
  if (width == UNSET && height != UNSET)
    width = height / t->bb[1] * t->bb[0] / info.stretch;
  else if (width != UNSET && height == UNSET)
    height = width / t->bb[0] * t->bb[1] * info.stretch;

  bool default_scaling = false;
  if (width == UNSET && height == UNSET) {
    width = t->bb[0];
    height = t->bb[1] * info.stretch;
    default_scaling = true;
  }

  trans_scale_to_size(t, width, height);

  if (info.angle != 0) {
    trans_rotate(t, info.angle);
    if (info.tight) trans_tighten(t, plist);
  }

  // fit the (rotated) box to the paper, up or down
  if (default_scaling && b->fixed) {
    double pw = info.paperwidth, ph = info.paperheight;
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
    lmar = page_offset(info.paperwidth, t->bb[0], lmar, rmar);
    bmar = page_offset(info.paperheight, t->bb[1], bmar, tmar);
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
}
