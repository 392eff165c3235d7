// Purpose: allocation and release of paths and private curves.
#include "engine/curve.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/memory_budget.h"

#ifdef LUMARIC_TEST_HOOKS
// Gets and releases the memory behind paths and their curves. Allocations pass through two
// wrappers that consult the test hook and charge the memory budget before touching the heap.
// Records start zero-filled, so freeing a half-built path meets only null pointers. A curve's
// block is sized in one function and carved up in another, and the two must agree.
int (*lumaric_alloc_fail_hook)(void) = nullptr;
thread_local int32_t lumaric_fitting_path = -1;

bool lumaric_alloc_fails(void) {
  if (!lumaric_alloc_fail_hook) return false;
  static std::mutex hook_mutex;
  std::lock_guard<std::mutex> lock(hook_mutex);
  if (!lumaric_alloc_fail_hook()) return false;
  errno = ENOMEM;
  return true;
}
#endif

void *lumaric_calloc(size_t n, size_t size) {
  if (lumaric_alloc_fails() || !budget_charge(n * size)) return nullptr;
  // A zero count or size becomes 1, because calloc may return null for an empty request and
  // callers take null as failure.
  return std::calloc(n ? n : 1, size ? size : 1);
}

void *lumaric_realloc(void *p, size_t old_size, size_t size) {
  // Shrinking charges 0. After a refusal p is untouched and still belongs to the caller.
  if (lumaric_alloc_fails() || !budget_charge(size > old_size ? size - old_size : 0))
    return nullptr;
  return std::realloc(p, size ? size : 1);
}

path_t *path_new(void) {
  auto *p = static_cast<path_t *>(lumaric_calloc(1, sizeof(path_t)));
  if (!p) return nullptr;
  auto *priv = static_cast<privpath_t *>(lumaric_calloc(1, sizeof(privpath_t)));
  if (!priv) {
    std::free(p);
    return nullptr;
  }
  p->priv = priv;
  return p;
}

// The six arrays of a private curve share one block, which starts with the
// tags.
void privcurve_free_members(privcurve_t *curve) { std::free(curve->tag); }

void path_free(path_t *p) {
  if (!p) return;
  if (p->priv) {
    // sums and lon are borrowed working arrays of the fitting stages
    std::free(p->priv->pt);
    std::free(p->priv->po);
    privcurve_free_members(&p->priv->curve);
    privcurve_free_members(&p->priv->ocurve);
  }
  std::free(p->priv);
  std::free(p);
}

void path_drop_fitting_data(path_t *p) {
  privpath_t *pp = p->priv;
  std::free(pp->pt);
  std::free(pp->po);
  // Nulled so that a later path_free does not free them twice.
  pp->pt = nullptr;
  pp->po = nullptr;
  pp->len = 0;
  pp->m = 0;
  // When fcurve points at curve itself, that curve is the result and must stay.
  if (pp->fcurve != &pp->curve) {
    privcurve_free_members(&pp->curve);
    std::memset(&pp->curve, 0, sizeof(pp->curve));
  }
}

void pathlist_free(path_t *plist) {
  while (plist) {
    // Read before path_free releases the node that holds it.
    path_t *next = plist->next;
    plist->next = nullptr;
    path_free(plist);
    plist = next;
  }
}

namespace {
// One block holds a curve of n segments: tags (padded to a multiple of 8
// bytes), the point triples, the vertices, and alpha, alpha0 and beta.
size_t tag_bytes(size_t n) { return (n * sizeof(int32_t) + 7) / 8 * 8; }
} // namespace

size_t privcurve_block_size(int n) {
  size_t un = n > 0 ? size_t(n) : 0;
  size_t per_segment = sizeof(dpoint_t[3]) + sizeof(dpoint_t) + 3 * sizeof(double);
  // Three tags take 12 bytes, padded to 16, so the doubles behind them start on a multiple of 8.
  return tag_bytes(un) + un * per_segment;
}

int privcurve_init(privcurve_t *curve, int n) {
  char *block = static_cast<char *>(lumaric_calloc(1, privcurve_block_size(n)));
  if (!block) return 1;
  privcurve_init_in(curve, n, block);
  return 0;
}

void privcurve_init_in(privcurve_t *curve, int n, void *zeroed) {
  // Drops any pointers the curve held without freeing them, and leaves alphacurve at 0.
  std::memset(curve, 0, sizeof(privcurve_t));
  curve->n = n;
  size_t un = n > 0 ? size_t(n) : 0;
  char *block = static_cast<char *>(zeroed);
  curve->tag = reinterpret_cast<int32_t *>(block);
  block += tag_bytes(un);
  curve->c = reinterpret_cast<dpoint_t(*)[3]>(block);
  block += un * sizeof(dpoint_t[3]);
  curve->vertex = reinterpret_cast<dpoint_t *>(block);
  block += un * sizeof(dpoint_t);
  curve->alpha = reinterpret_cast<double *>(block);
  curve->alpha0 = curve->alpha + un;
  curve->beta = curve->alpha0 + un;
}

void privcurve_to_curve(privcurve_t *pc, lumaric_curve_t *c) {
  // Only pointers are copied: c shares the arrays of pc and is valid only while that block lives.
  c->n = pc->n;
  c->tag = pc->tag;
  c->c = pc->c;
}
