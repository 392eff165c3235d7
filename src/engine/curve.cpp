// Purpose: allocation and release of paths and private curves.
#include "curve.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef LUMARIC_TEST_HOOKS
int (*lumaric_alloc_fail_hook)(void) = nullptr;

namespace {
bool hook_fails() {
  if (!lumaric_alloc_fail_hook || !lumaric_alloc_fail_hook()) return false;
  errno = ENOMEM;
  return true;
}
} // namespace
#else
namespace {
constexpr bool hook_fails() { return false; }
} // namespace
#endif

void *lumaric_calloc(size_t n, size_t size) {
  if (hook_fails()) return nullptr;
  return std::calloc(n ? n : 1, size ? size : 1);
}

void *lumaric_realloc(void *p, size_t size) {
  if (hook_fails()) return nullptr;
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

void privcurve_free_members(privcurve_t *curve) {
  std::free(curve->tag);
  std::free(curve->c);
  std::free(curve->vertex);
  std::free(curve->alpha);
  std::free(curve->alpha0);
  std::free(curve->beta);
}

void path_free(path_t *p) {
  if (!p) return;
  if (p->priv) {
    std::free(p->priv->pt);
    std::free(p->priv->lon);
    std::free(p->priv->sums);
    std::free(p->priv->po);
    privcurve_free_members(&p->priv->curve);
    privcurve_free_members(&p->priv->ocurve);
  }
  std::free(p->priv);
  std::free(p);
}

void pathlist_free(path_t *plist) {
  while (plist) {
    path_t *next = plist->next;
    plist->next = nullptr;
    path_free(plist);
    plist = next;
  }
}

int privcurve_init(privcurve_t *curve, int n) {
  std::memset(curve, 0, sizeof(privcurve_t));
  curve->n = n;
  curve->tag = static_cast<int32_t *>(lumaric_calloc(n, sizeof(int32_t)));
  if (curve->tag) curve->c = static_cast<dpoint_t(*)[3]>(lumaric_calloc(n, sizeof(dpoint_t[3])));
  if (curve->c) curve->vertex = static_cast<dpoint_t *>(lumaric_calloc(n, sizeof(dpoint_t)));
  if (curve->vertex) curve->alpha = static_cast<double *>(lumaric_calloc(n, sizeof(double)));
  if (curve->alpha) curve->alpha0 = static_cast<double *>(lumaric_calloc(n, sizeof(double)));
  if (curve->alpha0) curve->beta = static_cast<double *>(lumaric_calloc(n, sizeof(double)));
  if (!curve->beta) {
    privcurve_free_members(curve);
    curve->tag = nullptr;
    curve->c = nullptr;
    curve->vertex = nullptr;
    curve->alpha = curve->alpha0 = curve->beta = nullptr;
    return 1;
  }
  return 0;
}

void privcurve_to_curve(privcurve_t *pc, lumaric_curve_t *c) {
  c->n = pc->n;
  c->tag = pc->tag;
  c->c = pc->c;
}
