/* Compiled as C: the public header is C, and a C program can trace. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zedadivudo.h"

int main(void) {
  lumaric_param_t *param = lumaric_param_default();
  lumaric_bitmap_t bm;
  lumaric_word words[4] = {0, 0x70000000u, 0x70000000u, 0x70000000u};
  lumaric_state_t *st;
  if (!param) return 1;
  if (strcmp(lumaric_version(), "zedadivudo 1.16") != 0) return 2;
  bm.w = 8;
  bm.h = 4;
  bm.dy = 1;
  bm.map = words;
  st = lumaric_trace(param, &bm);
  if (!st || st->status != TRACE_OK) return 3;
  lumaric_state_free(st);
  lumaric_param_free(param);
  return 0;
}
