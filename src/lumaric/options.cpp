// Purpose: the tracer's command line: defaults of the options record, the
// option table, value parsers, name lookups with their lists, the usage,
// version and licence texts.
#include "lumaric/options.h"

#include <getopt.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "backends/valid_polygons.h"
#include "cli/cli.h"
#include "common/name_lookup.h"
#include "common/parallel.h"
#include "license_text.h"
#include "raster/read_limits.h"

namespace lumaric_internal {
// Width and height are in points: a4 is 210 by 297 mm, and 210 / 25.4 * 72 = 595.3 is held as 595.
// The row with the null name ends the table. set_pagesize copies w and h as they stand, so a new
// row must be in points as well.
const pageformat_t pageformat[] = {
    {"a4", 595, 842},        {"a3", 842, 1191},    {"a5", 421, 595},       {"b5", 516, 729},
    {"letter", 612, 792},    {"legal", 612, 1008}, {"tabloid", 792, 1224}, {"statement", 396, 612},
    {"executive", 540, 720}, {"folio", 612, 936},  {"quarto", 610, 780},   {"10x14", 720, 1008},
    {nullptr, 0, 0},
};
} // namespace lumaric_internal

namespace lumaric_internal {
// The second member is what set_turnpolicy stores in the tracing parameters. The names are also
// the choices listed when a lookup fails, and the row with the null name ends the table.
const turnpolicy_t turnpolicy[] = {
    {"black", TURN_BLACK},       {"white", TURN_WHITE},
    {"left", TURN_LEFT},         {"right", TURN_RIGHT},
    {"minority", TURN_MINORITY}, {"majority", TURN_MAJORITY},
    {"random", TURN_RANDOM},     {nullptr, 0},
};
} // namespace lumaric_internal

namespace {

using setter = status_t (*)(info_t &o, const char *arg);

// A default-made status_t stands for success, which is what dopts and the setters test with ok().
status_t ok() { return status_t{}; }

// A numeric argument must be consumed whole and finite (no inf or nan, in
// any spelling); an empty one reads as 0.
bool parse_number(const char *s, double *v) {
  // strtod leaves end at the start when it finds no number. For an empty string that is also the
  // terminator, which is why an empty argument passes as 0 while "abc" fails.
  char *end;
  *v = std::strtod(s, &end);
  // *v has been written by now even when the answer is false, so a caller that passes a field of
  // the record directly must report the failure and not go on with the value.
  return *end == '\0' && std::isfinite(*v);
}

// A whole finite number into *v, or the message "invalid what".
status_t number(const char *arg, double *v, const char *what) {
  if (parse_number(arg, v)) return ok();
  return status_fail(STATUS_USAGE, "lumaric: invalid %s -- %s\n", what, arg);
}

// An argument whose leading number counts and whose rest is ignored; the
// number must still be finite.
status_t leading_number(const char *arg, double *v, const char *what) {
  *v = std::strtod(arg, nullptr);
  // Text without a number reads as 0 here and is accepted, and "1.5abc" counts as 1.5; an
  // overflowing number such as 1e999 becomes infinite and is refused.
  if (std::isfinite(*v)) return ok();
  return status_fail(STATUS_USAGE, "lumaric: invalid %s -- %s\n", what, arg);
}

// A whole dimension argument, as for -W, -H and the margins.
status_t dimension(const char *arg, dim_t *d) {
  const char *end;
  // The result is parsed into a local first, so *d keeps its old value when the argument is
  // refused. An empty argument gives 0 without a unit and is accepted.
  dim_t v = parse_dimension(arg, &end);
  // The end test refuses leftovers after the unit, as in "5inch", where parsing stops before "ch".
  // The finite test is needed because strtod also reads "inf" and "nan".
  if (*end != '\0' || !std::isfinite(v.x))
    return status_fail(STATUS_USAGE, "lumaric: invalid dimension -- %s\n", arg);
  *d = v;
  return ok();
}

// "#rrggbb" into *c, or the message "invalid color".
status_t colour(const char *arg, int *c) {
  int v = parse_color(arg);
  // -1 is the failure mark and cannot be mistaken for a colour, since 0xRRGGBB values are never
  // negative. *c is written after this test, so a bad colour leaves the field alone.
  if (v == -1) return status_fail(STATUS_USAGE, "lumaric: invalid color -- %s\n", arg);
  *c = v;
  return ok();
}

// What write prints on a stream, as a string.
template <class F> std::string text_of(F write) {
  // open_memstream allocates this buffer with malloc and may move it while it grows, so ownership
  // passes to this function and it is released with free once copied.
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  if (!f) throw std::bad_alloc();
  write(f);
  // The stream must be closed before text and size are read: they are brought up to date by a
  // flush or a close, not by each write.
  std::fclose(f);
  // The length is given explicitly, so the copy does not depend on searching for a terminator.
  std::string s(text, size);
  std::free(text);
  return s;
}

// A page size in points rounded to an integer; sizes beyond int are held at
// its limits, so that a huge or malformed number cannot overflow.
int round_points(double v) {
  // NaN is the one value that differs from itself. It becomes 0 here because the limit tests below
  // would both be false for it and the cast would be undefined.
  if (!(v == v)) return 0;
  // Halves round upwards: 595.44 gives 595 and 595.5 gives 596. The limits are compared while the
  // value is still a double, because converting one outside int's range is undefined.
  double r = std::floor(v + 0.5);
  if (r >= (double)INT_MAX) return INT_MAX;
  if (r <= (double)INT_MIN) return INT_MIN;
  return (int)r;
}

// A name that the lookup did not find (r = 1) or found more than once
// (r = 2): the message, then the list of choices, which list_choices writes
// with its ending.
template <class F>
status_t lookup_failed(int r, const char *kind, const char *name, F list_choices) {
  // The finished text goes through "%s", so a percent sign in the user's name is printed as it is
  // and not taken for a format. The temporary string lives until status_fail has returned.
  return status_fail(STATUS_USAGE, "%s", text_of([&](FILE *f) {
                                           std::fprintf(f, "lumaric: %s %s -- %s\n",
                                                        r == 1 ? "unrecognized" : "ambiguous", kind,
                                                        name);
                                           std::fprintf(f, "Use one of: ");
                                           // The callback writes straight after "Use one of: " and
                                           // must supply the final full stop and newline itself.
                                           list_choices(f);
                                         }).c_str());
}

status_t set_backend(info_t &o, const char *name) {
  // The lookup gets the record's own backend field to fill, so success needs no further step. The
  // -e, -p, -s and -g rows come through here with a fixed name.
  int r = backend_lookup(name, &o.backend);
  if (r == 0) return ok();
  return lookup_failed(r, "backend", name, [](FILE *f) {
    backend_list(f, 12, 70);
    std::fprintf(f, ".\n");
  });
}

status_t set_turnpolicy(info_t &o, const char *name) {
  int i;
  // i is meaningful when r is 0; on a failed lookup it is not read.
  int r = lookup_name(turnpolicy, name, true, &i);
  if (r == 0) {
    // o.param must already exist, so info_defaults has to run before this setter or the others
    // that write tracing parameters.
    o.param->turnpolicy = turnpolicy[i].n;
    return ok();
  }
  return lookup_failed(r, "turnpolicy", name, [](FILE *f) {
    list_names(f, turnpolicy, 12, 75, false);
    std::fprintf(f, ".\n");
  });
}

// A page format by name, or "<dim>x<dim>" (inches without a unit).  A
// leading 1 is never a prefix, so that 10x15 reads as dimensions.
status_t set_pagesize(info_t &o, const char *arg) {
  int i;
  // Names are tried before dimensions, so "10x14" is found in the table. Other pairs of numbers
  // fail the lookup and are read as dimensions below; r is kept for the message should that fail
  // too.
  int r = lookup_name(pageformat, arg, arg[0] != '1', &i);
  if (r == 0) {
    o.paperwidth = pageformat[i].w;
    o.paperheight = pageformat[i].h;
    return ok();
  }
  const char *end;
  dim_t dw, dh;
  parse_dimensions(arg, &end, &dw, &dh);
  // end equal to arg is how parse_dimensions reports that there was no pair. Both tests are
  // needed, since an empty argument would pass the terminator test alone.
  if (end != arg && *end == '\0' && std::isfinite(dw.x) && std::isfinite(dh.x)) {
    // A number without a unit counts as inches, hence 72 points. "10x15" becomes 720 by 1080, and
    // "21cmx29.7cm" becomes 595 by 842 after rounding 595.28 and 841.89.
    o.paperwidth = round_points(dw.x * (dw.d != 0 ? dw.d : 72));
    o.paperheight = round_points(dh.x * (dh.d != 0 ? dh.d : 72));
    return ok();
  }
  return lookup_failed(r, "page format", arg, [](FILE *f) {
    list_names(f, pageformat, 12, 75, true);
    std::fprintf(f, "or specify <dim>x<dim>.\n");
  });
}

// -r and -x: a pair without units, or one number without a unit for both.
// Resolutions must not be zero; scaling factors may (an empty one reads as 0).
// Neither may be infinite or not a number.
bool parse_pair(const char *arg, bool nonzero, double *a, double *b) {
  // A size with a unit has d other than 0 and is refused, because resolutions and scaling factors
  // are plain numbers.
  auto usable = [nonzero](const dim_t &d) {
    return d.d == 0 && std::isfinite(d.x) && (!nonzero || d.x != 0);
  };
  const char *end;
  dim_t d1, d2;
  // The pair is tried first. "300x600" sets 300 and 600; "300" has no x, fails here and is read
  // again below as a single number for both.
  parse_dimensions(arg, &end, &d1, &d2);
  if (end != arg && *end == '\0' && usable(d1) && usable(d2)) {
    *a = d1.x;
    *b = d2.x;
    return true;
  }
  d1 = parse_dimension(arg, &end);
  // An empty argument arrives here as 0 with end at the terminator, so it is a valid scaling
  // factor but not a valid resolution.
  if (*end == '\0' && usable(d1)) {
    *a = *b = d1.x;
    return true;
  }
  // Neither *a nor *b has been touched on this path, so the previous pair stays in the record.
  return false;
}

// --colors: a whole number from 2 to 256.
status_t set_colors(info_t &o, const char *arg) {
  char *end;
  // strtol reports overflow through errno alone and does not clear it on success, so a value left
  // by an earlier call would otherwise be taken for a failure.
  errno = 0;
  long n = std::strtol(arg, &end, 10);
  // end == arg catches an empty argument or one without digits, and *end catches trailing text as
  // in "16x". The range also makes the cast to int below lossless.
  if (end == arg || *end != '\0' || errno || n < 2 || n > 256)
    return status_fail(STATUS_USAGE, "lumaric: invalid number of colors -- %s (2 to 256)\n", arg);
  o.colors = (int)n;
  return ok();
}

// --palette: 1 to 256 colours #rrggbb separated by commas.
status_t set_palette(info_t &o, const char *arg) {
  int n = 0;
  // Each entry is seven characters and one separator, so the next starts 8 further on. For
  // "#ff0000,#00ff00" the passes start at offsets 0 and 8, and n ends as 2.
  for (const char *p = arg;; p += 8) {
    char buf[8];
    size_t len = std::strcspn(p, ",");
    int c = -1;
    // The length test ensures that seven characters are there to copy and that p[7] is the comma
    // or the terminator. The count test keeps a 257th colour from being written past the end of
    // palette.
    if (len == 7 && n < 256) {
      std::memcpy(buf, p, 7);
      buf[7] = '\0';
      c = parse_color(buf);
    }
    // A wrong length, a 257th entry and an unreadable colour all leave c at a negative value and
    // end here. A trailing comma does too, since it leaves an empty last entry of length 0.
    if (c < 0) return status_fail(STATUS_USAGE, "lumaric: invalid palette -- %s\n", arg);
    o.palette[n++] = (uint32_t)c;
    // Leaving at the terminator is what keeps the step of 8 from moving past the end of the
    // argument.
    if (p[7] == '\0') break;
  }
  // The count is set once the whole list has been read, so a refused list does not change it,
  // though entries of palette may already be overwritten. Repeated colours are kept.
  o.npalette = n;
  return ok();
}

// The last -o wins; its predecessor's copy is released.
status_t set_outfile(info_t &o, const char *arg) {
  std::free(o.outfile);
  // The record owns this copy. Freeing the old one first is harmless on the first -o, because
  // outfile starts as null and free accepts null.
  o.outfile = strdup(arg);
  if (!o.outfile) return status_errno("lumaric", nullptr);
  return ok();
}

// Declared ahead because the --help row of the option table calls it, while its definition needs
// that table and the layout.
std::string usage_text();

std::string version_text() { return cli_version_text(&lumaric_program, lumaric_version()); }

// A class value: a whole number from 0 to 65535 that ends at end.
bool class_value(const char *a, int *v, char end = 0) {
  char *e;
  errno = 0;
  long n = std::strtol(a, &e, 10);
  // The digit test refuses what strtol would skip or accept in front of the number, such as a
  // blank or a plus sign. *e must be the expected end, so "7" before a comma and "7" before the
  // terminator are told apart.
  if (e == a || *e != end || errno || n < 0 || n > 65535 || !std::isdigit((unsigned char)*a))
    return false;
  *v = (int)n;
  return true;
}

// --classes: every value, or the values of a list "v,v,...".
status_t set_classes(info_t &o, const char *arg) {
  o.classes = 1;
  // A later --classes replaces an earlier one instead of adding to it. Without an argument the
  // list stays empty, which selects every value.
  o.class_values.clear();
  if (!arg) return ok();
  for (const char *p = arg;;) {
    const char *comma = std::strchr(p, ',');
    int v;
    // For "3,7" the first pass expects the number to end at the comma and the second expects the
    // terminator. Empty parts, as in "3,,7" or "3,", hold no digit and are refused.
    if (!class_value(p, &v, comma ? ',' : 0))
      return status_fail(STATUS_USAGE, "lumaric: invalid class values -- %s (0 to 65535)\n", arg);
    // Values are stored in the order given, repeats included. Those read before a bad one remain
    // in the list, so the failure status must not be ignored.
    o.class_values.push_back(v);
    if (!comma) return ok();
    p = comma + 1;
  }
}

// The command line, one row per option.  getopt sees the rows in this
// order, which is also the order of the choices in its message about an
// ambiguous abbreviation; a new option goes at the end.  The usage text
// places the rows by usage_layout below.
struct option_row {
  // Names must be unique: row_of returns the first match, and both option_code and the usage text
  // find their rows through it.
  const char *name;     // long name
  // The letter doubles as the code that option_apply searches for, so two rows must not share one.
  int letter;           // short letter; 0: none
  // --classes uses a third value, optional_argument. It works there because that row has no
  // letter; dopts gives a short letter a colon for required_argument alone.
  int arg;              // no_argument or required_argument
  // A row whose name stands in usage_layout must have this and help set, because usage_text prints
  // both without a test.
  const char *synopsis; // the usage line's left column; null: not in the usage
  const char *help;     // the usage line's explanation
  // This is a plain function pointer, so a lambda in the table cannot capture anything and works
  // through the record it is given.
  setter set;           // applies the option (its argument or null)
};

// Setters of one field: a flag set to a value, a whole dimension.
#define SET_FLAG(field, value)                                                                     \
  [](info_t &o, const char *) {                                                                    \
    o.field = value;                                                                               \
    return ok();                                                                                   \
  }
// The field is pasted after "o.", so it may be a member reached through another one, as
// param->opticurve and batch.update are in the flags.
#define SET_DIMENSION(field) [](info_t &o, const char *a) { return dimension(a, &o.field); }
#define SET_BACKEND(name) [](info_t &o, const char *) { return set_backend(o, name); }
// A file or folder name, which must not be empty.
#define SET_NAME(field, what)                                                                      \
  [](info_t &o, const char *a) {                                                                   \
    if (!*a) return status_fail(STATUS_USAGE, "lumaric: invalid " what " -- %s\n", a);             \
    o.field = a;                                                                                   \
    return ok();                                                                                   \
  }

// A row without a letter is identified by its position, 256 plus its index, so codes must not be
// stored across a change of the table; option_code gives the current one for a name.
const option_row options[] = {
    {"help", 'h', no_argument, "-h, --help", "print this help message and exit",
     [](info_t &, const char *) { return status_done(usage_text()); }},
    {"version", 'v', no_argument, "-v, --version", "print version info and exit",
     [](info_t &, const char *) { return status_done(version_text()); }},
    {"show-defaults", 'V', no_argument, nullptr, nullptr,
     [](info_t &, const char *) { return status_done(version_text()); }},
    {"license", 'l', no_argument, "-l, --license", "print license info and exit",
     [](info_t &, const char *) { return status_done(LUMARIC_LICENSE_TEXT); }},
    {"width", 'W', required_argument, "-W, --width <dim>", "width of output image",
     SET_DIMENSION(width_d)},
    {"height", 'H', required_argument, "-H, --height <dim>", "height of output image",
     SET_DIMENSION(height_d)},
    {"resolution", 'r', required_argument, "-r, --resolution <n>[x<n>]",
     "resolution (in dpi) (dimension-based backends)",
     [](info_t &o, const char *a) {
       if (parse_pair(a, true, &o.rx, &o.ry)) return ok();
       return status_fail(STATUS_USAGE, "lumaric: invalid resolution -- %s\n", a);
     }},
    {"scale", 'x', required_argument, "-x, --scale <n>[x<n>]",
     "scaling factor (pixel-based backends)",
     [](info_t &o, const char *a) {
       if (parse_pair(a, false, &o.sx, &o.sy)) return ok();
       return status_fail(STATUS_USAGE, "lumaric: invalid scaling factor -- %s\n", a);
     }},
    {"stretch", 'S', required_argument, "-S, --stretch <n>", "yresolution/xresolution",
     [](info_t &o, const char *a) { return leading_number(a, &o.stretch, "stretch"); }},
    {"margin", 'M', required_argument, "-M, --margin <dim>", "margin",
     [](info_t &o, const char *a) {
       // The argument is parsed once into a local, so a bad margin changes none of the four.
       // Options apply in command-line order: -L after -M overrides the left margin, while -L
       // before -M is overwritten.
       dim_t d;
       status_t s = dimension(a, &d);
       if (s.ok()) o.lmar_d = o.rmar_d = o.tmar_d = o.bmar_d = d;
       return s;
     }},
    {"leftmargin", 'L', required_argument, "-L, --leftmargin <dim>", "left margin",
     SET_DIMENSION(lmar_d)},
    {"rightmargin", 'R', required_argument, "-R, --rightmargin <dim>", "right margin",
     SET_DIMENSION(rmar_d)},
    {"topmargin", 'T', required_argument, "-T, --topmargin <dim>", "top margin",
     SET_DIMENSION(tmar_d)},
    {"bottommargin", 'B', required_argument, "-B, --bottommargin <dim>", "bottom margin",
     SET_DIMENSION(bmar_d)},
    {"tight", 0, no_argument, "--tight", "remove whitespace around the input image",
     SET_FLAG(tight, 1)},
    {"rotate", 'A', required_argument, "-A, --rotate <angle>", "rotate counterclockwise by angle",
     [](info_t &o, const char *a) {
       // Whole turns are taken off in one step. For 270, 270 / 360 - 0.5 = 0.25 rounds up to 1 and
       // gives -90. For -180 the quotient is -1 and gives 180, so the lower bound itself is never
       // stored.
       double v;
       status_t s = number(a, &v, "angle");
       if (!s.ok()) return s;
       // bring the angle into (-180, 180]
       if (v <= -180 || v > 180) v = v - 360 * std::ceil(v / 360 - 0.5);
       o.angle = v;
       return ok();
     }},
    {"pagesize", 'P', required_argument, "-P, --pagesize <format>", "page size (default is letter)",
     set_pagesize},
    {"turdsize", 't', required_argument, "-t, --turdsize <n>",
     "suppress speckles of up to this size (default 2)",
     [](info_t &o, const char *a) {
       // Text after the number is ignored, and an argument without a number gives 0.
       o.param->turdsize = (int)std::strtol(a, nullptr, 10);
       return ok();
     }},
    {"unit", 'u', required_argument, "-u, --unit <n>",
     "quantize output to 1/unit pixels (default 10)",
     [](info_t &o, const char *a) {
       // a unit of 0 or less leaves no output quantum
       if (parse_number(a, &o.unit) && o.unit > 0) return ok();
       return status_fail(STATUS_USAGE, "lumaric: invalid unit -- %s\n", a);
     }},
    {"cleartext", 'c', no_argument, "-c, --cleartext", "do not compress the output",
     [](info_t &o, const char *) {
       // -c, -2 and -3 each set both fields, so the last one given decides completely: -3 followed
       // by -c yields level 2 without compression.
       o.pslevel = 2;
       o.compress = 0;
       return ok();
     }},
    {"level2", '2', no_argument, "-2, --level2", "use postscript level 2 compression (default)",
     [](info_t &o, const char *) {
       o.pslevel = 2;
       o.compress = 1;
       return ok();
     }},
    {"level3", '3', no_argument, "-3, --level3", "use postscript level 3 compression",
     [](info_t &o, const char *) {
       o.pslevel = 3;
       o.compress = 1;
       return ok();
     }},
    {"eps", 'e', no_argument, nullptr, nullptr, SET_BACKEND("eps")},
    {"postscript", 'p', no_argument, nullptr, nullptr, SET_BACKEND("postscript")},
    {"svg", 's', no_argument, nullptr, nullptr, SET_BACKEND("svg")},
    {"pgm", 'g', no_argument, nullptr, nullptr, SET_BACKEND("pgm")},
    {"backend", 'b', required_argument, "-b, --backend <name>", "select backend by name",
     set_backend},
    {"debug", 'd', required_argument, "-d, --debug <n>",
     "produce debugging output of type n (n=1,2,3)",
     [](info_t &o, const char *a) {
       o.debug = (int)std::strtol(a, nullptr, 10);
       return ok();
     }},
    {"color", 'C', required_argument, "-C, --color #rrggbb", "set foreground color (default black)",
     [](info_t &o, const char *a) { return colour(a, &o.color); }},
    {"fillcolor", 0, required_argument, "--fillcolor #rrggbb",
     "set fill color (default transparent)",
     [](info_t &o, const char *a) {
       // Opacity follows from a valid fill colour. For colour layers options_finish takes it back
       // again, whichever order the options came in.
       status_t s = colour(a, &o.fillcolor);
       if (s.ok()) o.opaque = 1;
       return s;
     }},
    {"turnpolicy", 'z', required_argument, "-z, --turnpolicy <policy>",
     "how to resolve ambiguities in path decomposition", set_turnpolicy},
    {"gamma", 'G', required_argument, "-G, --gamma <n>",
     "gamma value for anti-aliasing (default 2.2)",
     [](info_t &o, const char *a) { return leading_number(a, &o.gamma, "gamma"); }},
    {"longcurve", 'n', no_argument, "-n, --longcurve", "turn off curve optimization",
     SET_FLAG(param->opticurve, 0)},
    {"longcoding", 'q', no_argument, "-q, --longcoding", "do not optimize for file size",
     SET_FLAG(longcoding, 1)},
    {"alphamax", 'a', required_argument, "-a, --alphamax <n>",
     "corner threshold parameter (default 1)",
     [](info_t &o, const char *a) { return number(a, &o.param->alphamax, "alphamax"); }},
    {"opttolerance", 'O', required_argument, "-O, --opttolerance <n>",
     "curve optimization tolerance (default 0.2)",
     [](info_t &o, const char *a) { return number(a, &o.param->opttolerance, "opttolerance"); }},
    {"output", 'o', required_argument, "-o, --output <filename>", "write all output to this file",
     set_outfile},
    {"blacklevel", 'k', required_argument, "-k, --blacklevel <n>",
     "black/white cutoff in input file (default 0.5)",
     [](info_t &o, const char *a) { return number(a, &o.blacklevel, "blacklevel"); }},
    {"invert", 'i', no_argument, "-i, --invert", "invert bitmap", SET_FLAG(invert, 1)},
    {"background", 0, required_argument, "--background #rrggbb",
     "color under transparent pixels (default white)",
     [](info_t &o, const char *a) { return colour(a, &o.background); }},
    {"opaque", 0, no_argument, "--opaque", "make white shapes opaque", SET_FLAG(opaque, 1)},
    {"group", 0, no_argument, "--group", "group related paths together", SET_FLAG(grouping, 2)},
    {"flat", 0, no_argument, "--flat", "whole image as a single path", SET_FLAG(grouping, 0)},
    {"progress", 0, no_argument, "--progress", "show progress bar", SET_FLAG(progress, 1)},
    {"tty", 0, required_argument, "--tty <mode>", "progress bar rendering: vt100 or dumb",
     [](info_t &o, const char *a) {
       // The mode must be spelled in full; unlike backends and turn policies it has no lookup that
       // accepts a shortened name.
       if (std::strcmp(a, "dumb") == 0)
         o.progress_bar = &progress_bar_simplified;
       else if (std::strcmp(a, "vt100") == 0)
         o.progress_bar = &progress_bar_vt100;
       else
         return status_fail(STATUS_USAGE,
                            "lumaric: invalid tty mode -- %s. Try --help for more info\n", a);
       return ok();
     }},
    {"threads", 'j', required_argument, "-j, --threads <n>",
     "trace on n threads (default 0: every core)",
     [](info_t &o, const char *a) {
       if (parse_thread_count(a, &o.param->threads)) return ok();
       return status_fail(STATUS_USAGE, "lumaric: invalid thread count -- %s\n", a);
     }},
    {"max-pixels", 0, required_argument, "--max-pixels <n>",
     "refuse images of more pixels (default 2500000000)",
     [](info_t &o, const char *a) {
       if (cli_parse_max_pixels(a, &o.max_pixels)) return ok();
       return status_fail(STATUS_USAGE, "lumaric: invalid pixel limit -- %s\n", a);
     }},
    // Not in the usage text, whose lines stay as they are.
    {"max-memory", 0, required_argument, nullptr, nullptr,
     [](info_t &o, const char *a) {
       if (cli_parse_max_memory(a, &o.max_memory)) return ok();
       return status_fail(STATUS_USAGE, "lumaric: invalid memory limit -- %s\n", a);
     }},
    {"colors", 0, required_argument, "--colors <n>", "trace in layers of up to n colors (2 to 256)",
     set_colors},
    {"palette", 0, required_argument, "--palette #rrggbb,...", "trace in layers of these colors",
     set_palette},
    {"cutout", 0, no_argument, "--cutout", "colors in regions that do not overlap",
     SET_FLAG(cutout, 1)},
    {"region-colors", 0, no_argument, "--region-colors", "fill each region with its own mean color",
     SET_FLAG(region_colors, 1)},
    {"centerline", 0, no_argument, "--centerline", "trace lines as strokes along their middle",
     SET_FLAG(centerline, 1)},
    {"stroke-width", 0, required_argument, "--stroke-width <dim>",
     "one width for every stroke (default: measured)",
     [](info_t &o, const char *a) {
       // dimension lets through zero, negative and empty arguments, so they are refused here. Zero
       // in particular must not arrive this way, because in this field it means that the width is
       // measured.
       status_t s = dimension(a, &o.stroke_width);
       if (s.ok() && !(o.stroke_width.x > 0))
         return status_fail(STATUS_USAGE, "lumaric: invalid stroke width -- %s\n", a);
       return s;
     }},
    {"max-stroke-width", 0, required_argument, "--max-stroke-width <n>",
     "wider areas (pixels) stay filled (default 3x median)",
     [](info_t &o, const char *a) {
       // The field's 0 stands for the automatic limit, so a limit that is given has to be above 0;
       // an empty argument reads as 0 and is refused too.
       if (parse_number(a, &o.max_stroke_width) && o.max_stroke_width > 0) return ok();
       return status_fail(STATUS_USAGE, "lumaric: invalid maximal stroke width -- %s\n", a);
     }},
    {"valid-polygons", 0, no_argument, "--valid-polygons",
     "polygons valid for GIS software (OGC simple features)",
     [](info_t &o, const char *) {
       // Asked while the command line is parsed, so a build without the feature refuses the option
       // itself.
       if (!valid_polygons_available())
         return status_fail(STATUS_USAGE,
                            "lumaric: --valid-polygons is not available in this build\n");
       o.valid_polygons = 1;
       return ok();
     }},
    {"georef", 0, required_argument, "--georef <source>",
     "georeferencing: none, world (file beside the input) or a world file",
     [](info_t &o, const char *a) {
       // The two keywords are compared exactly and anything else is a file name. A world file that
       // is itself called "none" or "world" can still be given with a path, as "./world".
       if (std::strcmp(a, "none") == 0) {
         o.georef_mode = GEOREF_NONE;
       } else if (std::strcmp(a, "world") == 0) {
         o.georef_mode = GEOREF_WORLD;
       } else {
         // The file is read here, during parsing, so an unreadable one ends the run's command line
         // with the reader's own message, and the mode stays as it was.
         std::string error;
         if (!georef_read_world(a, &o.georef, &error))
           return status_fail(STATUS_USAGE, "lumaric: %s\n", error.c_str());
         o.georef_mode = GEOREF_GIVEN;
       }
       return ok();
     }},
    {"transform", 0, required_argument, "--transform <a,b,c,d,e,f>",
     "pixel corner to X = a + col b + row c, Y = d + col e + row f",
     [](info_t &o, const char *a) {
       if (!georef_parse_transform(a, &o.georef))
         return status_fail(STATUS_USAGE, "lumaric: invalid transform -- %s\n", a);
       // --georef and --transform share the mode and the transform, so the last of them decides.
       // After a later --georef none the numbers stay in georef, but the mode no longer names
       // them.
       o.georef_mode = GEOREF_GIVEN;
       return ok();
     }},
    {"list-backends", 0, no_argument, nullptr, nullptr,
     [](info_t &, const char *) {
       // The backend table ends at the row with a null name. The list goes back as a status text,
       // like the help and version texts, and is not printed here.
       return status_done(text_of([](FILE *f) {
         for (const backend_t *b = backend; b->name; b++) std::fprintf(f, "%s\n", b->name);
       }));
     }},
    {"fast-compress", 0, no_argument, "--fast-compress",
     "deflate much faster, not in the default bytes", SET_FLAG(fast_compress, 1)},
    {"keep-going", 0, no_argument, "--keep-going",
     "go on after a failed input, with a summary at the end", SET_FLAG(batch.keep_going, 1)},
    {"output-dir", 0, required_argument, "--output-dir <dir>",
     "write the outputs under dir, mirroring the inputs' paths",
     SET_NAME(batch.output_dir, "output folder")},
    {"files-from", 0, required_argument, "--files-from <file>",
     "read input names from file, one a line (-: standard input)",
     SET_NAME(batch.files_from, "list file")},
    {"null", 0, no_argument, "--null", "names in --files-from end in NUL (find's print0)",
     SET_FLAG(batch.null_names, 1)},
    {"update", 0, no_argument, "--update", "skip inputs whose output is newer than the input",
     SET_FLAG(batch.update, 1)},
    {"classes", 0, optional_argument, "--classes[=v,v,...]",
     "one region per area of equal value (of these values)", set_classes},
    {"nodata", 0, required_argument, "--nodata <v>", "the value that --classes leaves out",
     [](info_t &o, const char *a) {
       // Called without an end character, so the whole argument must be the number. A minus sign
       // is refused, which leaves the field's -1 free to mean the file's own value.
       if (class_value(a, &o.nodata)) return ok();
       return status_fail(STATUS_USAGE, "lumaric: invalid no-data value -- %s (0 to 65535)\n", a);
     }},
    // Not in the usage text, whose lines stay as they are.
    {"pixel-edges", 0, no_argument, nullptr, nullptr, SET_FLAG(pixel_edges, 1)},
};

#undef SET_FLAG
#undef SET_DIMENSION
#undef SET_BACKEND
#undef SET_NAME

// Taken from the table itself, so a new row is seen by the searches and by getopt without a count
// to keep up.
constexpr int NOPTIONS = (int)(sizeof options / sizeof options[0]);

// The code getopt returns for row i: its letter, else a number past every
// character.
int row_code(int i) { return options[i].letter ? options[i].letter : 256 + i; }

// The usage text: section headings and fixed lines as they are (they end
// in a newline), an option's line by its long name, and the backends'
// lines where BACKEND_LINES stands.
const char BACKEND_LINES[] = "<backends>";
// usage_text tells the entries apart by their form: BACKEND_LINES by its address, fixed text by a
// newline in it, and the rest as long names. A fixed line without its newline would be looked up
// as an option.
const char *const usage_layout[] = {
    LUMARIC_NAME_VERSION ". Transforms bitmaps into vector graphics.\n",
    "Usage: lumaric [options] [filename...]\n",
    "General options:\n",
    "help",
    "version",
    "license",
    "File selection:\n",
    " <filename>                 - an input file\n",
    "output",
    " --                         - end of options; 0 or more input filenames follow\n",
    "files-from",
    "null",
    "output-dir",
    "keep-going",
    "update",
    "Backend selection:\n",
    "backend",
    BACKEND_LINES,
    "Algorithm options:\n",
    "turnpolicy",
    "turdsize",
    "alphamax",
    "longcurve",
    "opttolerance",
    "unit",
    "debug",
    "threads",
    "centerline",
    "stroke-width",
    "max-stroke-width",
    "Scaling and placement options:\n",
    "pagesize",
    "width",
    "height",
    "resolution",
    "scale",
    "stretch",
    "rotate",
    "margin",
    "leftmargin",
    "rightmargin",
    "topmargin",
    "bottommargin",
    "tight",
    "Color options, supported by some backends:\n",
    "color",
    "fillcolor",
    "opaque",
    "colors",
    "palette",
    "cutout",
    "region-colors",
    "SVG options:\n",
    "group",
    "flat",
    "Postscript/EPS/PDF options:\n",
    "cleartext",
    "level2",
    "level3",
    "fast-compress",
    "longcoding",
    "GeoJSON and DXF options:\n",
    "georef",
    "transform",
    "valid-polygons",
    "classes",
    "nodata",
    "PGM options:\n",
    "gamma",
    "Frontend options:\n",
    "blacklevel",
    "invert",
    "background",
    "max-pixels",
    "Progress bar options:\n",
    "progress",
    "tty",
    "\n",
    "Dimensions can have optional units, e.g. 6.5in, 15cm, 100pt.\n",
    "Default is inches (or pixels for pgm, dxf, and gimppath backends).\n",
    CLI_FORMATS_TEXT,
};

// The name must match in full; abbreviations are resolved by getopt_long before a code reaches
// this file's functions. -1 means that there is no such row.
int row_of(const char *name) {
  for (int i = 0; i < NOPTIONS; i++)
    if (std::strcmp(options[i].name, name) == 0) return i;
  return -1;
}

std::string usage_text() {
  return text_of([](FILE *f) {
    for (const char *entry : usage_layout) {
      // Compared by address, not by content, which works because the layout holds this very array.
      if (entry == BACKEND_LINES) {
        backend_usage(f);
      } else if (std::strchr(entry, '\n')) {
        std::fputs(entry, f);
      } else {
        // The result of row_of is used as an index without a test, so a name in the layout must
        // exist in the option table; renaming an option means changing both.
        const option_row &row = options[row_of(entry)];
        // The left column is padded to 27 characters so that the dashes line up. A longer synopsis
        // is not cut but pushes its dash to the right.
        std::fprintf(f, " %-27s- %s\n", row.synopsis, row.help);
      }
    }
    std::fputs("Backends are: ", f);
    backend_list(f, 14, 78);
    std::fputs(".\n", f);
  });
}

} // namespace

// Reads a number and an optional unit from the start of s and leaves *endp behind what was used;
// judging the rest is the caller's task. "15cm" gives x = 15 and d = 28.35, which multiply to
// about 425 points. Without a number *endp is s and the result is zero.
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
    // Case does not matter, so "15CM" works. Two letters are compared and skipped, which fits
    // because each name in the table has exactly two.
    if (strncasecmp(end, u.name, 2) == 0) {
      res.d = u.size;
      end += 2;
      break;
    }
  }
  *endp = end;
  // If no unit matched, d is still 0 and *endp stands right after the number, which lets
  // parse_dimensions find its x there.
  return res;
}

// Reads "<dim>x<dim>" in three steps: a dimension, a lower-case x, a second dimension. If one is
// missing, both results are zero and *endp is s, even when the first number was readable, so
// callers compare *endp with s to detect failure.
void parse_dimensions(const char *s, const char **endp, dim_t *dxp, dim_t *dyp) {
  const char *p, *q;
  dim_t dx = parse_dimension(s, &p);
  dim_t dy = {0, 0};
  bool ok = p != s && *p == 'x';
  if (ok) {
    // q is set on this path alone. That is enough, because a missing x leaves ok false and the
    // function returns before q is read.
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
  // In "21x29.7cm" the 21 is taken as centimetres as well, and in "8.5inx11" the line above makes
  // the 11 inches. With two units each keeps its own, and with none both stay 0 for the caller to
  // interpret.
  if (dx.d == 0 && dy.d != 0) dx.d = dy.d;
  *dxp = dx;
  *dyp = dy;
  *endp = q;
}

const cli_program_t lumaric_program = {"lumaric", true};

// Gives the code to pass to option_apply for a long name. 0 means unknown and cannot clash with a
// row, as codes are letters or start at 256; *has_arg is then left unset. An option whose argument
// is optional reports 0 in *has_arg.
int option_code(const char *name, int *has_arg) {
  int i = row_of(name);
  if (i < 0) return 0;
  *has_arg = options[i].arg == required_argument;
  return row_code(i);
}

// Must run before options are applied, since several setters write through o.param. The record is
// overwritten without releasing an outfile or param it held, so the caller has to release those
// first.
status_t info_defaults(info_t &o) {
  o = info_t{};
  backend_lookup("eps", &o.backend);
  o.progress_bar = &progress_bar_vt100;
  // Allocated anew for each record, so two records do not share tracing parameters. A null result
  // is reported with the system's error.
  o.param = lumaric_param_default();
  if (!o.param) return status_errno("lumaric", nullptr);
  return ok();
}

// Finds the row with code c and runs its setter. A code that belongs to no row, such as the '?'
// getopt returns after an unknown option, falls through to the hint at the end.
status_t option_apply(info_t &o, int c, const char *arg) {
  for (int i = 0; i < NOPTIONS; i++) {
    if (row_code(i) != c) continue;
    status_t s = options[i].set(o, arg);
    // Messages quote the argument, so a failed one is passed on together with it; flags have no
    // argument and keep their message unchanged.
    if (!s.ok() && arg) s.message = cli_shorten_quote(s.message, arg);
    return s;
  }
  // the parser has printed its diagnostic
  return status_fail(STATUS_USAGE, "Try --help for more info\n");
}

// Called after the last option, because these rules join several options and the backend may be
// named after the options that depend on it. The first rule broken gives the message.
status_t options_finish(info_t &o) {
  // A backend that cannot use optimised curves switches the step off without a message, as if -n
  // had been given.
  if (!o.backend->opticurve) o.param->opticurve = 0;
  if (o.centerline && !o.backend->strokes)
    return status_fail(STATUS_USAGE, "lumaric: the %s backend cannot hold strokes\n",
                       o.backend->name);
  if (o.centerline && info_colour(&o))
    return status_fail(STATUS_USAGE, "lumaric: --centerline traces one colour; it cannot be "
                                     "used with --colors or --palette\n");
  // The backends are told apart by name here, not by a capability field as for strokes and colour,
  // so renaming one of them or adding another means changing this test.
  if (o.classes && std::strcmp(o.backend->name, "geojson") != 0 &&
      std::strcmp(o.backend->name, "svg") != 0 && std::strcmp(o.backend->name, "dxf") != 0)
    return status_fail(STATUS_USAGE,
                       "lumaric: --classes is written by the geojson, svg and dxf backends\n");
  if (o.pixel_edges && !o.classes)
    return status_fail(STATUS_USAGE, "lumaric: --pixel-edges goes with --classes\n");
  if (o.classes && (info_colour(&o) || o.centerline))
    return status_fail(STATUS_USAGE, "lumaric: --classes traces values; it cannot be used with "
                                     "--colors, --palette or --centerline\n");
  // The rest concerns colour layers; a bilevel run ends here with its opaque setting untouched.
  if (!info_colour(&o)) return ok();
  if (!o.backend->colour)
    return status_fail(STATUS_USAGE,
                       "lumaric: the %s backend holds one path without colour; it cannot be used "
                       "with --colors or --palette\n",
                       o.backend->name);
  // Clears what --opaque or --fillcolor set, so these options have no effect on colour layers and
  // cause no error either.
  o.opaque = 0;
  return ok();
}

// The long options of release 1.16, whose abbreviations keep their meaning
// beside the newer options.
const char *const earlier_long_options[] = {
    "help",       "version",      "show-defaults", "license",    "width",      "height",
    "resolution", "scale",        "stretch",       "margin",     "leftmargin", "rightmargin",
    "topmargin",  "bottommargin", "tight",         "rotate",     "pagesize",   "turdsize",
    "unit",       "cleartext",    "level2",        "level3",     "eps",        "postscript",
    "svg",        "pgm",          "backend",       "debug",      "color",      "fillcolor",
    "turnpolicy", "gamma",        "longcurve",     "longcoding", "alphamax",   "opttolerance",
    "output",     "blacklevel",   "invert",        "background", "opaque",     "group",
    "flat",       "progress",     "tty",           "threads",    "max-pixels", "colors",
    "palette",    "cutout",       "region-colors", nullptr};

// Builds getopt's two tables from the option rows, then applies the options one by one in the
// order given. On success *first is the index in argv of the first input name. On failure it is
// not set, and the options before the bad one have already changed o.
status_t dopts(info_t &o, int argc, char **argv, int *first, std::deque<std::string> &spelled) {
  std::string shortopts;
  std::vector<struct option> longopts;
  for (int i = 0; i < NOPTIONS; i++) {
    const option_row &row = options[i];
    if (row.letter) {
      // A colon after a letter tells getopt that an argument follows, so -W gives "W:" and -h
      // gives "h".
      shortopts += (char)row.letter;
      if (row.arg == required_argument) shortopts += ':';
    }
    // With a null flag pointer getopt_long returns the last member, so the long and short forms of
    // a row give the same code and option_apply need not tell them apart.
    longopts.push_back({row.name, row.arg, nullptr, row_code(i)});
  }
  // getopt_long finds the end of the table by this row of zeros.
  longopts.push_back({nullptr, 0, nullptr, 0});
  // Both tables must be complete by now and stay unchanged until the loop ends, since the calls
  // hold pointers into them and another push_back could move the rows.
  cli_keep_abbreviations(argc, argv, shortopts.c_str(), longopts.data(), earlier_long_options,
                         spelled);
  int c;
  optind = 0; // full reinitialisation, so that a second parse starts afresh
  while ((c = getopt_long(argc, argv, shortopts.c_str(), longopts.data(), nullptr)) != -1) {
    // optarg is null for an option without an argument, which set_classes relies on to tell
    // --classes from --classes=3,7.
    status_t s = option_apply(o, c, optarg);
    // The first status that is not ok ends the parse, and later options are not looked at.
    if (!s.ok()) return s;
  }
  *first = optind;
  return ok();
}
