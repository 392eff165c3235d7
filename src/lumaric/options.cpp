// Purpose: the tracer's command line: defaults of the options record, the
// option table, value parsers, name lookups with their lists, the usage,
// version and licence texts.
#include "lumaric/options.h"

#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "common/name_lookup.h"
#include "common/parallel.h"
#include "license_text.h"
#include "raster/read_limits.h"

namespace lumaric_internal {
const pageformat_t pageformat[] = {
    {"a4", 595, 842},        {"a3", 842, 1191},    {"a5", 421, 595},       {"b5", 516, 729},
    {"letter", 612, 792},    {"legal", 612, 1008}, {"tabloid", 792, 1224}, {"statement", 396, 612},
    {"executive", 540, 720}, {"folio", 612, 936},  {"quarto", 610, 780},   {"10x14", 720, 1008},
    {nullptr, 0, 0},
};
} // namespace lumaric_internal

namespace lumaric_internal {
const turnpolicy_t turnpolicy[] = {
    {"black", TURN_BLACK},       {"white", TURN_WHITE},
    {"left", TURN_LEFT},         {"right", TURN_RIGHT},
    {"minority", TURN_MINORITY}, {"majority", TURN_MAJORITY},
    {"random", TURN_RANDOM},     {nullptr, 0},
};
} // namespace lumaric_internal

namespace {

// Long options without a short letter.
enum {
  OPT_TIGHT = 300,
  OPT_FILLCOLOR,
  OPT_OPAQUE,
  OPT_GROUP,
  OPT_FLAT,
  OPT_PROGRESS,
  OPT_TTY,
  OPT_BACKGROUND,
  OPT_MAX_PIXELS,
  OPT_COLORS,
  OPT_PALETTE,
  OPT_CUTOUT,
  OPT_REGION_COLORS,
  OPT_CENTERLINE,
  OPT_STROKE_WIDTH,
  OPT_MAX_STROKE_WIDTH,
};

const char shortopts[] = "hvVlW:H:r:x:S:M:L:R:T:B:A:P:t:u:c23epsgb:d:C:z:G:nqa:O:o:k:ij:";

const struct option longopts[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {"show-defaults", no_argument, nullptr, 'V'},
    {"license", no_argument, nullptr, 'l'},
    {"width", required_argument, nullptr, 'W'},
    {"height", required_argument, nullptr, 'H'},
    {"resolution", required_argument, nullptr, 'r'},
    {"scale", required_argument, nullptr, 'x'},
    {"stretch", required_argument, nullptr, 'S'},
    {"margin", required_argument, nullptr, 'M'},
    {"leftmargin", required_argument, nullptr, 'L'},
    {"rightmargin", required_argument, nullptr, 'R'},
    {"topmargin", required_argument, nullptr, 'T'},
    {"bottommargin", required_argument, nullptr, 'B'},
    {"tight", no_argument, nullptr, OPT_TIGHT},
    {"rotate", required_argument, nullptr, 'A'},
    {"pagesize", required_argument, nullptr, 'P'},
    {"turdsize", required_argument, nullptr, 't'},
    {"unit", required_argument, nullptr, 'u'},
    {"cleartext", no_argument, nullptr, 'c'},
    {"level2", no_argument, nullptr, '2'},
    {"level3", no_argument, nullptr, '3'},
    {"eps", no_argument, nullptr, 'e'},
    {"postscript", no_argument, nullptr, 'p'},
    {"svg", no_argument, nullptr, 's'},
    {"pgm", no_argument, nullptr, 'g'},
    {"backend", required_argument, nullptr, 'b'},
    {"debug", required_argument, nullptr, 'd'},
    {"color", required_argument, nullptr, 'C'},
    {"fillcolor", required_argument, nullptr, OPT_FILLCOLOR},
    {"turnpolicy", required_argument, nullptr, 'z'},
    {"gamma", required_argument, nullptr, 'G'},
    {"longcurve", no_argument, nullptr, 'n'},
    {"longcoding", no_argument, nullptr, 'q'},
    {"alphamax", required_argument, nullptr, 'a'},
    {"opttolerance", required_argument, nullptr, 'O'},
    {"output", required_argument, nullptr, 'o'},
    {"blacklevel", required_argument, nullptr, 'k'},
    {"invert", no_argument, nullptr, 'i'},
    {"background", required_argument, nullptr, OPT_BACKGROUND},
    {"opaque", no_argument, nullptr, OPT_OPAQUE},
    {"group", no_argument, nullptr, OPT_GROUP},
    {"flat", no_argument, nullptr, OPT_FLAT},
    {"progress", no_argument, nullptr, OPT_PROGRESS},
    {"tty", required_argument, nullptr, OPT_TTY},
    {"threads", required_argument, nullptr, 'j'},
    {"max-pixels", required_argument, nullptr, OPT_MAX_PIXELS},
    {"colors", required_argument, nullptr, OPT_COLORS},
    {"palette", required_argument, nullptr, OPT_PALETTE},
    {"cutout", no_argument, nullptr, OPT_CUTOUT},
    {"region-colors", no_argument, nullptr, OPT_REGION_COLORS},
    {"centerline", no_argument, nullptr, OPT_CENTERLINE},
    {"stroke-width", required_argument, nullptr, OPT_STROKE_WIDTH},
    {"max-stroke-width", required_argument, nullptr, OPT_MAX_STROKE_WIDTH},
    {nullptr, 0, nullptr, 0},
};

const char *const usage_head[] = {
    LUMARIC_NAME_VERSION ". Transforms bitmaps into vector graphics.\n",
    "Usage: lumaric [options] [filename...]\n",
    "General options:\n",
    " -h, --help                 - print this help message and exit\n",
    " -v, --version              - print version info and exit\n",
    " -l, --license              - print license info and exit\n",
    "File selection:\n",
    " <filename>                 - an input file\n",
    " -o, --output <filename>    - write all output to this file\n",
    " --                         - end of options; 0 or more input filenames follow\n",
    "Backend selection:\n",
    " -b, --backend <name>       - select backend by name\n",
};

// After the backends' usage lines.
const char *const usage_tail[] = {
    "Algorithm options:\n",
    " -z, --turnpolicy <policy>  - how to resolve ambiguities in path decomposition\n",
    " -t, --turdsize <n>         - suppress speckles of up to this size (default 2)\n",
    " -a, --alphamax <n>         - corner threshold parameter (default 1)\n",
    " -n, --longcurve            - turn off curve optimization\n",
    " -O, --opttolerance <n>     - curve optimization tolerance (default 0.2)\n",
    " -u, --unit <n>             - quantize output to 1/unit pixels (default 10)\n",
    " -d, --debug <n>            - produce debugging output of type n (n=1,2,3)\n",
    " -j, --threads <n>          - trace on n threads (default 0: every core)\n",
    " --centerline               - trace lines as strokes along their middle\n",
    " --stroke-width <dim>       - one width for every stroke (default: measured)\n",
    " --max-stroke-width <n>     - wider areas (pixels) stay filled (default 3x median)\n",
    "Scaling and placement options:\n",
    " -P, --pagesize <format>    - page size (default is letter)\n",
    " -W, --width <dim>          - width of output image\n",
    " -H, --height <dim>         - height of output image\n",
    " -r, --resolution <n>[x<n>] - resolution (in dpi) (dimension-based backends)\n",
    " -x, --scale <n>[x<n>]      - scaling factor (pixel-based backends)\n",
    " -S, --stretch <n>          - yresolution/xresolution\n",
    " -A, --rotate <angle>       - rotate counterclockwise by angle\n",
    " -M, --margin <dim>         - margin\n",
    " -L, --leftmargin <dim>     - left margin\n",
    " -R, --rightmargin <dim>    - right margin\n",
    " -T, --topmargin <dim>      - top margin\n",
    " -B, --bottommargin <dim>   - bottom margin\n",
    " --tight                    - remove whitespace around the input image\n",
    "Color options, supported by some backends:\n",
    " -C, --color #rrggbb        - set foreground color (default black)\n",
    " --fillcolor #rrggbb        - set fill color (default transparent)\n",
    " --opaque                   - make white shapes opaque\n",
    " --colors <n>               - trace in layers of up to n colors (2 to 256)\n",
    " --palette #rrggbb,...      - trace in layers of these colors\n",
    " --cutout                   - colors in regions that do not overlap\n",
    " --region-colors            - fill each region with its own mean color\n",
    "SVG options:\n",
    " --group                    - group related paths together\n",
    " --flat                     - whole image as a single path\n",
    "Postscript/EPS/PDF options:\n",
    " -c, --cleartext            - do not compress the output\n",
    " -2, --level2               - use postscript level 2 compression (default)\n",
    " -3, --level3               - use postscript level 3 compression\n",
    " -q, --longcoding           - do not optimize for file size\n",
    "PGM options:\n",
    " -G, --gamma <n>            - gamma value for anti-aliasing (default 2.2)\n",
    "Frontend options:\n",
    " -k, --blacklevel <n>       - black/white cutoff in input file (default 0.5)\n",
    " -i, --invert               - invert bitmap\n",
    " --background #rrggbb       - color under transparent pixels (default white)\n",
    " --max-pixels <n>           - refuse images of more pixels (default 2500000000)\n",
    "Progress bar options:\n",
    " --progress                 - show progress bar\n",
    " --tty <mode>               - progress bar rendering: vt100 or dumb\n",
    "\n",
    "Dimensions can have optional units, e.g. 6.5in, 15cm, 100pt.\n",
    "Default is inches (or pixels for pgm, dxf, and gimppath backends).\n",
    CLI_FORMATS_TEXT,
};

void usage(FILE *f) {
  for (const char *line : usage_head) std::fputs(line, f);
  backend_usage(f);
  for (const char *line : usage_tail) std::fputs(line, f);
  std::fputs("Backends are: ", f);
  backend_list(f, 14, 78);
  std::fputs(".\n", f);
}

void license(FILE *f) { std::fputs(LUMARIC_LICENSE_TEXT, f); }

// A numeric argument must be consumed whole and finite (no inf or nan, in
// any spelling); an empty one reads as 0.
bool parse_number(const char *s, double *v) {
  char *end;
  *v = std::strtod(s, &end);
  return *end == '\0' && std::isfinite(*v);
}

// An argument whose leading number counts and whose rest is ignored; the
// number must still be finite.
double leading_number_or_invalid(const char *arg, const char *what) {
  double v = std::strtod(arg, nullptr);
  if (!std::isfinite(v)) fatal(1, "lumaric: invalid %s -- %s\n", what, arg);
  return v;
}

// A page size in points rounded to an integer; sizes beyond int are held at
// its limits, so that a huge or malformed number cannot overflow.
int round_points(double v) {
  if (!(v == v)) return 0;
  double r = std::floor(v + 0.5);
  if (r >= (double)INT_MAX) return INT_MAX;
  if (r <= (double)INT_MIN) return INT_MIN;
  return (int)r;
}

// A name that the lookup did not find (r = 1) or found more than once
// (r = 2): the message, then the list of choices, which list_choices writes
// with its ending; exit 1.
template <class F>
[[noreturn]] void lookup_failed(int r, const char *kind, const char *name, F list_choices) {
  // one message, so that the conversion library can take it whole
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  if (!f) fatal(2, "lumaric: %s\n", std::strerror(errno));
  std::fprintf(f, "lumaric: %s %s -- %s\n", r == 1 ? "unrecognized" : "ambiguous", kind, name);
  std::fprintf(f, "Use one of: ");
  list_choices(f);
  std::fclose(f);
  std::string message(text, size);
  std::free(text);
  fatal(1, "%s", message.c_str());
}

void set_backend(info_t &info, const char *name) {
  int r = backend_lookup(name, &info.backend);
  if (r == 0) return;
  lookup_failed(r, "backend", name, [](FILE *f) {
    backend_list(f, 12, 70);
    std::fprintf(f, ".\n");
  });
}

void set_turnpolicy(info_t &info, const char *name) {
  int i;
  int r = lookup_name(turnpolicy, name, true, &i);
  if (r == 0) {
    info.param->turnpolicy = turnpolicy[i].n;
    return;
  }
  lookup_failed(r, "turnpolicy", name, [](FILE *f) {
    list_names(f, turnpolicy, 12, 75, false);
    std::fprintf(f, ".\n");
  });
}

// A page format by name, or "<dim>x<dim>" (inches without a unit).  A
// leading 1 is never a prefix, so that 10x15 reads as dimensions.
void set_pagesize(info_t &info, const char *arg) {
  int i;
  int r = lookup_name(pageformat, arg, arg[0] != '1', &i);
  if (r == 0) {
    info.paperwidth = pageformat[i].w;
    info.paperheight = pageformat[i].h;
    return;
  }
  const char *end;
  dim_t dw, dh;
  parse_dimensions(arg, &end, &dw, &dh);
  if (end != arg && *end == '\0' && std::isfinite(dw.x) && std::isfinite(dh.x)) {
    info.paperwidth = round_points(dw.x * (dw.d != 0 ? dw.d : 72));
    info.paperheight = round_points(dh.x * (dh.d != 0 ? dh.d : 72));
    return;
  }
  lookup_failed(r, "page format", arg, [](FILE *f) {
    list_names(f, pageformat, 12, 75, true);
    std::fprintf(f, "or specify <dim>x<dim>.\n");
  });
}

// A whole dimension argument, as for -W, -H and the margins.
dim_t dimension_or_invalid(const char *arg) {
  const char *end;
  dim_t d = parse_dimension(arg, &end);
  if (*end != '\0' || !std::isfinite(d.x)) fatal(1, "lumaric: invalid dimension -- %s\n", arg);
  return d;
}

// -r and -x: a pair without units, or one number without a unit for both.
// Resolutions must not be zero; scaling factors may (an empty one reads as 0).
// Neither may be infinite or not a number.
bool parse_pair(const char *arg, bool nonzero, double *a, double *b) {
  auto usable = [nonzero](const dim_t &d) {
    return d.d == 0 && std::isfinite(d.x) && (!nonzero || d.x != 0);
  };
  const char *end;
  dim_t d1, d2;
  parse_dimensions(arg, &end, &d1, &d2);
  if (end != arg && *end == '\0' && usable(d1) && usable(d2)) {
    *a = d1.x;
    *b = d2.x;
    return true;
  }
  d1 = parse_dimension(arg, &end);
  if (*end == '\0' && usable(d1)) {
    *a = *b = d1.x;
    return true;
  }
  return false;
}

// --colors: a whole number from 2 to 256.
void set_colors(info_t &info, const char *arg) {
  char *end;
  errno = 0;
  long n = std::strtol(arg, &end, 10);
  if (end == arg || *end != '\0' || errno || n < 2 || n > 256)
    fatal(1, "lumaric: invalid number of colors -- %s (2 to 256)\n", arg);
  info.colors = (int)n;
}

// --palette: 1 to 256 colours #rrggbb separated by commas.
void set_palette(info_t &info, const char *arg) {
  int n = 0;
  for (const char *p = arg;; p += 8) {
    char buf[8];
    size_t len = std::strcspn(p, ",");
    if (len != 7 || n == 256) fatal(1, "lumaric: invalid palette -- %s\n", arg);
    std::memcpy(buf, p, 7);
    buf[7] = '\0';
    int c = parse_color(buf);
    if (c < 0) fatal(1, "lumaric: invalid palette -- %s\n", arg);
    info.palette[n++] = (uint32_t)c;
    if (p[7] == '\0') break;
  }
  info.npalette = n;
}

// The last -o wins; its predecessor's copy is released.
void set_outfile(info_t &info, const char *arg) {
  std::free(info.outfile);
  info.outfile = strdup(arg);
  if (!info.outfile) fatal(2, "lumaric: %s\n", std::strerror(errno));
}

} // namespace

dim_t parse_dimension(const char *s, const char **endp) {
  static const struct {
    const char *name;
    double size;
  } units[] = {{"in", 72}, {"cm", 72 / 2.54}, {"mm", 72 / 25.4}, {"pt", 1}};
  char *end;
  dim_t res = {0, 0};
  double x = std::strtod(s, &end);
  if (end == s) {
    *endp = s;
    return res;
  }
  res.x = x;
  for (const auto &u : units) {
    if (strncasecmp(end, u.name, 2) == 0) {
      res.d = u.size;
      end += 2;
      break;
    }
  }
  *endp = end;
  return res;
}

void parse_dimensions(const char *s, const char **endp, dim_t *dxp, dim_t *dyp) {
  const char *p, *q;
  dim_t dx = parse_dimension(s, &p);
  dim_t dy = {0, 0};
  bool ok = p != s && *p == 'x';
  if (ok) {
    dy = parse_dimension(p + 1, &q);
    ok = q != p + 1;
  }
  if (!ok) {
    *dxp = *dyp = dim_t{0, 0};
    *endp = s;
    return;
  }
  // one unit given applies to both
  if (dx.d != 0 && dy.d == 0) dy.d = dx.d;
  if (dx.d == 0 && dy.d != 0) dx.d = dy.d;
  *dxp = dx;
  *dyp = dy;
  *endp = q;
}

const cli_program_t lumaric_program = {"lumaric", true};

int option_code(const char *name, int *has_arg) {
  for (const struct option *o = longopts; o->name; o++) {
    if (std::strcmp(o->name, name) == 0) {
      *has_arg = o->has_arg == required_argument;
      return o->val;
    }
  }
  return 0;
}

void info_defaults(info_t &info) {
  backend_lookup("eps", &info.backend);
  info.param = lumaric_param_default();
  if (!info.param) fatal(2, "lumaric: %s\n", std::strerror(errno));
  info.debug = 0;
  info.width_d = dim_t{UNSET, 0};
  info.height_d = dim_t{UNSET, 0};
  info.rx = info.ry = UNSET;
  info.sx = info.sy = UNSET;
  info.stretch = 1;
  info.lmar_d = info.rmar_d = info.tmar_d = info.bmar_d = dim_t{UNSET, 0};
  info.angle = 0;
  info.paperwidth = 612;
  info.paperheight = 792;
  info.tight = 0;
  info.unit = 10;
  info.compress = 1;
  info.pslevel = 2;
  info.color = 0x000000;
  info.fillcolor = 0xffffff;
  info.gamma = 2.2;
  info.longcoding = 0;
  info.outfile = nullptr;
  info.infiles = nullptr;
  info.infilecount = 0;
  info.some_infiles = 0;
  info.blacklevel = 0.5;
  info.invert = 0;
  info.background = 0xffffff;
  info.max_pixels = DEFAULT_MAX_PIXELS;
  info.opaque = 0;
  info.grouping = 1;
  info.progress = 0;
  info.progress_bar = &progress_bar_vt100;
  info.colors = 0;
  info.npalette = 0;
  info.cutout = 0;
  info.region_colors = 0;
  info.centerline = 0;
  info.stroke_width = dim_t{0, 0};
  info.max_stroke_width = 0;
}

void option_apply(info_t &info, int c, const char *optarg) {
  switch (c) {
  case 'h':
    usage(stdout);
    cli_exit_after_text();
  case 'v':
  case 'V':
    cli_print_version(stdout, lumaric_version());
    cli_exit_after_text();
  case 'l':
    license(stdout);
    cli_exit_after_text();
  case 'W':
    info.width_d = dimension_or_invalid(optarg);
    break;
  case 'H':
    info.height_d = dimension_or_invalid(optarg);
    break;
  case 'r':
    if (!parse_pair(optarg, true, &info.rx, &info.ry))
      fatal(1, "lumaric: invalid resolution -- %s\n", optarg);
    break;
  case 'x':
    if (!parse_pair(optarg, false, &info.sx, &info.sy))
      fatal(1, "lumaric: invalid scaling factor -- %s\n", optarg);
    break;
  case 'S':
    info.stretch = leading_number_or_invalid(optarg, "stretch");
    break;
  case 'M':
    info.lmar_d = info.rmar_d = info.tmar_d = info.bmar_d = dimension_or_invalid(optarg);
    break;
  case 'L':
    info.lmar_d = dimension_or_invalid(optarg);
    break;
  case 'R':
    info.rmar_d = dimension_or_invalid(optarg);
    break;
  case 'T':
    info.tmar_d = dimension_or_invalid(optarg);
    break;
  case 'B':
    info.bmar_d = dimension_or_invalid(optarg);
    break;
  case OPT_TIGHT:
    info.tight = 1;
    break;
  case 'A': {
    double a;
    if (!parse_number(optarg, &a)) fatal(1, "lumaric: invalid angle -- %s\n", optarg);
    // bring the angle into (-180, 180]
    if (a <= -180 || a > 180) a = a - 360 * std::ceil(a / 360 - 0.5);
    info.angle = a;
    break;
  }
  case 'P':
    set_pagesize(info, optarg);
    break;
  case 't':
    info.param->turdsize = (int)std::strtol(optarg, nullptr, 10);
    break;
  case 'u':
    // a unit of 0 or less leaves no output quantum
    if (!parse_number(optarg, &info.unit) || !(info.unit > 0))
      fatal(1, "lumaric: invalid unit -- %s\n", optarg);
    break;
  case 'c':
    info.pslevel = 2;
    info.compress = 0;
    break;
  case '2':
    info.pslevel = 2;
    info.compress = 1;
    break;
  case '3':
    info.pslevel = 3;
    info.compress = 1;
    break;
  case 'e':
    set_backend(info, "eps");
    break;
  case 'p':
    set_backend(info, "postscript");
    break;
  case 's':
    set_backend(info, "svg");
    break;
  case 'g':
    set_backend(info, "pgm");
    break;
  case 'b':
    set_backend(info, optarg);
    break;
  case 'd':
    info.debug = (int)std::strtol(optarg, nullptr, 10);
    break;
  case 'C':
    info.color = parse_color(optarg);
    if (info.color == -1) fatal(1, "lumaric: invalid color -- %s\n", optarg);
    break;
  case OPT_FILLCOLOR:
    info.fillcolor = parse_color(optarg);
    if (info.fillcolor == -1) fatal(1, "lumaric: invalid color -- %s\n", optarg);
    info.opaque = 1;
    break;
  case 'z':
    set_turnpolicy(info, optarg);
    break;
  case 'G':
    info.gamma = leading_number_or_invalid(optarg, "gamma");
    break;
  case 'n':
    info.param->opticurve = 0;
    break;
  case 'q':
    info.longcoding = 1;
    break;
  case 'a':
    if (!parse_number(optarg, &info.param->alphamax))
      fatal(1, "lumaric: invalid alphamax -- %s\n", optarg);
    break;
  case 'O':
    if (!parse_number(optarg, &info.param->opttolerance))
      fatal(1, "lumaric: invalid opttolerance -- %s\n", optarg);
    break;
  case 'o':
    set_outfile(info, optarg);
    break;
  case 'k':
    if (!parse_number(optarg, &info.blacklevel))
      fatal(1, "lumaric: invalid blacklevel -- %s\n", optarg);
    break;
  case 'i':
    info.invert = 1;
    break;
  case OPT_BACKGROUND:
    info.background = parse_color(optarg);
    if (info.background == -1) fatal(1, "lumaric: invalid color -- %s\n", optarg);
    break;
  case 'j':
    if (!parse_thread_count(optarg, &info.param->threads))
      fatal(1, "lumaric: invalid thread count -- %s\n", optarg);
    break;
  case OPT_OPAQUE:
    info.opaque = 1;
    break;
  case OPT_GROUP:
    info.grouping = 2;
    break;
  case OPT_FLAT:
    info.grouping = 0;
    break;
  case OPT_PROGRESS:
    info.progress = 1;
    break;
  case OPT_TTY:
    if (std::strcmp(optarg, "dumb") == 0)
      info.progress_bar = &progress_bar_simplified;
    else if (std::strcmp(optarg, "vt100") == 0)
      info.progress_bar = &progress_bar_vt100;
    else {
      fatal(1, "lumaric: invalid tty mode -- %s. Try --help for more info\n", optarg);
    }
    break;
  case OPT_MAX_PIXELS:
    info.max_pixels = cli_max_pixels(optarg);
    break;
  case OPT_COLORS:
    set_colors(info, optarg);
    break;
  case OPT_PALETTE:
    set_palette(info, optarg);
    break;
  case OPT_CUTOUT:
    info.cutout = 1;
    break;
  case OPT_REGION_COLORS:
    info.region_colors = 1;
    break;
  case OPT_CENTERLINE:
    info.centerline = 1;
    break;
  case OPT_STROKE_WIDTH: {
    const char *end;
    info.stroke_width = parse_dimension(optarg, &end);
    if (*end || !(info.stroke_width.x > 0) || !std::isfinite(info.stroke_width.x))
      fatal(1, "lumaric: invalid stroke width -- %s\n", optarg);
    break;
  }
  case OPT_MAX_STROKE_WIDTH:
    if (!parse_number(optarg, &info.max_stroke_width) || !(info.max_stroke_width > 0))
      fatal(1, "lumaric: invalid maximal stroke width -- %s\n", optarg);
    break;
  default: // the parser has printed its diagnostic
    fatal(1, "Try --help for more info\n");
  }
}

void options_finish(info_t &info) {
  if (!info.backend->opticurve) info.param->opticurve = 0;
  if (info.centerline && info_colour(&info))
    fatal(1, "lumaric: --centerline traces one colour; it cannot be used with --colors or "
             "--palette\n");
  if (!info_colour(&info)) return;
  if (std::strcmp(info.backend->name, "gimppath") == 0)
    fatal(1, "lumaric: the gimppath backend holds one path without colour; it cannot be used "
             "with --colors or --palette\n");
  info.opaque = 0;
}

int dopts(info_t &o, int argc, char **argv) {
  int c;
  optind = 0; // full reinitialisation, so that a second parse starts afresh
  while ((c = getopt_long(argc, argv, shortopts, longopts, nullptr)) != -1)
    option_apply(o, c, optarg);
  return optind;
}
