// Purpose: output files written under a temporary name and renamed over
// their target when complete (or, for a target written in place, copied
// into it when complete), with a registry of the temporary files still
// being written, which an exit or a terminating signal removes.
#include "cli/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A temporary file being written, and the name it takes when complete; or,
// for a target written in place, an unnamed temporary file and the
// target's descriptor (opened without truncation), which receives the
// contents once they are complete.
struct pending_s {
  FILE *f;
  std::string temp;
  std::string target;
  int in_place = -1;
};

// Constant-initialised, so that it outlives the exit handler registered
// after it.  Changed only while the signals below are blocked, so that
// their handler sees it whole.
std::vector<pending_s> pending;

// Every signal whose default action ends the program without a core dump
// (and SIGQUIT, SIGXCPU, SIGXFSZ, which dump one): what they end while a
// file is being written leaves no temporary file behind.
const int CLEANUP_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGTERM,
                               SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : CLEANUP_SIGNALS) sigaddset(&set, sig);
  return set;
}

// Blocks the cleanup signals for as long as it lives.
class signal_block {
public:
  signal_block() {
    sigset_t set = cleanup_signal_set();
    sigprocmask(SIG_BLOCK, &set, &saved);
  }
  ~signal_block() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
  signal_block(const signal_block &) = delete;
  signal_block &operator=(const signal_block &) = delete;

private:
  sigset_t saved;
};

void remove_pending() {
  for (const pending_s &p : pending)
    if (p.in_place < 0) unlink(p.temp.c_str());
}

void on_exit() {
  // from here on, no signal handler may run over the registry as it is
  // torn down
  sigset_t set = cleanup_signal_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  remove_pending();
}

void on_signal(int sig) {
  remove_pending();
  signal(sig, SIG_DFL);
  raise(sig);
}

// The cleanup runs at exit and on the cleanup signals that are not ignored
// (a program started under nohup keeps ignoring SIGHUP).
void install_cleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(on_exit);
  for (int sig : CLEANUP_SIGNALS) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

// The file that writing to path reaches: symbolic links followed to their
// final target, which need not exist.  False when the links cannot be
// followed (a loop, say).
bool resolve_links(std::string &path) {
  for (int hops = 0; hops < 40; hops++) {
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    if (n < 0) return errno == EINVAL || errno == ENOENT; // not a link, or no file
    if (n == (ssize_t)sizeof buf) return false;
    std::string to(buf, (size_t)n);
    size_t slash = path.rfind('/');
    if (to[0] != '/' && slash != std::string::npos) to = path.substr(0, slash + 1) + to;
    path = to;
  }
  return false;
}

// A new file with a unique name beside target, created as the target would
// be (O_EXCL, mode 0666 less the umask).  Its descriptor, or -1 with errno.
int create_temp(const std::string &target, std::string *temp) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  // a hidden name after the target's, short enough for any file system
  // (appended piece by piece: GCC 12 sees a false overlap in the sum of
  // three strings and warns with -Wrestrict at -O3)
  std::string base = ".";
  base.append(target, dir.size(), 200);
  base += '.';
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t v = ((uint64_t)ts.tv_nsec << 20) ^ ((uint64_t)getpid() << 8) ^ (counter++ * 7919u);
    std::string name = dir + base;
    for (int i = 0; i < 6; i++, v /= 62)
      name += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"[v % 62];
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      *temp = name;
      return fd;
    }
  }
  return -1;
}

FILE *open_direct(const char *name) { return std::fopen(name, "wb"); }

// A target written in place: opened for writing as it is (an error is the
// one writing it directly would give), its new contents collected in an
// unnamed temporary file until they are complete.  A temporary file that
// cannot be made: the target is written directly, as before.
FILE *open_in_place(const char *name) {
  int fd = open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE *f = std::tmpfile();
  if (!f) {
    close(fd);
    return open_direct(name);
  }
  install_cleanup();
  pending.push_back({f, {}, name, fd});
  return f;
}

// The complete contents of the temporary file f into the target fd: the
// space reserved first, so that a full disk leaves the target as it was.
bool copy_into(FILE *f, int fd) {
  off_t size = ftello(f);
  if (size < 0 || std::fflush(f) != 0) return false;
  if (size > 0) {
    int e = posix_fallocate(fd, 0, size);
    // a file system without reservations: the copy goes ahead
    if (e != 0 && e != EOPNOTSUPP && e != EINVAL) {
      errno = e;
      return false;
    }
  }
  std::rewind(f);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    for (size_t done = 0; done < n;) {
      ssize_t k = write(fd, buf + done, n - done);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      done += (size_t)k;
    }
  }
  return !std::ferror(f) && ftruncate(fd, size) == 0;
}

} // namespace

FILE *output_open(const char *name, const std::function<bool(const struct stat &)> &is_input) {
  if (!name || std::strcmp(name, "-") == 0) return stdout;

  // a name that reaches a pipe, socket or device (/dev/stdout on a pipe
  // links to "pipe:[n]", which is no path) is written as it is
  struct stat named;
  if (stat(name, &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode))
    return open_direct(name);
  std::string target = name;
  if (target.empty() || target.back() == '/' || !resolve_links(target)) return open_direct(name);
  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return open_direct(name); // its error, as before
  // asked only where the file would be written in place
  auto in_place_ok = [&] {
    int e = errno;
    bool ok = !is_input || !is_input(st);
    errno = e;
    return ok;
  };
  // a file of several names (hard links) is written in place, so that every
  // name sees the new contents (an input is replaced: its other names keep it)
  if (exists && !S_ISREG(st.st_mode)) return open_direct(name);
  if (exists && st.st_nlink > 1 && in_place_ok()) return open_in_place(name);
  // a target that could not be written directly is refused alike
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return nullptr;

  signal_block block;
  std::string temp;
  int fd = create_temp(target, &temp);
  if (fd < 0) {
    // a directory that takes no new file: an existing target is written in
    // place, as it always could be, unless it is still to be read
    return exists && in_place_ok() ? open_in_place(name) : nullptr;
  }
  // The replacement of an existing file keeps its owner and mode; where the
  // owner cannot be kept, the file is written in place instead (an input
  // is replaced all the same).
  if (exists) {
    struct stat now;
    bool owner_kept =
        fstat(fd, &now) == 0 && ((now.st_uid == st.st_uid && now.st_gid == st.st_gid) ||
                                 fchown(fd, st.st_uid, st.st_gid) == 0);
    bool mode_kept = fchmod(fd, st.st_mode & 07777) == 0;
    if (!(owner_kept && mode_kept) && in_place_ok()) {
      close(fd);
      unlink(temp.c_str());
      return open_in_place(name);
    }
  }
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    int e = errno;
    close(fd);
    unlink(temp.c_str());
    errno = e;
    return nullptr;
  }
  install_cleanup();
  pending.push_back({f, temp, target});
  return f;
}

int output_close(FILE *f) {
  errno = 0;
  if (f == stdout) return (std::fflush(f) != 0 || std::ferror(f)) ? -1 : 0;
  signal_block block;
  int failed = std::ferror(f);
  size_t i = 0;
  while (i < pending.size() && pending[i].f != f) i++;
  int e = errno;
  if (i < pending.size() && pending[i].in_place >= 0) {
    if (!failed && !copy_into(f, pending[i].in_place)) failed = 1, e = errno;
    if (close(pending[i].in_place) != 0 && !failed) failed = 1, e = errno;
  }
  if (std::fclose(f) != 0 && !failed) failed = 1, e = errno;
  if (i < pending.size()) {
    if (pending[i].in_place < 0) {
      if (!failed && std::rename(pending[i].temp.c_str(), pending[i].target.c_str()) != 0)
        failed = 1, e = errno;
      if (failed) unlink(pending[i].temp.c_str());
    }
    pending.erase(pending.begin() + (std::ptrdiff_t)i);
  }
  errno = failed ? e : 0;
  return failed ? -1 : 0;
}

void output_discard(FILE *f) {
  if (f == stdout) {
    std::fflush(f);
    return;
  }
  signal_block block;
  for (size_t i = 0; i < pending.size(); i++) {
    if (pending[i].f != f) continue;
    // a target written in place is left untouched
    if (pending[i].in_place >= 0)
      close(pending[i].in_place);
    else
      unlink(pending[i].temp.c_str());
    pending.erase(pending.begin() + (std::ptrdiff_t)i);
    break;
  }
  std::fclose(f);
}

output_signals_elsewhere::output_signals_elsewhere() {
  sigset_t set = cleanup_signal_set();
  sigdelset(&set, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &set, &saved);
}

output_signals_elsewhere::~output_signals_elsewhere() {
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}
