#include "console/keymode.h"

#include <errno.h>
#include <signal.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace console {

namespace {

// The signals the discipline takes over. Ending ones put the terminal back and end as before;
// stopping ones put it back and stop; SIGCONT takes key mode up again.
const int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int kStopping[] = {SIGTSTP, SIGTTIN, SIGTTOU};
const int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr std::size_t kCount = sizeof kHandled / sizeof kHandled[0];

// What the signal handlers need. They cannot reach the KeyMode object, so this is the one place
// where the terminal's state is kept at file scope; the handlers only read it, and call nothing but
// tcsetattr, sigaction, sigprocmask and raise, which are async-signal-safe.
struct State {
  int fd = -1;
  int when = TCSANOW;
  termios own;
  termios keys;
  volatile sig_atomic_t inkeys = 0;
  struct sigaction replaced[kCount];
  bool taken[kCount] = {};
};
State state;

std::size_t slot(int sig) {
  std::size_t i = 0;
  while (i + 1 < kCount && kHandled[i] != sig) ++i;
  return i;
}

// Only when key mode is on: otherwise the settings are the terminal's own already, and a process
// stopped in the background must not change them under the one in the foreground.
void ownsettings() {
  if (state.inkeys) tcsetattr(state.fd, TCSANOW, &state.own);
}

void keysagain() {
  if (state.inkeys) tcsetattr(state.fd, TCSANOW, &state.keys);
}

void onending(int sig);
void onstopping(int sig);
void oncontinue(int sig);

// Every handler runs with all the handled signals blocked, so none of them interrupts another: a
// SIGTTOU that putting the settings back raises in a background process then waits, and the
// settings are put back all the same (a blocked SIGTTOU lets tcsetattr through).
struct sigaction handler(void (*on)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : kHandled) sigaddset(&sa.sa_mask, sig);
  return sa;
}

void (*handlerfor(int sig))(int) {
  for (int s : kEnding)
    if (s == sig) return onending;
  for (int s : kStopping)
    if (s == sig) return onstopping;
  return oncontinue;
}

// Put back, then let the replaced disposition take the signal: raised here, it is delivered as soon
// as the handler returns and unblocks it.
void onending(int sig) {
  int saved = errno;
  ownsettings();
  sigaction(sig, &state.replaced[slot(sig)], nullptr);
  raise(sig);
  errno = saved;
}

// Put back and stop; continued, handle the next stop too and take key mode up again.
void onstopping(int sig) {
  int saved = errno;
  ownsettings();
  sigaction(sig, &state.replaced[slot(sig)], nullptr);
  raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);  // the stop happens here
  struct sigaction again = handler(onstopping);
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

KeyMode::KeyMode(int fd, termios (*keys)(const termios& own), int when) {
  if (state.fd >= 0) std::abort();  // one at a time
  termios own;
  if (fd < 0 || tcgetattr(fd, &own) != 0) return;
  state.fd = fd;
  state.when = when;
  state.own = own;
  state.keys = keys(own);
  state.inkeys = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    struct sigaction ours = handler(handlerfor(kHandled[i]));
    sigaction(kHandled[i], &ours, &state.replaced[i]);
    state.taken[i] = state.replaced[i].sa_handler != SIG_IGN;
    // Ignored by whoever started us (nohup, say): it stays ignored.
    if (!state.taken[i]) sigaction(kHandled[i], &state.replaced[i], nullptr);
  }
  usable_ = true;
}

KeyMode::~KeyMode() {
  if (!usable_) return;
  // The settings first: a signal between the two steps finds the terminal already as it was.
  state.inkeys = 0;
  tcsetattr(state.fd, state.when, &state.own);
  for (std::size_t i = 0; i < kCount; ++i) {
    if (state.taken[i]) sigaction(kHandled[i], &state.replaced[i], nullptr);
    state.taken[i] = false;
  }
  state.fd = -1;
}

bool KeyMode::enter() {
  if (!usable_) return false;
  if (state.inkeys) return true;
  // Marked first: a stop in the middle takes key mode up again when continued.
  state.inkeys = 1;
  if (tcsetattr(state.fd, state.when, &state.keys) == 0) return true;
  state.inkeys = 0;
  return false;
}

void KeyMode::leave() {
  if (!usable_ || !state.inkeys) return;
  state.inkeys = 0;
  tcsetattr(state.fd, state.when, &state.own);
}

}  // namespace console
