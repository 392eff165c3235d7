/* Compiled as C: the public header is C, and a C program can trace, is
 * refused a bitmap it cannot read, and may free null records. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zedadivudo.h"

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

  lumaric_param_free(param);
  lumaric_state_free(NULL);
  lumaric_param_free(NULL);
  puts("c_api_check: ok");
  return 0;
}
