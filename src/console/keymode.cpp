#include "console/keymode.h"

#include <errno.h>
#include <signal.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace console {

namespace {

// The signals the discipline takes over: every one whose default action ends the process puts the
// terminal back and ends as before; the stopping ones put it back and stop; SIGCONT takes key mode
// up again. Which signals a system has, and how many real-time ones, is known only here.
constexpr int kEnding[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#if defined(SIGPOLL) && defined(__linux__)  // elsewhere SIGIO is ignored by default
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
constexpr int kStopping[] = {SIGTSTP, SIGTTIN, SIGTTOU};

bool ending(int sig) {
  for (int s : kEnding)
    if (s == sig) return true;
#ifdef SIGRTMIN
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return true;  // ends the process by default, unused here
#endif
  return false;
}

bool stopping(int sig) {
  for (int s : kStopping)
    if (s == sig) return true;
  return false;
}

bool handled(int sig) {
  return ending(sig) || stopping(sig) || sig == SIGCONT;
}

// What the signal handlers need. They cannot reach the KeyMode object, so this is the one place
// where the terminal's state is kept at file scope; the handlers only read it, and call nothing but
// tcsetattr, sigaction, sigprocmask and raise, which are async-signal-safe.
// Which settings the terminal has: its own, key mode's or line mode's.
enum Mode : int { kOwn, kKeys, kLines };

struct State {
  int fd = -1;
  int when = TCSANOW;
  termios own;
  termios keys;
  termios lines;
  bool haslines = false;  // leave gives line mode rather than the terminal's own
  volatile sig_atomic_t mode = kOwn;
  struct sigaction replaced[NSIG];  // by signal number
  bool taken[NSIG] = {};
  void (*undo)() = nullptr;  // atendingsignal's
};
State state;

// Only when key or line mode is on: otherwise the settings are the terminal's own already, and a
// process stopped in the background must not change them under the one in the foreground.
void ownsettings() {
  if (state.mode != kOwn) tcsetattr(state.fd, TCSANOW, &state.own);
}

void keysagain() {
  if (state.mode == kKeys) tcsetattr(state.fd, TCSANOW, &state.keys);
  if (state.mode == kLines) tcsetattr(state.fd, TCSANOW, &state.lines);
}

void onending(int sig, siginfo_t* info, void*);
void onstopping(int sig);
void oncontinue(int sig);

// Every handler runs with all the signals blocked, so none of them interrupts another: a SIGTTOU
// that putting the settings back raises in a background process then waits, and the settings are
// put back all the same (a blocked SIGTTOU lets tcsetattr through).
struct sigaction handler(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  if (ending(sig)) {
    sa.sa_sigaction = onending;
    sa.sa_flags = SA_SIGINFO;
  } else {
    sa.sa_handler = stopping(sig) ? onstopping : oncontinue;
  }
  sa.sa_flags |= SA_RESTART;
  sigfillset(&sa.sa_mask);
  return sa;
}

// A fault of the program itself, which the faulting instruction raises again as soon as the
// handler returns; then with the replaced disposition (the default, or a sanitizer's report with
// the true address), so it is not raised here a second time.
bool fault(int sig, const siginfo_t* info) {
  bool synchronous = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
  return synchronous && info != nullptr && info->si_code > 0;  // from the kernel, not from kill
}

// The one place where an ending signal undoes what the process changed outside itself before it
// goes: what atendingsignal names (a delete's scratch file), then the terminal's settings.
void beforeending() {
  if (state.undo) state.undo();
  ownsettings();
}

// Undo, then let the replaced disposition take the signal: raised here, it is delivered as soon as
// the handler returns and unblocks it.
void onending(int sig, siginfo_t* info, void*) {
  int saved = errno;
  beforeending();
  sigaction(sig, &state.replaced[sig], nullptr);
  if (!fault(sig, info)) raise(sig);
  errno = saved;
}

// Put back and stop; continued, handle the next stop too and take key mode up again.
void onstopping(int sig) {
  int saved = errno;
  ownsettings();
  sigaction(sig, &state.replaced[sig], nullptr);
  raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);  // the stop happens here
  struct sigaction again = handler(sig);
  sigaction(sig, &again, nullptr);
  keysagain();
  errno = saved;
}

// A stop that no handler saw (SIGSTOP), or a shell that changed the settings meanwhile: a key read
// that waits has its mode back.
void oncontinue(int) {
  int saved = errno;
  keysagain();
  errno = saved;
}

}  // namespace

void atendingsignal(void (*undo)()) {
  state.undo = undo;
}

KeyMode::KeyMode(int fd, termios (*keys)(const termios& own), int when) {
  if (state.fd >= 0) std::abort();  // one at a time
  termios own;
  if (fd < 0 || tcgetattr(fd, &own) != 0) return;
  state.fd = fd;
  state.when = when;
  state.own = own;
  state.keys = keys(own);
  state.haslines = false;
  state.mode = kOwn;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!handled(sig)) continue;
    struct sigaction ours = handler(sig);
    if (sigaction(sig, &ours, &state.replaced[sig]) != 0) continue;  // one the C library keeps
    bool ignored =
        !(state.replaced[sig].sa_flags & SA_SIGINFO) && state.replaced[sig].sa_handler == SIG_IGN;
    state.taken[sig] = !ignored;
    // Ignored by whoever started us (nohup, say), or by this program (SIGXFSZ): it stays ignored.
    if (ignored) sigaction(sig, &state.replaced[sig], nullptr);
  }
  usable_ = true;
}

KeyMode::~KeyMode() {
  if (!usable_) return;
  // The settings first: a signal between the two steps finds the terminal already as it was.
  state.mode = kOwn;
  tcsetattr(state.fd, state.when, &state.own);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (state.taken[sig]) sigaction(sig, &state.replaced[sig], nullptr);
    state.taken[sig] = false;
  }
  state.fd = -1;
}

bool KeyMode::enter() {
  if (!usable_) return false;
  if (state.mode == kKeys) return true;
  const Mode before = static_cast<Mode>(state.mode);
  // Marked first: a stop in the middle takes key mode up again when continued.
  state.mode = kKeys;
  if (tcsetattr(state.fd, state.when, &state.keys) == 0) return true;
  state.mode = before;
  return false;
}

void KeyMode::leave() {
  if (!usable_ || state.mode != kKeys) return;
  state.mode = state.haslines ? kLines : kOwn;
  tcsetattr(state.fd, state.when, state.haslines ? &state.lines : &state.own);
}

void KeyMode::lines(termios (*lines)(const termios& own)) {
  if (!usable_) return;
  state.lines = lines(state.own);
  state.haslines = true;
  if (state.mode == kKeys) return;
  state.mode = kLines;
  tcsetattr(state.fd, state.when, &state.lines);
}

}  // namespace console
