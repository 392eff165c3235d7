// Purpose: batch runs of both programs: the list of inputs, output names
// under an output folder, the up-to-date test, failures that do not end
// the run, and the summary.
#include "cli/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#include "cli/cli.h"
#include "cli/output_file.h"
#include "common/parallel.h"

status_t batch_inputs(const batch_options_t &b, const char *prog, char **args, int count,
                      std::vector<std::string> *names) {
  names->assign(args, args + count);
  if (b.files_from.empty()) return status_t{};
  const bool std_in = b.files_from == "-";
  FILE *f = std_in ? stdin : std::fopen(b.files_from.c_str(), "rb");
  if (!f) return status_errno(prog, b.files_from.c_str());
  const char end = b.null_names ? '\0' : '\n';
  std::string name;
  int c;
  while ((c = std::getc(f)) != EOF) {
    if (c != end) {
      name += (char)c;
    } else if (!name.empty()) {
      names->push_back(name);
      name.clear();
    }
  }
  if (!name.empty()) names->push_back(name);
  bool failed = std::ferror(f);
  int e = errno;
  if (!std_in) std::fclose(f);
  errno = e;
  if (failed) return status_errno(prog, b.files_from.c_str());
  return status_t{};
}

status_t batch_one_output(const batch_options_t &b, const char *prog) {
  if (b.keep_going || b.update || !b.output_dir.empty())
    return status_fail(STATUS_USAGE,
                       "%s: --keep-going, --output-dir and --update need an output per input; "
                       "they cannot be used with -o\n",
                       prog);
  return status_t{};
}

// An input being converted: its streams, the folders made for its output,
// its messages held while it is converted side by side, and its result.
struct batch_run::file {
  std::string infile, outname, label;
  FILE *fin = nullptr, *fout = nullptr;
  std::vector<std::string> made; // outermost first
  std::string held;
  std::future<status_t> done;
  bool deferred = true; // converted when finished
};

batch_run::batch_run(const cli_program_t *p, const batch_options_t &b, int count)
    : prog(p), opt(b), total(count) {}

batch_run::~batch_run() { abandon_all(); }

std::string batch_run::output_name(const std::string &infile, const char *ext) const {
  if (infile == "-" || opt.output_dir.empty()) return derive_outname(infile, ext);
  // The input's path made relative: no root, no "." folders, and ".."
  // taking back the folder before it, or dropped at the start (as tar
  // does), so that every output lies under the output folder.
  std::vector<std::string> parts;
  for (size_t pos = 0; pos <= infile.size();) {
    size_t slash = infile.find('/', pos);
    if (slash == std::string::npos) slash = infile.size();
    std::string part = infile.substr(pos, slash - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = slash + 1;
  }
  std::string rel;
  for (const std::string &part : parts) rel += (rel.empty() ? "" : "/") + part;
  std::string dir = opt.output_dir;
  if (dir.back() != '/') dir += '/';
  // an input that names no file (a folder such as ".") keeps its name
  return dir + derive_outname(rel.empty() ? infile : rel, ext);
}

bool batch_run::up_to_date(const std::string &infile, const std::string &outname) {
  if (!opt.update || infile == "-" || outname == "-") return false;
  struct stat in, out;
  if (stat(infile.c_str(), &in) != 0 || stat(outname.c_str(), &out) != 0) return false;
  bool newer = out.st_mtim.tv_sec > in.st_mtim.tv_sec || (out.st_mtim.tv_sec == in.st_mtim.tv_sec &&
                                                          out.st_mtim.tv_nsec > in.st_mtim.tv_nsec);
  if (newer) skipped++;
  return newer;
}

void batch_run::announce(int n, const char *infile) const {
  std::fprintf(stderr, "%s: file %d of %d: %s\n", prog->name, n + 1, total, infile);
  std::fflush(stderr);
}

namespace {

// Makes the folders above the output name outname that are missing (added
// to made), or fails with "prog: folder: error".
status_t make_folders(const cli_program_t *prog, const std::string &outname,
                      std::vector<std::string> *made) {
  for (size_t slash = outname.find('/', 1); slash != std::string::npos;
       slash = outname.find('/', slash + 1)) {
    std::string dir = outname.substr(0, slash);
    if (mkdir(dir.c_str(), 0777) == 0)
      made->push_back(dir);
    else if (errno != EEXIST)
      return status_errno(prog->name, dir.c_str());
  }
  return {};
}

// The file that the name reaches, as far as the folders that exist tell.
std::string file_reached(const std::string &name) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(name, ec);
  return ec ? std::filesystem::path(name).lexically_normal().string() : p.string();
}

} // namespace

int batch_run::side_by_side(int n, const std::vector<std::string> &outnames,
                            const char *const *inputs, int count) {
  files = 1;
  if (n <= 1 || !THREADS_AVAILABLE) return files;
  std::set<std::string> seen;
  for (const std::string &o : outnames)
    if (o == "-" || !seen.insert(file_reached(o)).second) return files;
  for (int i = 0; i < count; i++) {
    struct stat st;
    if (stat(inputs[i], &st) == 0 && !S_ISREG(st.st_mode)) return files;
  }
  return files = n;
}

status_t batch_run::run(const char *infile, const std::string &outname, const char *label,
                        const char *const *inputs, int count, const convert_fn &convert) {
  auto f = std::make_unique<file>();
  f->infile = infile;
  f->outname = outname;
  f->label = label;
  status_t s;
  std::exception_ptr oom;
  try {
    s = cli_open_input(prog, infile, &f->fin);
    if (s.ok() && !opt.output_dir.empty()) s = make_folders(prog, outname, &f->made);
    if (s.ok()) s = cli_open_output(prog, outname.c_str(), inputs, count, &f->fout);
  } catch (const std::bad_alloc &) {
    oom = std::current_exception();
  }
  if (!s.ok() || oom) {
    std::promise<status_t> opened;
    if (oom)
      opened.set_exception(oom);
    else
      opened.set_value(s);
    f->done = opened.get_future();
  } else {
    const cli_messages_t m{prog, files > 1 ? &f->held : nullptr};
    auto job = [convert, fin = f->fin, fout = f->fout, m] { return convert(fin, fout, m); };
    try {
      if (files > 1) {
        output_signals_elsewhere held;
        f->done = std::async(std::launch::async, job);
        f->deferred = false;
      }
    } catch (const std::system_error &) { // no thread: converted when finished
    }
    if (f->deferred) f->done = std::async(std::launch::deferred, job);
  }
  window.push_back(std::move(f));
  while ((int)window.size() >= files) STATUS_TRY(finish_oldest());
  return {};
}

status_t batch_run::finish_oldest() {
  std::unique_ptr<file> f = std::move(window.front());
  window.pop_front();
  status_t s;
  std::exception_ptr oom;
  try {
    s = f->done.get();
  } catch (const std::bad_alloc &) {
    oom = std::current_exception();
  }
  std::fputs(f->held.c_str(), stderr);
  if (f->fin) cli_close_input(f->fin, f->infile.c_str());
  if (oom) {
    if (f->fout) cli_discard_output(std::exchange(f->fout, nullptr));
    if (!opt.keep_going) {
      abandon_all();
      std::rethrow_exception(oom);
    }
    errno = ENOMEM;
    s = status_errno(prog->name, f->infile.c_str());
  }
  if (s.ok())
    s = cli_close_output(prog, std::exchange(f->fout, nullptr), f->label.c_str());
  else if (f->fout)
    cli_discard_output(f->fout);
  if (s.ok()) {
    done++;
    return s;
  }
  if (!opt.keep_going) {
    abandon_all();
    return s;
  }
  std::fputs(s.message.c_str(), stderr);
  failed.push_back(s.message);
  return {};
}

void batch_run::abandon_all() {
  std::vector<std::string> made;
  for (const std::unique_ptr<file> &f : window) {
    if (!f->deferred) f->done.wait();
    if (f->fin) cli_close_input(f->fin, f->infile.c_str());
    if (f->fout) cli_discard_output(f->fout);
    made.insert(made.end(), f->made.begin(), f->made.end());
  }
  window.clear();
  // innermost first; none holds anything of an input that is kept
  for (auto d = made.rbegin(); d != made.rend(); ++d) rmdir(d->c_str());
}

status_t batch_run::finish() {
  while (!window.empty()) STATUS_TRY(finish_oldest());
  if (!opt.keep_going) return {};
  std::fprintf(stderr, "%s: %d inputs: %d done, %d up to date, %d failed\n", prog->name, total,
               done, skipped, (int)failed.size());
  for (const std::string &m : failed) std::fputs(m.c_str(), stderr);
  status_t s;
  if (!failed.empty()) s.code = STATUS_RUNTIME;
  return s;
}
