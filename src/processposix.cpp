// The process's set-up on POSIX; processwindows.cpp is Windows' half.
#include <signal.h>
#include <sys/resource.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "process.h"
#include "settings/passwordhash.h"

void startprocess() {
#ifdef __linux__
  // Also makes /proc/<pid>/mem and the like root's alone.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
  // Both limits, so that nothing the process runs can raise the soft one again.
  rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  signal(SIGXFSZ, SIG_IGN);
  // libgcrypt set up, its log handler first, before any of its calls can write to the screen.
  settings::cryptoready();
}
