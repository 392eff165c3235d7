// Purpose: the fills of a page for the writers: the colour layers of the
// image, bottom first, or its one path list in the foreground colour.
#ifndef LUMARIC_LAYERS_H
#define LUMARIC_LAYERS_H

#include <unordered_map>

#include "backends/writer.h"

// Calls fill(plist, k) for every layer k of the page with w->set.color set
// to the layer's colour (k = -1 and plist itself without colour layers);
// stops at the first non-zero result and returns it.
template <class F>
int for_each_fill(writer_t *w, const imginfo_t *imginfo, const lumaric_path_t *plist, F fill) {
  const lumaric_layers_t *layers = imginfo->layers;
  if (!layers) return fill(plist, -1);
  int saved = w->set.color;
  int r = 0;
  for (int k = 0; k < layers->n && r == 0; k++) {
    w->set.color = (int)layers->layer[k].color;
    r = fill(layers->layer[k].plist, k);
  }
  w->set.color = saved;
  return r;
}

// The fills of one layer's regions: with region colours each outer path's
// own, otherwise (and for holes) the layer's colour.
class region_fills {
public:
  region_fills(const imginfo_t *imginfo, int k, int layer_colour) : colour_(layer_colour) {
    if (k < 0 || !imginfo->layers->layer[k].region_color) return;
    const lumaric_layer_t &l = imginfo->layers->layer[k];
    int i = 0;
    for (const lumaric_path_t *p = l.plist; p; p = p->next, i++)
      if (p->sign == '+') fill_[p] = (int)l.region_color[i];
  }
  bool any() const { return !fill_.empty(); }
  int of(const lumaric_path_t *p) const {
    auto it = fill_.find(p);
    return it == fill_.end() ? colour_ : it->second;
  }

private:
  int colour_;
  std::unordered_map<const lumaric_path_t *, int> fill_;
};

#endif
