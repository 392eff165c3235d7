/* Compiled as C: the public headers are C, and a C program can trace a
 * bitmap and a colour image, is refused a bitmap it cannot read, and may
 * free null records. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zedadivudo.h"
#include "zedadivudo_colour.h"

int main(void) {
  lumaric_param_t *param = lumaric_param_default();
  lumaric_bitmap_t bm;
  lumaric_word words[4] = {0, 0x70000000u, 0x70000000u, 0x70000000u};
  lumaric_state_t *st;
  int paths = 0;
  if (!param) return 1;
  if (strcmp(lumaric_version(), "zedadivudo 1.16") != 0) return 2;
  bm.w = 8;
  bm.h = 4;
  bm.dy = 1;
  bm.map = words;
  st = lumaric_trace(param, &bm);
  if (!st || st->status != TRACE_OK) return 3;
  for (lumaric_path_t *p = st->plist; p; p = p->next) paths++;
  if (paths != 1 || st->plist->sign != '+' || st->plist->area != 9) return 4;
  lumaric_state_free(st);

  bm.w = 40; /* two words a row, one given */
  errno = 0;
  if (lumaric_trace(param, &bm) != NULL || errno != EINVAL) return 5;

  {
    /* 2 x 2 RGB: three red pixels and a blue one, in two layers */
    static const uint8_t rgb[12] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255};
    lumaric_colour_param_t cp;
    lumaric_layers_t *layers;
    lumaric_colour_param_init(&cp);
    param->turdsize = 0;
    layers = lumaric_trace_colour(param, &cp, rgb, 2, 2, 6, 3);
    if (!layers || layers->n != 2 || layers->layer[0].color != 0xff0000u ||
        layers->layer[1].color != 0x0000ffu || layers->layer[1].pixels != 1)
      return 6;
    lumaric_layers_free(layers);
    lumaric_layers_free(NULL);
  }

  lumaric_param_free(param);
  lumaric_state_free(NULL);
  lumaric_param_free(NULL);
  puts("c_api_check: ok");
  return 0;
}
