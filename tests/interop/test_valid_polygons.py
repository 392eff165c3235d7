"""GeoJSON with --valid-polygons read by shapely (GEOS, as GIS software
checks polygons): noise and a dense mask of touching blobs, whose pixels
meet at many corners, give 0 invalid polygons, in black and white and in
colour layers.  Every polygon that is valid without the option is written
byte for byte as without it, the repaired ones cover the same area, and the
bytes are the same for every thread count."""

import json
import os

import numpy as np
from shapely.geometry import shape
from shapely.validation import explain_validity

import lumaric_testlib as t


def dense_mask(w, seed):
    """Thresholded box-blurred noise: blobs that touch at pixel corners."""
    a = np.random.default_rng(seed).random((w + 8, w + 8))
    c = np.cumsum(np.cumsum(np.pad(a, ((1, 0), (1, 0))), 0), 1)
    b = c[8:, 8:] - c[:-8, 8:] - c[8:, :-8] + c[:-8, :-8]
    return b[:w, :w] > 32


def features(path):
    with open(path) as f:
        return json.load(f)["features"]


def compare(name, plain, valid):
    """Validity, unchanged valid polygons, same area."""
    repaired = [f for f in plain if not shape(f["geometry"]).is_valid]
    bad = [explain_validity(shape(f["geometry"])) for f in valid
           if not shape(f["geometry"]).is_valid]
    t.check(not bad, "%s: %d invalid polygons with --valid-polygons: %s" %
            (name, len(bad), bad[:3]))
    written = set(json.dumps(f) for f in valid)
    changed = [f for f in plain if shape(f["geometry"]).is_valid and json.dumps(f) not in written]
    t.check(not changed, "%s: %d valid polygons written differently" % (name, len(changed)))
    # The traced area of a repaired polygon: its rings' even-odd area.
    before = sum(shape(f["geometry"]).buffer(0).area for f in repaired)
    traced = set(json.dumps(f) for f in plain)
    after = sum(shape(f["geometry"]).area for f in valid if json.dumps(f) not in traced)
    t.check(abs(before - after) <= 0.05 * max(1, len(repaired)),
            "%s: repaired area %.2f, traced %.2f" % (name, after, before))
    return len(repaired)


def main():
    d = t.tempdir()
    rng = np.random.default_rng(1)
    pictures = {"noise": rng.random((300, 300)) < 0.5, "dense": dense_mask(600, 2)}
    total = 0
    for name, img in pictures.items():
        pbm = os.path.join(d, name + ".pbm")
        with open(pbm, "wb") as f:
            f.write(t.pbm_bytes(img))
        for opts in ([], ["--colors", "3"]):
            what = " ".join([name] + opts)
            outs = []
            for extra in ([], ["--valid-polygons"]):
                js = os.path.join(d, name + "%d.json" % len(extra))
                st, _, err = t.run([t.LUMARIC, "-b", "geojson"] + opts + extra + ["-o", js, pbm])
                t.check(st == 0, "%s %s: exit %d: %s" % (what, extra, st, err))
                outs.append(features(js) if st == 0 else [])
            repaired = compare(what, outs[0], outs[1])
            total += repaired
            # The repairs run on the workers of -j: the same bytes for any count.
            texts = set()
            for j in ("1", "3"):
                js = os.path.join(d, name + "-j%s.json" % j)
                st, _, err = t.run([t.LUMARIC, "-b", "geojson", "-j", j, "--valid-polygons"] +
                                   opts + ["-o", js, pbm])
                with open(js, "rb") as f:
                    texts.add(f.read())
            t.check(len(texts) == 1, "%s: --valid-polygons differs between -j 1 and -j 3" % what)
    # The fixtures exercise the repair: pixels meeting at corners make rings
    # that touch or cross after fitting and rounding.
    t.check(total > 0, "no polygon of the fixtures needed repair")
    t.finish()


if __name__ == "__main__":
    main()
