// Purpose: the whole conversion as a C library (lumaric_convert.h): options
// set by their long names, and outputs that read images from memory, trace
// them and write the pages of any backend into memory, a callback or a
// stream, with the program's bytes and messages.
#include "lumaric/convert.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "cli/cli.h"
#include "engine/bitmap.h"
#include "lumaric/geometry.h"
#include "lumaric/options.h"
#include "lumaric/pages.h"
#include "raster/bitmap_io.h"
#include "zedadivudo/lumaric_convert.h"
#include "zedadivudo/zedadivudo.hpp"

namespace {

// A status that fails: its message kept in *error, and the result 1 with
// errno EINVAL for a refusal, the system's for a run-time failure (kept
// when the failure gives none); 0 for success, leaving *error as it was.
int stored(const status_t &s, std::string *error) {
  if (s.ok()) return 0;
  *error = s.message;
  if (s.code != STATUS_RUNTIME)
    errno = EINVAL;
  else if (s.err)
    errno = s.err;
  else if (errno == 0)
    errno = EINVAL;
  return 1;
}

// body's status, with exhausted memory a run-time failure.
template <class F> status_t unless_out_of_memory(F body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return status_errno("lumaric", nullptr);
  }
}

struct bitmap_deleter {
  void operator()(lumaric_bitmap_t *bm) const { bm_free(bm); }
};

struct file_closer {
  void operator()(FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// A stream reading the bytes (none for a null pointer).
FILE *open_bytes(const void *bytes, size_t len) {
  static const char nothing[1] = {};
  if (!bytes && len > 0) {
    errno = EINVAL;
    return nullptr;
  }
  return fmemopen(const_cast<void *>(bytes ? bytes : nothing), len, "rb");
}

} // namespace

lumaric_bitmap_t *read_first_image(const void *bytes, size_t len, const char *name, const info_t &o,
                                   std::string *error, std::string *warnings) {
  file_ptr fin(open_bytes(bytes, len));
  if (!fin) {
    int e = errno;
    *error = std::string("lumaric: ") + name + ": " + std::strerror(e) + "\n";
    errno = e;
    return nullptr;
  }
  lumaric_bitmap_t *bm = nullptr;
  bool more = false;
  const cli_messages_t m = {&lumaric_program, warnings};
  status_t s = unless_out_of_memory([&] {
    int r;
    bool nodata;
    read_context_t rc = reading_context(o, m, name);
    return read_next_image(o, m, rc, fin.get(), 0, name, &bm, &r, &nodata, &more);
  });
  if (stored(s, error)) return nullptr;
  error->clear();
  return more ? bm : nullptr;
}

// ---- options -------------------------------------------------------------------

struct lumaric_options_s {
  info_t info{};
  mutable std::string error; // also of an output refused for these options

  lumaric_options_s() = default;
  lumaric_options_s(const lumaric_options_s &) = delete;
  lumaric_options_s &operator=(const lumaric_options_s &) = delete;
  ~lumaric_options_s() {
    lumaric_param_free(info.param);
    std::free(info.outfile);
  }
};

namespace {

// Options the library refuses: they are about the program's run, not about
// the conversion.
bool program_only(const char *name) {
  for (const char *n :
       {"help", "version", "show-defaults", "license", "list-backends", "output", "progress", "tty",
        "keep-going", "output-dir", "files-from", "null", "update"})
    if (std::strcmp(name, n) == 0) return true;
  return false;
}

} // namespace

lumaric_options_t *lumaric_options_new(void) {
  lumaric_options_t *opt = new (std::nothrow) lumaric_options_t;
  if (!opt) {
    errno = ENOMEM;
    return nullptr;
  }
  if (stored(info_defaults(opt->info), &opt->error)) {
    int e = errno;
    delete opt;
    errno = e;
    return nullptr;
  }
  return opt;
}

void lumaric_options_free(lumaric_options_t *opt) { delete opt; }

int lumaric_options_set(lumaric_options_t *opt, const char *name, const char *value) {
  if (!opt || !name) {
    errno = EINVAL;
    return 1;
  }
  // an option may be stored before its value is found wrong: a refused
  // value leaves the options as they were
  info_t saved = opt->info;
  lumaric_param_t saved_param = *opt->info.param;
  auto apply = [&]() -> status_t {
    int has_arg = 0;
    int code = program_only(name) ? 0 : option_code(name, &has_arg);
    if (code == 0) return status_fail(STATUS_USAGE, "lumaric: unrecognized option '--%s'\n", name);
    if (has_arg && !value)
      return status_fail(STATUS_USAGE, "lumaric: option '--%s' requires an argument\n", name);
    if (!has_arg && value)
      return status_fail(STATUS_USAGE, "lumaric: option '--%s' doesn't allow an argument\n", name);
    return option_apply(opt->info, code, value);
  };
  int r = stored(unless_out_of_memory(apply), &opt->error);
  if (!r) opt->error.clear();
  if (r) {
    opt->info = saved;
    *opt->info.param = saved_param;
  }
  return r;
}

const info_t *options_record(const lumaric_options_t *opt) { return &opt->info; }

const char *lumaric_options_error(const lumaric_options_t *opt) {
  return opt ? opt->error.c_str() : "";
}

const char *lumaric_options_backend(const lumaric_options_t *opt) {
  return opt ? opt->info.backend->name : nullptr;
}

int lumaric_options_multipage(const lumaric_options_t *opt) {
  return opt ? opt->info.backend->multi : 0;
}

const char *lumaric_options_suffix(const lumaric_options_t *opt) {
  return opt ? opt->info.backend->ext : nullptr;
}

long long lumaric_options_max_pixels(const lumaric_options_t *opt) {
  return opt ? opt->info.max_pixels : 0;
}

lumaric_state_t *lumaric_options_trace(const lumaric_options_t *opt, const void *bytes, size_t len,
                                       const char *name) {
  if (!opt) {
    errno = EINVAL;
    return nullptr;
  }
  zedadivudo::state_ptr st;
  status_t s = unless_out_of_memory([&]() -> status_t {
    if (info_colour(&opt->info))
      return status_fail(STATUS_USAGE, "lumaric: trace gives the paths of one colour; colors and "
                                       "palette are for convert\n");
    const std::string infile = name ? name : "<memory>";
    std::string error, warnings;
    std::unique_ptr<lumaric_bitmap_t, bitmap_deleter> bm(
        read_first_image(bytes, len, infile.c_str(), opt->info, &error, &warnings));
    if (!bm) {
      status_t failed = status_fail(STATUS_RUNTIME, "%s", error.c_str());
      failed.err = errno;
      return failed;
    }
    if (opt->info.invert) bm_negate(bm.get());
    lumaric_param_t param = *opt->info.param;
    param.progress.callback = nullptr;
    lumaric_centerline_param_t cp = centerline_param(&opt->info);
    st.reset(opt->info.centerline ? lumaric_trace_centerline(&param, &cp, bm.get())
                                  : lumaric_trace(&param, bm.get()));
    if (!st || st->status != TRACE_OK) return status_errno("lumaric", infile.c_str());
    return {};
  });
  if (stored(s, &opt->error)) return nullptr;
  return st.release();
}

// ---- outputs ---------------------------------------------------------------------

struct lumaric_output_s {
  info_t info{};     // a copy of the options, with its own parameters
  std::string bytes; // the memory output
  std::unique_ptr<sink_t> sink;
  std::unique_ptr<writer_t> w;
  std::string error, warnings;
  bool memory = false; // the bytes collect in bytes
  int inputs = 0;      // inputs added so far
  bool finished = false;

  lumaric_output_s() = default;
  lumaric_output_s(const lumaric_output_s &) = delete;
  lumaric_output_s &operator=(const lumaric_output_s &) = delete;
  ~lumaric_output_s() { lumaric_param_free(info.param); }

  // A failure with the system's error text: named like the program names
  // it, or without a name.
  int failed(const char *name) {
    int e = errno;
    error =
        std::string("lumaric: ") + (name ? std::string(name) + ": " : "") + std::strerror(e) + "\n";
    errno = e;
    return 1;
  }

  // The messages of the output: warnings are kept.
  cli_messages_t messages() { return {&lumaric_program, &warnings}; }

  // 0 when body's status is success, its error cleared; else 1 with the
  // failure's message kept in error.  A write error kept in the sink fails
  // it too, named as the program names standard output.
  template <class F> int run(F body) {
    status_t s = unless_out_of_memory(body);
    if (s.ok()) s = check_sink();
    if (stored(s, &error)) return 1;
    error.clear();
    return 0;
  }
  status_t check_sink() {
    if (!sink->err) return {};
    errno = sink->err;
    return status_errno("lumaric", "stdout");
  }

  // The inputs a backend takes: one, unless it is multi-page.
  int next_input() {
    if (finished) {
      errno = EINVAL;
      error = "lumaric: the output is finished\n";
      return 1;
    }
    if (inputs > 0 && !info.backend->multi) {
      errno = EINVAL;
      error = std::string("lumaric: cannot use multiple input files with -o in ") +
              info.backend->name + " mode\n";
      return 1;
    }
    inputs++;
    return 0;
  }
};

namespace {

int append_bytes(void *ctx, const char *data, size_t len) {
  static_cast<std::string *>(ctx)->append(data, len);
  return 0;
}

// A new output on the sink that make_sink makes; init written.
template <class F> lumaric_output_t *output_new(const lumaric_options_t *opt, F make_sink) {
  if (!opt) {
    errno = EINVAL;
    return nullptr;
  }
  try {
    auto out = std::make_unique<lumaric_output_t>();
    out->info = opt->info;
    out->info.outfile = nullptr;
    out->info.param = lumaric_param_default();
    if (!out->info.param) return nullptr;
    *out->info.param = *opt->info.param;
    out->info.param->progress.callback = nullptr;
    if (stored(options_finish(out->info), &opt->error)) return nullptr;
    out->sink = make_sink(out.get());
    out->w =
        std::make_unique<writer_t>(out->info.backend, writer_settings(&out->info), out->sink.get());
    if (writer_init(out->w.get())) return nullptr;
    if (out->sink->err) {
      errno = out->sink->err;
      return nullptr;
    }
    return out.release();
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return nullptr;
  }
}

template <class F> int output_guarded(lumaric_output_t *out, F body) {
  if (!out) {
    errno = EINVAL;
    return 1;
  }
  try {
    return body();
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return out->failed(nullptr);
  }
}

} // namespace

lumaric_output_t *lumaric_output_new(const lumaric_options_t *opt, lumaric_write_f write,
                                     void *ctx) {
  return output_new(opt, [&](lumaric_output_t *out) {
    out->memory = !write;
    return write ? std::make_unique<sink_t>(write, ctx)
                 : std::make_unique<sink_t>(append_bytes, &out->bytes);
  });
}

lumaric_output_t *lumaric_output_new_file(const lumaric_options_t *opt, FILE *f) {
  if (!f) {
    errno = EINVAL;
    return nullptr;
  }
  return output_new(opt, [&](lumaric_output_t *) { return std::make_unique<sink_t>(f); });
}

void lumaric_output_free(lumaric_output_t *out) { delete out; }

void output_set_progress(lumaric_output_t *out, const progress_bar_t *bar) {
  out->info.progress = bar != nullptr;
  out->info.progress_bar = bar;
}

int lumaric_output_add_image(lumaric_output_t *out, const void *bytes, size_t len,
                             const char *name) {
  return output_guarded(out, [&] {
    const char *infile = name ? name : "<memory>";
    if (out->next_input()) return 1;
    file_ptr fin(open_bytes(bytes, len));
    if (!fin) return out->failed(infile);
    return out->run([&] {
      return trace_stream(out->info, out->messages(), out->w.get(), fin.get(), infile, "stdout",
                          [&] { return out->check_sink(); });
    });
  });
}

int lumaric_output_add_bitmap(lumaric_output_t *out, const lumaric_bitmap_t *bm) {
  return output_guarded(out, [&] {
    if (!bm) {
      errno = EINVAL;
      out->error = "lumaric: no bitmap\n";
      return 1;
    }
    if (out->next_input()) return 1;
    lumaric_bitmap_t *copy = bm_copy(bm);
    if (!copy) return out->failed(nullptr);
    return out->run(
        [&] { return trace_page(out->info, out->w.get(), copy, false, "bitmap", "stdout"); });
  });
}

int lumaric_output_finish(lumaric_output_t *out) {
  return output_guarded(out, [&] {
    if (out->finished) return 0;
    out->finished = true;
    return out->run([&]() -> status_t {
      if (writer_term(out->w.get())) return writer_failed(out->w.get(), "stdout", nullptr);
      return {};
    });
  });
}

const char *lumaric_output_data(const lumaric_output_t *out, size_t *len) {
  if (!out || !out->memory) {
    if (len) *len = 0;
    return nullptr;
  }
  if (len) *len = out->bytes.size();
  return out->bytes.data();
}

const char *lumaric_output_error(const lumaric_output_t *out) {
  return out ? out->error.c_str() : "";
}

const char *lumaric_output_warnings(const lumaric_output_t *out) {
  return out ? out->warnings.c_str() : "";
}
