// Preloaded into a program under test, this ends it with SIGKILL just before its Nth call that
// changes a file (a write to a regular file, a copy, an fsync, a truncation, a rename, a link or an
// unlink), N from VARDOCK_KILL_AT: so a test can stop a change at every point between two of its
// steps, in turn, and look at what the files hold there. Without the variable every call goes
// through.
// Both the 32-bit and the 64-bit offset calls are defined here, each by its own name: the 32-bit
// build's large-file redirection would make them one symbol.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

long target() {
  static const long at = [] {
    const char* v = std::getenv("VARDOCK_KILL_AT");
    return v ? std::strtol(v, nullptr, 10) : 0L;
  }();
  return at;
}

long calls = 0;

// Counts a call that changes a file; at the chosen one the process ends there, before it.
void step() {
  if (target() <= 0) return;
  if (++calls == target()) raise(SIGKILL);
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool regularfile(int fd) {
  struct stat st;
  const int saved = errno;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  errno = saved;
  return regular;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (regularfile(fd)) step();
  return real(fd, buf, n);
}

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  step();
  return real(fd);
}

int fdatasync(int fd) {
  static auto real = next<int (*)(int)>("fdatasync");
  step();
  return real(fd);
}

int ftruncate(int fd, off_t length) {
  static auto real = next<int (*)(int, off_t)>("ftruncate");
  step();
  return real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  static auto real = next<int (*)(int, off64_t)>("ftruncate64");
  step();
  return real(fd, length);
}

int rename(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("rename");
  step();
  return real(from, to);
}

int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
  static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  step();
  return real(fromdir, from, todir, to, flags);
}

ssize_t copy_file_range(int from, off64_t* fromat, int to, off64_t* toat, size_t n,
                        unsigned flags) {
  static auto real =
      next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
  step();
  return real(from, fromat, to, toat, n, flags);
}

int link(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("link");
  step();
  return real(from, to);
}

int unlink(const char* path) {
  static auto real = next<int (*)(const char*)>("unlink");
  step();
  return real(path);
}

}  // extern "C"
