// Preloaded into a program under test, this makes every file lock fail with ENOLCK, as a file
// system that keeps no locks does (some network and FUSE file systems); every other fcntl is the
// C library's own.
#include <dlfcn.h>

#include <cerrno>
#include <cstdarg>

namespace {

// fcntl's commands that set a lock, on every ABI the builds have (F_SETLK64 and F_SETLKW64 are
// the 32-bit ABI's); fcntl.h is not included, so that these definitions need not match its.
bool locking(int cmd) {
  return cmd == 6 || cmd == 7 || cmd == 13 || cmd == 14 || cmd == 37 || cmd == 38;
}

using Fcntl = int (*)(int, int, ...);

int forward(const char* name, int fd, int cmd, void* arg) {
  if (locking(cmd)) {
    errno = ENOLCK;
    return -1;
  }
  static Fcntl next = nullptr;
  if (!next) next = reinterpret_cast<Fcntl>(dlsym(RTLD_NEXT, name));
  return next(fd, cmd, arg);
}

}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return forward("fcntl", fd, cmd, arg);
}

extern "C" int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return forward("fcntl64", fd, cmd, arg);
}
