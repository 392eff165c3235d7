"""The Python module lumaric: convert gives the program's bytes for every kind
of image and several backends and options, trace gives the right path tree,
and failures raise lumaric.Error with the program's message."""
import io
import os
import subprocess
import tempfile
import threading
import unittest

import numpy as np
from PIL import Image

import lumaric

BIN = os.environ["LUMARIC_BIN"]
SAMPLE = os.path.join(os.environ["EXAMPLES_DIR"], "sample.pbm")
POSTER = os.path.join(os.environ["EXAMPLES_DIR"], "poster.ppm")


def program(args, stdin=b""):
    """The program's standard output, standard error and exit status."""
    r = subprocess.run([BIN] + args, input=stdin, capture_output=True)
    return r.stdout, r.stderr.decode(), r.returncode


def memory(err):
    """The program's message for standard input as the module words it for
    bytes or an array without a name."""
    return err.rstrip("\n").replace("lumaric: stdin:", "lumaric: <memory>:")


def pnm(array):
    """The raw PNM file the module makes of an array, written by hand."""
    h, w = array.shape[:2]
    if array.dtype == bool:
        return b"P4\n%d %d\n" % (w, h) + np.packbits(array, axis=1).tobytes()
    magic = b"P5" if array.ndim == 2 else b"P6"
    return b"%s\n%d %d\n255\n" % (magic, w, h) + array.astype(np.uint8).tobytes()


def drawing():
    """A shape with a hole holding a round island, and a dot: 40 x 30 pixels."""
    a = np.zeros((30, 40), bool)
    a[3:27, 3:30] = True
    a[8:22, 8:25] = False
    yy, xx = np.ogrid[0:30, 0:40]
    a |= (yy - 15) ** 2 + (xx - 16) ** 2 <= 16
    a[5:8, 33:37] = True
    return a


class Convert(unittest.TestCase):
    def setUp(self):
        with open(SAMPLE, "rb") as f:
            self.sample = f.read()
        with open(POSTER, "rb") as f:
            self.poster = f.read()

    def test_same_bytes_as_the_program(self):
        cases = [
            ("svg", {}, []),
            ("svg", {"opaque": True, "group": True, "unit": 3}, ["--opaque", "--group", "-u", "3"]),
            ("eps", {}, []),
            ("eps", {"level3": True, "longcoding": True, "color": "#ff8000"},
             ["-3", "-q", "-C", "#ff8000"]),
            ("pdf", {"width": "4in", "rotate": 30, "margin": "1cm"},
             ["-W", "4in", "-A", "30", "-M", "1cm"]),
            ("pdfpage", {"pagesize": "a4", "cleartext": True, "tight": True},
             ["-P", "a4", "-c", "--tight"]),
            ("ps", {"turnpolicy": "black", "alphamax": 0.5}, ["-z", "black", "-a", "0.5"]),
            ("dxf", {"scale": "2x3", "longcurve": True}, ["-x", "2x3", "-n"]),
            ("geojson", {"unit": 100}, ["-u", "100"]),
            ("pgm", {"gamma": 1, "scale": 0.5}, ["-G", "1", "-x", "0.5"]),
            ("gimppath", {"resolution": 300}, ["-r", "300"]),
            ("xfig", {"fillcolor": "#00ff00", "invert": True}, ["--fillcolor", "#00ff00", "-i"]),
            ("svg", {"blacklevel": 0.2, "turdsize": 10, "opttolerance": 0.5, "flat": True},
             ["-k", "0.2", "-t", "10", "-O", "0.5", "--flat"]),
            # colour layers, of the colour poster
            ("svg", {"colors": 32}, ["--colors", "32"], True),
            ("eps", {"palette": "#000000,#ffffff"}, ["--palette", "#000000,#ffffff"], True),
            ("pdf", {"colors": 8, "cutout": True, "threads": 3},
             ["--colors", "8", "--cutout", "-j", "3"], True),
            ("dxf", {"colors": 6, "region_colors": True}, ["--colors", "6", "--region-colors"],
             True),
            ("svg", {"colors": 4, "invert": True}, ["--colors", "4", "-i"]),
        ]
        for backend, kw, args, *colour in cases:
            image = self.poster if colour else self.sample
            with self.subTest(backend=backend, kw=kw):
                want, err, status = program(["-b", backend] + args, image)
                self.assertEqual(status, 0, err)
                self.assertEqual(lumaric.convert(image, backend=backend, **kw), want)

    def test_every_kind_of_image(self):
        a = drawing()
        grey = np.where(a, 40, 220).astype(np.uint8)
        rgb = np.stack([grey, grey // 2, grey], axis=2)
        rgba = np.concatenate([rgb, np.full(grey.shape + (1,), 255, np.uint8)], axis=2)
        for name, image, file_bytes in [
            ("bool", a, pnm(a)),
            ("grey", grey, pnm(grey)),
            ("float grey", grey / 255.0, pnm(grey)),
            ("colour", rgb, pnm(rgb)),
            ("opaque alpha", rgba, pnm(rgb)),
            ("bytearray", bytearray(pnm(a)), pnm(a)),
        ]:
            with self.subTest(name):
                want, err, status = program(["-b", "svg"], file_bytes)
                self.assertEqual(status, 0, err)
                self.assertEqual(lumaric.convert(image, backend="svg"), want)

    def test_a_path_and_several_pages(self):
        with tempfile.TemporaryDirectory() as d:
            other = os.path.join(d, "drawing.pbm")
            with open(other, "wb") as f:
                f.write(pnm(drawing()))
            out = os.path.join(d, "out.pdf")
            _, err, status = program(["-b", "pdf", "-o", out, SAMPLE, other])
            self.assertEqual(status, 0, err)
            with open(out, "rb") as f:
                want = f.read()
            self.assertEqual(lumaric.convert([SAMPLE, other], backend="pdf"), want)
            self.assertEqual(lumaric.convert(SAMPLE), program([SAMPLE, "-o", "-"])[0])

    def test_threads_give_the_same_bytes(self):
        want = lumaric.convert(self.sample, backend="pdf")
        results = [None] * 4

        def work(i):
            results[i] = lumaric.convert(self.sample, backend="pdf")

        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, [want] * 4)


class Trace(unittest.TestCase):
    def test_path_tree_signs_areas_and_corners(self):
        a = np.zeros((10, 10), bool)
        a[2:5, 3:6] = True  # a 3 x 3 square, rows from the top
        a[6:9, 1:9] = True  # an 8 x 3 bar with a one-pixel hole
        a[7, 4] = False
        paths = lumaric.trace(a, alphamax=0, turdsize=0)
        self.assertEqual([(p.sign, p.area, len(p.children)) for p in paths],
                         [("+", 9, 0), ("+", 24, 1)])
        corners = lambda p: [s.points[1] for s in p.segments]
        self.assertTrue(all(s.tag == "corner" for p in paths for s in p.segments))
        # y upwards: row 0 of the array is the top row of the bitmap
        self.assertEqual(corners(paths[0]), [(3, 5), (6, 5), (6, 8), (3, 8)])
        self.assertEqual(corners(paths[1]), [(1, 1), (9, 1), (9, 4), (1, 4)])
        hole = paths[1].children[0]
        self.assertEqual((hole.sign, hole.area), ("-", 1))
        self.assertEqual(corners(hole), [(5, 2), (4, 2), (4, 3), (5, 3)])  # the other way round

    def test_nesting_curves_and_options(self):
        paths = lumaric.trace(drawing())
        self.assertEqual([p.sign for p in paths], ["+", "+"])
        big = max(paths, key=lambda p: p.area)
        self.assertEqual([c.sign for c in big.children], ["-"])
        island = big.children[0].children
        self.assertEqual([i.sign for i in island], ["+"])
        self.assertEqual([s.tag for s in island[0].segments], ["curve"] * len(island[0].segments))
        self.assertTrue(all(len(s.points) == 3 for s in island[0].segments))
        xs = [x for s in island[0].segments for x, _ in s.points]
        self.assertTrue(11 < min(xs) < 13 and 20 < max(xs) < 22, xs)
        self.assertEqual(len(lumaric.trace(drawing(), turdsize=20)), 1)  # the dot is a speck
        self.assertEqual(lumaric.trace(np.zeros((5, 5), bool)), [])


class Centerline(unittest.TestCase):
    def test_strokes_with_their_widths(self):
        a = np.zeros((40, 120), bool)
        a[10:15, 10:110] = True  # a bar 5 pixels thick: one open stroke
        yy, xx = np.mgrid[0:40, 0:120]
        a[(xx - 60) ** 2 + (yy - 30) ** 2 <= 7 * 7] = True  # a dot of 15 pixels: filled
        paths = lumaric.trace(a, centerline=True, max_stroke_width=10)
        self.assertEqual([(p.open, p.stroke_width > 0) for p in paths],
                         [(False, False), (True, True)])
        stroke = paths[1]
        self.assertAlmostEqual(stroke.stroke_width, 5, delta=1)
        start, end = stroke.segments[0].points[1], stroke.segments[-1].points[2]
        xs = sorted([start[0], end[0]])
        self.assertLess(abs(xs[0] - 12.5), 1)
        self.assertLess(abs(xs[1] - 107.5), 1)
        self.assertTrue(all(abs(y - 27.5) < 1 for s in stroke.segments for _, y in s.points[1:]))
        fixed = lumaric.trace(a, centerline=True, max_stroke_width=10, stroke_width=2)
        self.assertEqual(fixed[1].stroke_width, 2)
        for backend in ("svg", "geojson", "dxf"):
            out, err, st = program(["--centerline", "-b", backend, "-"], pnm(a))
            self.assertEqual(st, 0, err)
            self.assertEqual(lumaric.convert(a, backend, centerline=True), out)


class Errors(unittest.TestCase):
    def assert_error(self, call, message):
        with self.assertRaises(lumaric.Error) as e:
            call()
        self.assertEqual(str(e.exception), message)

    def test_the_program_messages(self):
        img = pnm(drawing())
        _, err, _ = program(["-b", "p"], img)
        self.assert_error(lambda: lumaric.convert(img, backend="p"), err.rstrip("\n"))
        _, err, _ = program(["-u", "ten"], img)
        self.assert_error(lambda: lumaric.convert(img, unit="ten"), err.rstrip("\n"))
        _, err, _ = program(["-z", "sideways"], img)
        self.assert_error(lambda: lumaric.trace(img, turnpolicy="sideways"), err.rstrip("\n"))
        _, err, status = program(["-b", "svg", "-W", "1e-9"], img)  # a page SVG cannot hold
        self.assertEqual(status, 2)
        self.assert_error(lambda: lumaric.convert(img, backend="svg", width="1e-9"),
                          err.rstrip("\n"))
        _, err, status = program([], b"P7 not an image")
        self.assertEqual(status, 2)
        # bytes are named "<memory>", or by the name given
        self.assert_error(lambda: lumaric.convert(b"P7 not an image"), memory(err))
        self.assert_error(lambda: lumaric.convert(b"P7 not an image", name="scan.png"),
                          err.rstrip("\n").replace("stdin:", "scan.png:"))
        self.assert_error(lambda: lumaric.trace(b""), "lumaric: <memory>: empty file")
        self.assert_error(lambda: lumaric.trace(b"", name="a.pbm"), "lumaric: a.pbm: empty file")
        _, err, _ = program(["/no/such/file.pbm"])
        self.assert_error(lambda: lumaric.convert("/no/such/file.pbm"), err.rstrip("\n"))
        self.assert_error(lambda: lumaric.convert(img, output="x.eps"),
                          "lumaric: unrecognized option '--output'")
        self.assert_error(lambda: lumaric.convert([img, img], backend="svg"),
                          "lumaric: cannot use multiple input files with -o in svg mode")
        _, err, status = program(["-b", "gimppath", "--colors", "4"], img)
        self.assertEqual(status, 1)
        self.assert_error(lambda: lumaric.convert(img, backend="gimppath", colors=4),
                          err.rstrip("\n"))
        self.assert_error(lambda: lumaric.trace(img, colors=4),
                          "lumaric: trace gives the paths of one colour; "
                          "colors and palette are for convert")

    def test_reading_options(self):
        """--background and --max-pixels reach the reader as in the program, and
        a limit holds for its own call only."""
        a = drawing()
        rgba = np.zeros(a.shape + (4,), np.uint8)
        rgba[..., 3] = np.where(a, 255, 0)
        buf = io.BytesIO()
        Image.fromarray(rgba, "RGBA").save(buf, "PNG")
        png = buf.getvalue()
        for kw, args in [({}, []), ({"background": "#000000"}, ["--background", "#000000"])]:
            with self.subTest(kw=kw):
                want, err, status = program(["-b", "svg"] + args, png)
                self.assertEqual(status, 0, err)
                self.assertEqual(lumaric.convert(png, backend="svg", **kw), want)
        _, err, status = program(["--max-pixels", "100"], png)
        self.assertEqual(status, 2)
        self.assert_error(lambda: lumaric.convert(png, max_pixels=100), memory(err))
        self.assertEqual(lumaric.convert(png), program([], png)[0])
        _, err, _ = program(["--max-pixels", "100"], pnm(a))
        self.assert_error(lambda: lumaric.convert(a, max_pixels=100), memory(err))
        # an array is refused by its size before it is converted, also one
        # that claims more memory than there is
        huge = (300000, 300000)
        _, err, status = program([], b"P4\n300000 300000\n")
        self.assertEqual(status, 2)
        for array in [np.broadcast_to(True, huge), np.broadcast_to(np.uint8(7), huge),
                      np.broadcast_to(np.float32(0.5), huge + (3,))]:
            with self.subTest(dtype=array.dtype, ndim=array.ndim):
                self.assert_error(lambda: lumaric.trace(array), memory(err))
                self.assert_error(lambda: lumaric.convert([array]), memory(err))

    def test_array_alpha_on_the_background(self):
        """An array's alpha is laid on background= as the program lays a PNG's
        alpha on --background: the same bytes, 8 and 16 bits a sample."""
        a = drawing()
        rgba = np.zeros(a.shape + (4,), np.uint8)
        rgba[..., :3] = 90
        rgba[..., 3] = np.where(a, 255, 0)
        rgba[10:20, 30:38, 3] = 140  # half covering: black on black, white on white
        for kw, args in [({}, []), ({"background": "#000000"}, ["--background", "#000000"]),
                         ({"background": "#808080", "colors": 3},
                          ["--background", "#808080", "--colors", "3"])]:
            for array in [rgba, rgba.astype(np.uint16) * 257]:
                with self.subTest(kw=kw, dtype=array.dtype):
                    buf = io.BytesIO()
                    Image.fromarray(rgba, "RGBA").save(buf, "PNG")
                    want, err, status = program(["-b", "svg"] + args, buf.getvalue())
                    self.assertEqual(status, 0, err)
                    self.assertEqual(lumaric.convert(array, backend="svg", **kw), want)

    def test_wrong_image_kinds(self):
        for image in [42, np.zeros((2, 2, 2)), np.zeros(5), np.array([["a"]])]:
            with self.subTest(image=repr(image)):
                with self.assertRaises(TypeError):
                    lumaric.convert(image)


class Package(unittest.TestCase):
    def test_version_documentation_and_types(self):
        """The program's version; help shows what convert and trace take;
        the type stubs are beside the module."""
        out, _, _ = program(["-v"])
        self.assertEqual("lumaric " + lumaric.__version__, out.decode().splitlines()[0])
        for f in (lumaric.convert, lumaric.trace, lumaric.batch):
            self.assertIn("name" if f is not lumaric.batch else "client", f.__doc__)
        self.assertIn("PIL image", lumaric.convert.__doc__)
        here = os.path.dirname(lumaric.__file__)
        self.assertTrue(os.path.exists(os.path.join(here, "__init__.pyi")))
        self.assertTrue(os.path.exists(os.path.join(here, "py.typed")))

    def test_pil_images(self):
        """A PIL image converts as its PNG file does in the program, in
        every mode (palette, grey with alpha, CMYK turned into RGB), and
        one read from a file is named by it in messages."""
        rgb = np.zeros((20, 30, 3), np.uint8)
        rgb[4:16, 5:25] = (200, 30, 30)
        base = Image.fromarray(rgb, "RGB")
        for mode in ["1", "L", "LA", "P", "RGB", "RGBA", "CMYK"]:
            with self.subTest(mode=mode):
                img = base.convert(mode)
                buf = io.BytesIO()
                (img if mode != "CMYK" else img.convert("RGB")).save(buf, "PNG")
                want, err, status = program(["-b", "svg", "--colors", "3"], buf.getvalue())
                self.assertEqual(status, 0, err)
                self.assertEqual(lumaric.convert(img, backend="svg", colors=3), want)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "scan.png")
            base.save(path)
            with Image.open(path) as img:
                self.assert_message(lambda: lumaric.convert(img, max_pixels=10),
                                    "lumaric: %s: file format error: image of 30 x 20 pixels "
                                    "exceeds --max-pixels 10" % path)

    def assert_message(self, f, message):
        with self.assertRaises(lumaric.Error) as e:
            f()
        self.assertEqual(str(e.exception), message)


if __name__ == "__main__":
    unittest.main()
