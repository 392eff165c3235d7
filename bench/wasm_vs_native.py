#!/usr/bin/env python3
"""The JavaScript package's WebAssembly conversion against the native one,
both timed the same way in their process (bench/convert_time over liblumaric,
bench/wasm_time.mjs over convert in Node): the file's bytes in memory, one
warm-up run, the median of the runs.  Inputs: a letter page of text at 300
and 1200 dpi (Ghostscript) and ImageMagick's logo at 400 % in colour
(--colors 16); SVG out; one thread, four threads, and two threads on two
cores (taskset -c 0-1, both programs).

  bench/wasm_vs_native.py [--native build-release/bench/convert_time]

Needs the release preset's build (LUMARIC_BENCH) and scripts/build-wasm.sh.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_compare import page_of_text  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def inputs(d):
    with open(os.path.join(d, "page.ps"), "w") as f:
        f.write(page_of_text())
    result = []
    for dpi, runs in ((300, 9), (1200, 3)):
        pbm = os.path.join(d, "page%d.pbm" % dpi)
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw",
                        "-r%d" % dpi, "-sOutputFile=" + pbm, os.path.join(d, "page.ps")],
                       check=True)
        result.append(("text page %d dpi" % dpi, pbm, {}, runs))
    ppm = os.path.join(d, "logo.ppm")
    subprocess.run(["convert", "logo:", "-resize", "400%", ppm], check=True)
    result.append(("logo 400 %, --colors 16", ppm, {"colors": "16"}, 3))
    return result


def timed(cmd):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return float(out.split()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native", default=os.path.join(ROOT, "build-release/bench/convert_time"))
    args = ap.parse_args()
    wasm = os.path.join(ROOT, "bench/wasm_time.mjs")
    print("| input | threads | cores | native s | wasm s | wasm / native |")
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as d:
        for name, path, opts, runs in inputs(d):
            for threads, cores in ((1, "all"), (4, "all"), (2, "0-1")):
                o = dict(opts, backend="svg", threads=str(threads))
                pin = [] if cores == "all" else ["taskset", "-c", cores]
                nat = timed(pin + [args.native, path, str(runs)] +
                            [x for kv in o.items() for x in kv])
                js = timed(pin + ["node", wasm, path, str(runs), json.dumps(o)])
                print("| %s | %d | %s | %.3f | %.3f | %.2fx |"
                      % (name, threads, cores, nat, js, js / nat), flush=True)


if __name__ == "__main__":
    main()
