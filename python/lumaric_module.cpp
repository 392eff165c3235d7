// Purpose: the extension lumaric._lumaric of the Python package lumaric, on
// the conversion library (the package's __init__.py adds PIL images, the
// docstrings and the batch runs).
//
//   trace(image, name=None, **params) -> list of the top-level Path objects
//   convert(image, backend="eps", name=None, **options) -> bytes
//
//   lumaric.trace(image, **params) -> list of the top-level Path objects
//   lumaric.convert(image, backend="eps", **options) -> bytes
//
// trace gives the paths of one colour; colour layers (colors=, palette=,
// cutout=, region_colors=) are written by convert only.
//
// Keywords are the program's long options with "-" written as "_"; True
// gives an option without argument, False and None leave it out, anything
// else is passed as its text.  image is file bytes of any format the
// program reads, a path, a 2-D numpy array (bool: True is black; unsigned
// or float grey, thresholded like grey input), an H x W x 3 or 4 array
// (colour; an alpha channel is laid on the background= colour as the
// program lays a PNG's alpha on --background), or, for convert, a
// list of such images (one page each where the backend allows).  Messages
// name an image read from a path by its path, any other by name, or
// "<memory>" when no name is given.  Failures
// raise lumaric.Error with the program's message; the GIL is released while
// reading, tracing and writing.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zedadivudo/lumaric_convert.h"
#include "zedadivudo/zedadivudo.hpp"

namespace py = pybind11;

namespace {

py::object error_type;

[[noreturn]] void raise(std::string message) {
  while (!message.empty() && message.back() == '\n') message.pop_back();
  PyErr_SetString(error_type.ptr(), message.c_str());
  throw py::error_already_set();
}

using zedadivudo::options_ptr;
using zedadivudo::output_ptr;

// The options of the keywords, backend first when given.
options_ptr make_options(const py::kwargs &kw, const char *backend) {
  options_ptr opt(lumaric_options_new());
  if (!opt) raise(std::string("lumaric: ") + std::strerror(errno));
  auto set = [&](std::string name, const py::handle &value) {
    for (char &c : name)
      if (c == '_') c = '-';
    if (value.is_none() || (py::isinstance<py::bool_>(value) && !value.cast<bool>())) return;
    int r;
    if (py::isinstance<py::bool_>(value)) {
      r = lumaric_options_set(opt.get(), name.c_str(), nullptr);
    } else {
      std::string text = py::str(value);
      r = lumaric_options_set(opt.get(), name.c_str(), text.c_str());
    }
    if (r) raise(lumaric_options_error(opt.get()));
  };
  if (backend) set("backend", py::str(backend));
  for (auto item : kw) set(py::str(item.first), item.second);
  return opt;
}

// One image as file bytes, with its name in messages.
struct image_bytes {
  std::string bytes;
  std::string name = "<memory>";
};

std::string pnm_header(const char *magic, py::ssize_t w, py::ssize_t h, int maxval) {
  std::string s = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
  if (maxval) s += std::to_string(maxval) + "\n";
  return s;
}

// A sample of an array as a 16-bit value: unsigned integers of 8 bits keep
// their range 255, wider ones are held within 65535, floats map 0..1.
struct sample_scale {
  int maxval;
  bool is_float;
};

sample_scale scale_of(const py::array &a) {
  char kind = a.dtype().kind();
  if (kind == 'f') return {65535, true};
  if (kind == 'u' || kind == 'i') return {a.itemsize() == 1 ? 255 : 65535, false};
  throw py::type_error("lumaric: image arrays must be bool, unsigned, integer or float");
}

unsigned sample16(double v, const sample_scale &s) {
  if (s.is_float) v = std::floor(v * 65535 + 0.5);
  if (!(v >= 0)) return 0;
  if (v > s.maxval) return (unsigned)s.maxval;
  return (unsigned)v;
}

void put_sample(std::string &out, unsigned v, int maxval) {
  if (maxval > 255) out += (char)(v >> 8);
  out += (char)(v & 0xff);
}

// The array as a C-ordered array of T; numpy's error (memory, say) when
// it cannot be made.
template <class T> py::array_t<T, py::array::c_style> as_c_array(const py::array &in) {
  return py::array_t<T, py::array::c_style | py::array::forcecast>(in);
}

// Little-endian numbers of n bytes.
void put_le(std::string &out, uint64_t v, int n) {
  for (int i = 0; i < n; i++) out += (char)(v >> (8 * i) & 0xff);
}

// An H x W x 4 array as an uncompressed RGBA BigTIFF (unassociated alpha,
// one strip), so that the reader lays its alpha on the background as it does
// for any image file.
std::string rgba_tiff(const py::array_t<double, py::array::c_style> &a, const sample_scale &s) {
  const py::ssize_t h = a.shape(0), w = a.shape(1);
  const int bytes = s.maxval > 255 ? 2 : 1;
  const uint64_t data = (uint64_t)w * (uint64_t)h * 4 * (uint64_t)bytes;
  const uint64_t bits = 0x0001000100010001ull * (uint64_t)(8 * bytes);
  // tag, type (3 SHORT, 16 LONG8), value; every count is 1 but the bits'
  const uint64_t tags[][3] = {{256, 16, (uint64_t)w},
                              {257, 16, (uint64_t)h},
                              {258, 3, bits},
                              {259, 3, 1},
                              {262, 3, 2},
                              {273, 16, 0},
                              {277, 3, 4},
                              {278, 16, (uint64_t)h},
                              {279, 16, data},
                              {284, 3, 1},
                              {338, 3, 2}};
  const uint64_t ntags = sizeof tags / sizeof tags[0], pixels = 16 + 8 + 20 * ntags + 8;
  std::string out = "II";
  put_le(out, 43, 2);
  put_le(out, 8, 2);
  put_le(out, 0, 2);
  put_le(out, 16, 8);
  put_le(out, ntags, 8);
  for (const auto &t : tags) {
    put_le(out, t[0], 2);
    put_le(out, t[1], 2);
    put_le(out, t[0] == 258 ? 4 : 1, 8);
    put_le(out, t[0] == 273 ? pixels : t[2], 8);
  }
  put_le(out, 0, 8);
  out.reserve(out.size() + (size_t)data);
  auto r = a.unchecked<3>();
  for (py::ssize_t y = 0; y < h; y++)
    for (py::ssize_t x = 0; x < w; x++)
      for (int c = 0; c < 4; c++) put_le(out, sample16(r(y, x, c), s), bytes);
  return out;
}

// A numpy array as a raw PNM image: P4 for bool, P5 for grey, P6 for colour
// (with an alpha channel: a TIFF).
// An array of more than max_pixels pixels (a broadcast one may claim any
// size) gives its header alone, which the reader refuses with the
// program's message before anything is converted.
image_bytes array_image(const py::array &in, long long max_pixels) {
  bool bilevel = in.ndim() == 2 && in.dtype().kind() == 'b';
  bool colour = in.ndim() == 3 && (in.shape(2) == 3 || in.shape(2) == 4);
  if (in.ndim() != 2 && !colour)
    throw py::type_error("lumaric: image arrays are H x W, or H x W x 3 or 4");
  sample_scale s = bilevel ? sample_scale{1, false} : scale_of(in);
  image_bytes img;
  py::ssize_t h = in.shape(0), w = in.shape(1);
  if (h > 0 && w > max_pixels / h) {
    img.bytes = pnm_header("P4", w, h, 0);
    return img;
  }
  if (bilevel) {
    auto a = as_c_array<bool>(in);
    img.bytes = pnm_header("P4", w, h, 0);
    auto r = a.unchecked<2>();
    for (py::ssize_t y = 0; y < h; y++) {
      for (py::ssize_t x = 0; x < w; x += 8) {
        unsigned char byte = 0;
        for (int k = 0; k < 8 && x + k < w; k++)
          if (r(y, x + k)) byte |= (unsigned char)(0x80 >> k);
        img.bytes += (char)byte;
      }
    }
    return img;
  }
  auto a = as_c_array<double>(in);
  if (!colour) {
    img.bytes = pnm_header("P5", w, h, s.maxval);
    auto r = a.unchecked<2>();
    for (py::ssize_t y = 0; y < h; y++)
      for (py::ssize_t x = 0; x < w; x++) put_sample(img.bytes, sample16(r(y, x), s), s.maxval);
    return img;
  }
  if (a.shape(2) == 4 && w > 0 && h > 0) {
    img.bytes = rgba_tiff(a, s);
    return img;
  }
  img.bytes = pnm_header("P6", w, h, s.maxval);
  auto r = a.unchecked<3>();
  for (py::ssize_t y = 0; y < h; y++)
    for (py::ssize_t x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) put_sample(img.bytes, sample16(r(y, x, c), s), s.maxval);
  return img;
}

image_bytes read_path(const std::string &path) {
  image_bytes img;
  img.name = path;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) raise("lumaric: " + path + ": " + std::strerror(errno));
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) img.bytes.append(buf, n);
  bool failed = std::ferror(f);
  int e = errno;
  std::fclose(f);
  if (failed) raise("lumaric: " + path + ": " + std::strerror(e));
  return img;
}

image_bytes to_image(const py::handle &image, long long max_pixels) {
  if (py::isinstance<py::bytes>(image) || py::isinstance<py::bytearray>(image) ||
      py::isinstance<py::memoryview>(image)) {
    image_bytes img;
    img.bytes = py::module_::import("builtins").attr("bytes")(image).cast<std::string>();
    return img;
  }
  if (py::isinstance<py::str>(image) || py::hasattr(image, "__fspath__"))
    return read_path(py::str(py::module_::import("os").attr("fspath")(image)));
  if (py::isinstance<py::array>(image))
    return array_image(py::reinterpret_borrow<py::array>(image), max_pixels);
  throw py::type_error("lumaric: image must be file bytes, a path or a numpy array");
}

// ---- trace ---------------------------------------------------------------------

struct segment {
  std::string tag; // "curve" or "corner"
  std::vector<std::pair<double, double>> points;
};

struct path {
  std::string sign; // "+" outer boundary, "-" hole
  int area;
  std::vector<segment> segments;
  std::vector<path> children;
  bool open = false;       // an open stroke
  double stroke_width = 0; // a stroke's width; 0: a filled outline
};

path convert_path(const lumaric_path_t *p) {
  path r;
  r.sign = p->sign == '+' ? "+" : "-";
  r.area = p->area;
  r.open = p->open != 0;
  r.stroke_width = p->stroke_width;
  for (int i = 0; i < p->curve.n; i++) {
    segment s;
    s.tag = p->curve.tag[i] == TAG_CURVE ? "curve" : "corner";
    for (int k = 0; k < 3; k++) s.points.emplace_back(p->curve.c[i][k].x, p->curve.c[i][k].y);
    r.segments.push_back(std::move(s));
  }
  for (const lumaric_path_t *q = p->childlist; q; q = q->sibling)
    r.children.push_back(convert_path(q));
  return r;
}

// The image with its name in messages: its path, else name when given.
image_bytes named_image(const py::handle &image, long long max_pixels,
                        const std::optional<std::string> &name) {
  bool is_path = py::isinstance<py::str>(image) || py::hasattr(image, "__fspath__");
  image_bytes img = to_image(image, max_pixels);
  if (name && !is_path) img.name = *name;
  return img;
}

std::vector<path> trace(const py::object &image, const std::optional<std::string> &name,
                        const py::kwargs &kw) {
  options_ptr opt = make_options(kw, nullptr);
  image_bytes img = named_image(image, lumaric_options_max_pixels(opt.get()), name);
  zedadivudo::state_ptr st;
  {
    py::gil_scoped_release nogil;
    st.reset(
        lumaric_options_trace(opt.get(), img.bytes.data(), img.bytes.size(), img.name.c_str()));
  }
  if (!st) raise(lumaric_options_error(opt.get()));
  std::vector<path> top;
  for (const lumaric_path_t *p = st->plist; p; p = p->sibling) top.push_back(convert_path(p));
  for (const lumaric_path_t *p = st->strokes; p; p = p->next) top.push_back(convert_path(p));
  return top;
}

// ---- convert -------------------------------------------------------------------

py::bytes convert(const py::object &image, const std::string &backend,
                  const std::optional<std::string> &name, const py::kwargs &kw) {
  options_ptr opt = make_options(kw, backend.c_str());
  long long max_pixels = lumaric_options_max_pixels(opt.get());
  std::vector<image_bytes> images;
  if (py::isinstance<py::list>(image) || py::isinstance<py::tuple>(image)) {
    for (const py::handle &item : image) images.push_back(named_image(item, max_pixels, name));
  } else {
    images.push_back(named_image(image, max_pixels, name));
  }
  output_ptr out(lumaric_output_new(opt.get(), nullptr, nullptr));
  if (!out && *lumaric_options_error(opt.get())) raise(lumaric_options_error(opt.get()));
  if (!out) raise(std::string("lumaric: ") + std::strerror(errno));
  int failed = 0;
  {
    py::gil_scoped_release nogil;
    for (const image_bytes &img : images) {
      failed =
          lumaric_output_add_image(out.get(), img.bytes.data(), img.bytes.size(), img.name.c_str());
      if (failed) break;
    }
    if (!failed) failed = lumaric_output_finish(out.get());
  }
  if (failed) raise(lumaric_output_error(out.get()));
  size_t len;
  const char *data = lumaric_output_data(out.get(), &len);
  return py::bytes(data, len);
}

} // namespace

PYBIND11_MODULE(_lumaric, m) {
  m.doc() = "Traces bitmaps into vector outlines and writes them in lumaric's output formats.";
  error_type = py::reinterpret_steal<py::object>(
      PyErr_NewException("lumaric.Error", PyExc_ValueError, nullptr));
  m.attr("Error") = error_type;
  // the library's version text is "zedadivudo 1.16"
  std::string version = lumaric_version();
  m.attr("__version__") = version.substr(version.rfind(' ') + 1);

  py::class_<segment>(m, "Segment", "One segment of a closed curve")
      .def_readonly("tag", &segment::tag, "\"curve\" (a Bezier segment) or \"corner\"")
      .def_readonly("points", &segment::points,
                    "three (x, y) points: the control points and the end point of a curve, or "
                    "the corner and the end point (after an unused first point) of a corner")
      .def("__repr__", [](const segment &s) { return "<Segment " + s.tag + ">"; });

  py::class_<path>(m, "Path", "One traced boundary with the paths inside it")
      .def_readonly("sign", &path::sign, "\"+\" for an outer boundary, \"-\" for a hole")
      .def_readonly("area", &path::area, "the area enclosed, in pixels")
      .def_readonly("segments", &path::segments,
                    "the closed curve; segment 0 starts at the end "
                    "of the last one")
      .def_readonly("children", &path::children, "the holes of a shape, the shapes in a hole")
      .def_readonly("open", &path::open,
                    "True for an open stroke of a centreline trace: it starts at the corner "
                    "point of segment 0 and ends at the end of the last segment")
      .def_readonly("stroke_width", &path::stroke_width,
                    "a stroke's width in pixels (centerline=True); 0 for a filled outline")
      .def("__repr__", [](const path &p) {
        return "<Path " + p.sign + " area " + std::to_string(p.area) + ", " +
               std::to_string(p.segments.size()) + " segments, " +
               std::to_string(p.children.size()) + " children>";
      });

  m.def("suffix", [](const std::string &name) {
    return std::string(lumaric_options_suffix(make_options(py::kwargs(), name.c_str()).get()));
  });
  // the package's __init__.py gives these their documentation
  m.def("trace", &trace, py::arg("image"), py::arg("name") = py::none());
  m.def("convert", &convert, py::arg("image"), py::arg("backend") = "eps",
        py::arg("name") = py::none());
}
