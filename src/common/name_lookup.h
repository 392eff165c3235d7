// Purpose: lookup by name in a table of rows with a name member (ended by a
// row whose name is null), and the list of the names: backends, turn
// policies and page formats are chosen this way.
#ifndef LUMARIC_NAME_LOOKUP_H
#define LUMARIC_NAME_LOOKUP_H

#include <strings.h>

#include <cstdio>
#include <cstring>

// Exact match ignoring case wins at once; otherwise the rows whose names
// begin with the argument are counted and a single one is chosen.  With
// prefixes off only exact matches count.  0: *index set, 1: none, 2: several.
template <class Row>
int lookup_name(const Row *table, const char *name, bool prefixes, int *index) {
  size_t len = std::strlen(name);
  int count = 0, last = -1;
  for (int i = 0; table[i].name; i++) {
    if (strcasecmp(table[i].name, name) == 0) {
      *index = i;
      return 0;
    }
    if (prefixes && strncasecmp(table[i].name, name, len) == 0) {
      count++;
      last = i;
    }
  }
  if (count == 1) {
    *index = last;
    return 0;
  }
  return count == 0 ? 1 : 2;
}

// Names of a table separated by ", " (after the last one too when
// trailing_sep), breaking before a name that would pass column linelen.
template <class Row>
int list_names(FILE *f, const Row *table, int j, int linelen, bool trailing_sep) {
  for (int i = 0; table[i].name; i++) {
    int len = (int)std::strlen(table[i].name);
    if (j + len > linelen) {
      std::fputc('\n', f);
      j = 0;
    }
    const char *sep = (trailing_sep || table[i + 1].name) ? ", " : "";
    std::fprintf(f, "%s%s", table[i].name, sep);
    j += len + (int)std::strlen(sep);
  }
  return j;
}

#endif
