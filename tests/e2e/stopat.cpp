// Preloaded into a program under test, this stops it (SIGSTOP) just before the one call that
// VARDOCK_STOP_AT names, so that a test can end it at that very point: "rename:NAME" (a rename
// over NAME, renameat2's too) or "unlink:NAME", NAME being the last part of the path; a NAME that
// ends in '*' is a prefix. Every call is then the C library's own.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool named(const char* op, const char* path) {
  const char* want = getenv("VARDOCK_STOP_AT");
  if (!want || !path) return false;
  const size_t oplen = strlen(op);
  if (strncmp(want, op, oplen) != 0 || want[oplen] != ':') return false;
  want += oplen + 1;
  const char* slash = strrchr(path, '/');
  const char* last = slash ? slash + 1 : path;
  const size_t n = strlen(want);
  if (n > 0 && want[n - 1] == '*') return strncmp(last, want, n - 1) == 0;
  return strcmp(last, want) == 0;
}

void stopbefore(const char* op, const char* path) {
  if (named(op, path)) raise(SIGSTOP);
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  stopbefore("rename", to);
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

extern "C" int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
  stopbefore("rename", to);
  static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(fromdir, from, todir, to, flags);
}

extern "C" int unlink(const char* path) {
  stopbefore("unlink", path);
  static auto real = next<int (*)(const char*)>("unlink");
  return real(path);
}
