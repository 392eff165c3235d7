#!/usr/bin/python3
"""Whole-archive throughput: a tree of N mixed scans (PNG grey and palette,
JPEG, TIFF G4; 1 % cut short, 1 % with a damaged header) converted to SVG four ways, on
all cores and on two (taskset -c 0-1):

  program   one lumaric run over the list: --files-from --keep-going --output-dir
  xargs     find | xargs -P <cores> of single runs (lumaric -j 1 per file)
  dask      lumaric.batch on a dask.distributed LocalCluster, a worker per core
  local     lumaric.batch without a client (local processes)

Prints files per second and total CPU seconds (user + system of everything
the way started, the cluster's start included) as a Markdown table.

Usage: batch_archive.py LUMARIC_BIN PYTHONPATH [N] [WORKDIR]
"""
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageDraw


def page(rng, w=640, h=840):
    """A scanned page: lines of word-like blocks, a ruled box, some noise."""
    img = Image.new("L", (w, h), 235)
    d = ImageDraw.Draw(img)
    y = 60
    while y < h - 80:
        x = 50
        while x < w - 80:
            ww = rng.randint(12, 60)
            d.rectangle([x, y, x + ww, y + rng.randint(8, 14)], fill=rng.randint(10, 60))
            x += ww + rng.randint(6, 14)
        y += rng.randint(22, 30)
    d.rectangle([40, 40, w - 40, h - 40], outline=20, width=3)
    a = np.asarray(img, np.int16)
    noise = np.random.default_rng(rng.randint(0, 1 << 30)).integers(-18, 18, a.shape)
    return Image.fromarray(np.clip(a + noise, 0, 255).astype(np.uint8))


def make_tree(root, n):
    rng = random.Random(1)
    names = []
    for i in range(n):
        img = page(rng)
        kind = ("png", "jpeg", "tiff", "palette")[i % 4]
        out = io.BytesIO()
        if kind == "png":
            img.save(out, "PNG")
        elif kind == "jpeg":
            img.save(out, "JPEG", quality=85)
        elif kind == "tiff":
            img.point(lambda v: 255 if v > 128 else 0).convert("1").save(
                out, "TIFF", compression="group4")
        else:
            img.convert("P", palette=Image.ADAPTIVE, colors=16).save(out, "PNG")
        data = out.getvalue()
        if i % 100 == 7:  # cut short: what arrived is traced, with a warning
            data = data[:len(data) // 3]
        elif i % 100 == 57:  # a damaged header: the file fails
            data = bytes(16) + data[16:]
        ext = {"palette": "png", "jpeg": "jpg", "tiff": "tif"}.get(kind, kind)
        name = os.path.join(root, "box%02d" % (i % 20), "scan%04d.%s" % (i, ext))
        os.makedirs(os.path.dirname(name), exist_ok=True)
        with open(name, "wb") as f:
            f.write(data)
        names.append(name)
    return names


def timed(cmd, env=None):
    """Wall seconds and CPU seconds (user + system) of a command and all it
    started."""
    before = os.times()
    t = time.perf_counter()
    subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - t
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system -
                                                          before.children_system)
    return wall, cpu


DASK = """
import sys, lumaric
from distributed import Client, LocalCluster
names = open(sys.argv[1]).read().split("\\0")[:-1]
n = int(sys.argv[3])
if n:
    with LocalCluster(n_workers=n, threads_per_worker=1, dashboard_address=None) as c, \\
            Client(c) as client:
        s = lumaric.batch(names, sys.argv[2], backend="svg", client=client, update=False)
else:
    s = lumaric.batch(names, sys.argv[2], backend="svg", update=False)
print(len(s.done), len(s.failed), file=sys.stderr)
"""


def main():
    binary, pythonpath = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    work = sys.argv[4] if len(sys.argv) > 4 else tempfile.mkdtemp()
    names = make_tree(os.path.join(work, "in"), n)
    listing = os.path.join(work, "list")
    with open(listing, "w") as f:
        f.write("".join(name + "\0" for name in names))
    env = dict(os.environ, PYTHONPATH=pythonpath)
    rows = []
    for label, cores, pin in (("all %d cores" % os.cpu_count(), os.cpu_count(), []),
                              ("2 cores (taskset -c 0-1)", 2, ["taskset", "-c", "0-1"])):
        ways = {
            "program": [binary, "-b", "svg", "--keep-going", "--null", "--files-from", listing,
                        "--output-dir"],
            "xargs": ["sh", "-c", 'xargs -0 -P %d -n 1 "$0" -j 1 -b svg --output-dir "$1" < "$2"'
                      % cores, binary],
            "dask": [sys.executable, "-c", DASK, listing],
            "local": [sys.executable, "-c", DASK, listing],
        }
        for way, cmd in ways.items():
            out = os.path.join(work, "out-" + way)
            shutil.rmtree(out, ignore_errors=True)
            if way == "xargs":
                cmd = cmd + [out, listing]
            elif way in ("dask", "local"):
                cmd = cmd + [out, str(cores if way == "dask" else 0)]
            else:
                cmd = cmd + [out]
            wall, cpu = timed(pin + cmd, env)
            written = sum(len(f) for _, _, f in os.walk(out))
            rows.append((label, way, n / wall, cpu, written))
    print("| cores | way | files/s | total CPU s | outputs |")
    print("|---|---|---|---|---|")
    for label, way, rate, cpu, written in rows:
        print("| %s | %s | %.0f | %.1f | %d |" % (label, way, rate, cpu, written))
    if len(sys.argv) <= 4:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
