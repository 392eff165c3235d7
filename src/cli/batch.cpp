// Purpose: batch runs of both programs: the list of inputs, output names
// under an output folder, the up-to-date test, failures that do not end
// the run, and the summary.
#include "cli/batch.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "cli/cli.h"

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

// Makes the folders above the output name outname that are missing, or
// fails with "prog: folder: error".
status_t make_folders(const cli_program_t *prog, const std::string &outname) {
  for (size_t slash = outname.find('/', 1); slash != std::string::npos;
       slash = outname.find('/', slash + 1)) {
    std::string dir = outname.substr(0, slash);
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
      return status_errno(prog->name, dir.c_str());
  }
  return {};
}

} // namespace

status_t batch_run::run(const char *infile, const std::string &outname, const char *label,
                        const char *const *inputs, int count,
                        const std::function<status_t(FILE *fin, FILE *fout)> &convert) {
  FILE *fin = nullptr, *fout = nullptr;
  status_t s;
  try {
    s = cli_open_input(prog, infile, &fin);
    if (s.ok() && !opt.output_dir.empty()) s = make_folders(prog, outname);
    if (s.ok()) s = cli_open_output(prog, outname.c_str(), inputs, count, &fout);
    if (s.ok()) s = convert(fin, fout);
  } catch (const std::bad_alloc &) {
    if (!opt.keep_going) throw;
    errno = ENOMEM;
    s = status_errno(prog->name, infile);
  }
  if (fin) cli_close_input(fin, infile);
  if (s.ok())
    s = cli_close_output(prog, std::exchange(fout, nullptr), label);
  else if (fout)
    cli_discard_output(fout);
  if (s.ok()) {
    done++;
    return s;
  }
  if (!opt.keep_going) return s;
  std::fputs(s.message.c_str(), stderr);
  failed.push_back(s.message);
  return {};
}

status_t batch_run::finish() const {
  if (!opt.keep_going) return {};
  std::fprintf(stderr, "%s: %d inputs: %d done, %d up to date, %d failed\n", prog->name, total,
               done, skipped, (int)failed.size());
  for (const std::string &m : failed) std::fputs(m.c_str(), stderr);
  status_t s;
  if (!failed.empty()) s.code = STATUS_RUNTIME;
  return s;
}
