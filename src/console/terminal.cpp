// The POSIX terminal's half of the real console device; wincon.cpp is the Windows console's.
#include "console/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace console {

namespace {

// What a signal handler needs to put the terminal back. Signal handlers cannot reach the device
// object, so this is the one place where the terminal's state is kept at file scope.
struct TtyState {
  int fd = -1;
  struct termios saved;
  struct termios keys;
  volatile sig_atomic_t inkeymode = 0;
};
TtyState tty;

const int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restoretty() {
  if (tty.fd >= 0) tcsetattr(tty.fd, TCSANOW, &tty.saved);
}

// Restore, then die of the same signal with its default action.
void onfatal(int sig) {
  int saved = errno;
  restoretty();
  signal(sig, SIG_DFL);
  raise(sig);  // delivered as soon as this handler returns
  errno = saved;
}

void oncont(int) {
  int saved = errno;
  if (tty.inkeymode && tty.fd >= 0) tcsetattr(tty.fd, TCSANOW, &tty.keys);
  errno = saved;
}

void onstop(int sig) {
  int saved = errno;
  restoretty();
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);  // the stop happens here
  // Continued: handle the next stop too, and put the key mode back if a key read is waiting.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onstop;
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
  if (tty.inkeymode && tty.fd >= 0) tcsetattr(tty.fd, TCSANOW, &tty.keys);
  errno = saved;
}

void handle(int sig, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// Key mode: one byte at a time, unechoed, and Enter arriving as the carriage return it is. Signal
// keys (Ctrl-C) keep working, and output processing is left as it was.
struct termios keymode(const struct termios& from) {
  struct termios t = from;
  t.c_lflag &= ~(ICANON | ECHO | ECHONL);
  t.c_iflag &= ~(ICRNL | INLCR | IGNCR);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// Key mode lasts from one key read to the next and ends only when a line is read or the program
// ends: a key typed between two reads of a masked entry is then never echoed by the terminal.
void enterkeymode() {
  if (tty.fd < 0 || tty.inkeymode) return;
  tty.inkeymode = 1;
  tcsetattr(tty.fd, TCSANOW, &tty.keys);
}

void leavekeymode() {
  if (tty.fd < 0 || !tty.inkeymode) return;
  tty.inkeymode = 0;
  restoretty();
}

void writeall(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // output is gone; the dialogue goes on without it
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

struct Terminal::System {};

Terminal::Terminal() : system_(new System) {
  signal(SIGPIPE, SIG_IGN);
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && tcgetattr(fd, &tty.saved) == 0) {
    tty.keys = keymode(tty.saved);
    tty.fd = fd;
  } else if (fd >= 0) {
    ::close(fd);
  }
  for (int sig : kFatalSignals) handle(sig, onfatal);
  handle(SIGTSTP, onstop);
  handle(SIGCONT, oncont);
}

Terminal::~Terminal() {
  flush();
  for (int sig : kFatalSignals) signal(sig, SIG_DFL);
  signal(SIGTSTP, SIG_DFL);
  signal(SIGCONT, SIG_DFL);
  if (tty.fd >= 0) {
    tty.inkeymode = 0;
    restoretty();
    ::close(tty.fd);
    tty.fd = -1;
  }
}

int Terminal::key() {
  if (tty.fd < 0) {
    flush();
    return -1;  // no keyboard: no key can ever come
  }
  enterkeymode();
  flush();
  for (;;) {
    unsigned char c;
    ssize_t r = ::read(tty.fd, &c, 1);
    if (r == 1) return c;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}

std::size_t Terminal::input(char* buf, std::size_t n) {
  leavekeymode();
  flush();
  for (;;) {
    ssize_t r = ::read(STDIN_FILENO, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return 0;
  }
}

void Terminal::output(const char* bytes, std::size_t n) {
  if (n > sizeof out_ - outlen_) flush();
  if (n >= sizeof out_) {
    writeall(STDOUT_FILENO, bytes, n);
    return;
  }
  std::memcpy(out_ + outlen_, bytes, n);
  outlen_ += n;
}

void Terminal::flush() {
  writeall(STDOUT_FILENO, out_, outlen_);
  outlen_ = 0;
}

void Terminal::screenclear() {
  output(kClearSequence, sizeof kClearSequence - 1);
}

}  // namespace console
