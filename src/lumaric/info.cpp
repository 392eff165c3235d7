// Purpose: the writers' settings made from the options record.
#include "lumaric/info.h"

// Copies the options by value into one settings record. The thread count and opticurve belong to
// the tracing parameters, so without o->param they fall back to 0 and 1.
writer_settings_t writer_settings(const info_t *o) {
  writer_settings_t s;
  s.unit = o->unit;
  s.color = o->color;
  s.fillcolor = o->fillcolor;
  s.opaque = o->opaque;
  s.grouping = o->grouping;
  s.compress = o->compress;
  s.pslevel = o->pslevel;
  s.fast_compress = o->fast_compress;
  s.threads = o->param ? o->param->threads : 0;
  s.longcoding = o->longcoding;
  s.debug = o->debug;
  s.opticurve = o->param ? o->param->opticurve : 1;
  s.angle = o->angle;
  s.paperwidth = o->paperwidth;
  s.paperheight = o->paperheight;
  s.gamma = o->gamma;
  s.colour_layers = info_colour(o);
  s.valid_polygons = o->valid_polygons;
  return s;
}

lumaric_centerline_param_t centerline_param(const info_t *o) {
  lumaric_centerline_param_t cp;
  lumaric_centerline_param_default(&cp);
  // The default {0, 0} passes this test too and hands on 0, a measured width; a width such as 2mm
  // has d set and is left out here.
  if (o->stroke_width.d == 0) cp.stroke_width = o->stroke_width.x;
  cp.max_stroke_width = o->max_stroke_width;
  return cp;
}
