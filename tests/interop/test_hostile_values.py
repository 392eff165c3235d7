"""Hostile option values with every backend: each run either exits 0 with
a file its real consumer accepts (Ghostscript, qpdf --check, xmllint, a
strict JSON parser, fig2dev, ezdxf, a PGM reader), or exits 1 (command line)
or 2 (run time) with one line on standard error; a run-time refusal names
the output file."""

import concurrent.futures
import json
import math
import os
import re

import lumaric_testlib as t

# every backend the program has
BACKENDS = t.run([t.LUMARIC, "--list-backends"])[1].decode().split()

# Finite values that reach the writers, next to values the parser refuses.
HOSTILE = [
    [],
    ["-W", "1e300"], ["-W", "1e-300"], ["-W", "1e308", "-H", "1e308"],
    ["-W", "-1e-300"], ["-W", "3e38"], ["-W", "inf"],
    ["-x", "1e300"], ["-x", "0"], ["-x", "-3"],
    ["-x", "1e300", "-L", "-1.6e301", "-B", "-1.6e301"],
    ["-x", "1e8", "-L", "-1.6e9", "-B", "-1.6e9"],
    ["-x", "1099511627776", "-L", "-17592186044416", "-B", "-17592186044416",
     "-R", "16", "-T", "16"],
    ["-r", "1e-300"], ["-r", "1e300"], ["-r", "1e-30"],
    ["-S", "1e300"], ["-S", "0"], ["-S", "-1e-300"],
    ["-u", "1e300"], ["-u", "1e-300"], ["-u", "0"], ["-u", "NaN"],
    ["-u", "1e9"], ["-u", "1e7"],
    ["-A", "1e300"], ["-A", "-1e-320"],
    ["-P", "0x0"], ["-P", "1e20x1e20"], ["-P", "1x1"], ["-P", "infx3"],
    ["-M", "-1e300"], ["-M", "1e300"], ["-M", "-5"],
    ["-L", "-5", "-R", "-5", "-T", "-5", "-B", "-5"],
    ["-a", "1e300", "-O", "1e300"], ["-a", "-1e300"], ["-k", "1e300"],
    ["-G", "1e300"], ["-G", "0"], ["-G", "-1e300"],
    ["-t", "2147483647"], ["-t", "-5"],
]

NUMBER = re.compile(rb"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")


def gs_accepts(path):
    st, out, err = t.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                          "-sDEVICE=nullpage", path])
    text = out.decode("latin-1") + err
    return st == 0 and "Error" not in text, text[:300]


def qpdf_accepts(path):
    st, out, err = t.run(["qpdf", "--check", path])
    if st != 0:
        return False, (out.decode("latin-1") + err)[:300]
    # Ghostscript opens the pages PDF readers must support, up to 200 inches
    for box in re.findall(rb"/MediaBox\[0 0 ([^ ]+) ([^]]+)\]", open(path, "rb").read()):
        if max(float(box[0]), float(box[1])) > 14400:
            return True, ""
    return gs_accepts(path)


def svg_accepts(path):
    st, _, err = t.run(["xmllint", "--noout", path])
    if st != 0:
        return False, err[:300]
    data = open(path, "rb").read()
    if re.search(rb"\b(inf|nan)\b", data, re.I):
        return False, "a non-finite number"
    return True, ""


def json_accepts(path):
    def refuse(name):
        raise ValueError("non-finite number " + name)
    try:
        json.loads(open(path, "rb").read(), parse_constant=refuse)
    except ValueError as e:
        return False, str(e)[:300]
    return True, ""


def fig_accepts(path):
    # coordinates are 32-bit integers
    for line in open(path, "rb").read().split(b"\n")[12:]:
        for n in NUMBER.findall(line):
            if abs(float(n)) > 2147483647:
                return False, "number beyond 32 bits: %r" % n
    st, _, err = t.run(["fig2dev", "-L", "eps", path, os.devnull])
    # fig2dev declines a drawing without objects (all speckles removed), a
    # valid file nevertheless
    if err.strip() == "fig2dev: No objects in Fig file":
        return True, ""
    return st == 0 and not err.strip(), err[:300]


def dxf_accepts(path):
    import ezdxf
    try:
        doc = ezdxf.readfile(path)
    except Exception as e:  # any reading failure is a rejection
        return False, repr(e)[:300]
    for e in doc.modelspace():
        for v in e.vertices:
            x, y = v.dxf.location[0], v.dxf.location[1]
            if not (math.isfinite(x) and math.isfinite(y)
                    and math.isfinite(v.dxf.bulge)):
                return False, "a non-finite vertex"
    return True, ""


def pgm_accepts(path):
    # netpbm reads every image of the file
    st, out, err = t.run(["pamfile", "-allimages", path])
    return st == 0 and not err.strip(), (out.decode("latin-1") + err)[:300]


CONSUMER = {"eps": gs_accepts, "postscript": gs_accepts, "ps": gs_accepts,
            "pdf": qpdf_accepts,
            "pdfpage": qpdf_accepts, "svg": svg_accepts,
            "gimppath": svg_accepts, "xfig": fig_accepts,
            "dxf": dxf_accepts, "geojson": json_accepts, "pgm": pgm_accepts}


def one_run(work, pbm, backend, k, opts):
    """Runs one case and checks it; returns the exit status."""
    out = os.path.join(work, "out%d.%s" % (k, backend))
    st, _, err = t.run([t.LUMARIC, "-b", backend] + opts + ["-o", out, pbm])
    check_run(backend, opts, out, st, err)
    return st


def check_run(backend, opts, out, st, err):
    what = "%s %s" % (backend, " ".join(opts))
    lines = err.splitlines()
    if st == 0:
        ok, why = CONSUMER[backend](out)
        return t.check(ok, "%s: exit 0, but the consumer rejects it: %s"
                       % (what, why))
    if not t.check(st in (1, 2) and len(lines) >= 1
                   and lines[0].startswith("lumaric: "),
                   "%s: exit %d: %r" % (what, st, err)):
        return False
    # a refused page is one line naming the output; option errors may add
    # the list of choices
    if st == 2:
        return t.check(len(lines) == 1 and lines[0].startswith(
            "lumaric: %s: " % out), "%s: message %r" % (what, err))
    return True


def main():
    work = t.tempdir()
    img = t.disc(t.blank(16, 16), 8, 8, 6)
    t.rect(img, 6, 6, 10, 10, False)
    pbm = t.pbm_file(work, "disc.pbm", [img])
    t.check(BACKENDS and set(BACKENDS) <= set(CONSUMER),
            "a consumer for every backend: %r" % BACKENDS)
    jobs = [(b, k, o) for b in BACKENDS for k, o in enumerate(HOSTILE)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        status = list(pool.map(lambda j: one_run(work, pbm, *j), jobs))
    print("%d runs: %s" % (len(status), ", ".join(
        "%d exit %d" % (status.count(s), s) for s in sorted(set(status)))))
    t.finish()


if __name__ == "__main__":
    main()
