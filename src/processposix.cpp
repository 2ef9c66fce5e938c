// The process's set-up on POSIX; processwindows.cpp is Windows' half.
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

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
  // libgcrypt set up, its log handler first, before any of its calls can write to the screen, and
  // before anything can use up the descriptors: it reads a file of /proc when it starts, and aborts
  // the process when it cannot (a temporary file's name is one of its nonces).
  settings::cryptoready();
}

namespace {

// The signals whose default action ends the process and that a program may be sent; the faults
// of the program itself (SIGSEGV and the like) are left to their default.
constexpr int kEnding[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE,
    SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGPWR
    SIGPWR,
#endif
};

// What the handler needs; it can reach nothing else.
struct Ending {
  void (*undo)() = nullptr;
  struct sigaction replaced[NSIG];
  bool taken[NSIG] = {};
};
Ending ending;

// Undo, then the replaced disposition: raised here, the signal is delivered once the handler
// returns and unblocks it.
void onending(int sig) {
  const int saved = errno;
  if (ending.undo) ending.undo();
  sigaction(sig, &ending.replaced[sig], nullptr);
  raise(sig);
  errno = saved;
}

}  // namespace

EndingSignals::EndingSignals(void (*undo)()) {
  if (ending.undo) std::abort();  // one at a time
  ending.undo = undo;
  struct sigaction ours;
  std::memset(&ours, 0, sizeof ours);
  ours.sa_handler = onending;
  sigfillset(&ours.sa_mask);  // no other ending signal cuts into the undo
  for (int sig : kEnding) {
    if (sigaction(sig, &ours, &ending.replaced[sig]) != 0) continue;
    const bool ignored =
        !(ending.replaced[sig].sa_flags & SA_SIGINFO) && ending.replaced[sig].sa_handler == SIG_IGN;
    ending.taken[sig] = !ignored;
    // Ignored by whoever started us (nohup, say): it stays ignored.
    if (ignored) sigaction(sig, &ending.replaced[sig], nullptr);
  }
}

EndingSignals::~EndingSignals() {
  for (int sig : kEnding) {
    if (ending.taken[sig]) sigaction(sig, &ending.replaced[sig], nullptr);
    ending.taken[sig] = false;
  }
  ending.undo = nullptr;
}

Undivided::Undivided() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : kEnding) sigaddset(&ending, sig);
  held_ = sigprocmask(SIG_BLOCK, &ending, &before_) == 0;
}

Undivided::~Undivided() {
  // A signal that came meanwhile is delivered here, before sigprocmask returns.
  if (held_) sigprocmask(SIG_SETMASK, &before_, nullptr);
}
