// vardock-passwd on a POSIX terminal; passwdwindows.cpp is the Windows console's half.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "console/keymode.h"
#include "passwdterminal.h"

namespace passwd {

namespace {

// Raw keys: every key as typed, even those that would otherwise signal, edit or stop the output.
termios rawkeys(const termios& own) {
  termios t = own;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO        // nothing typed shows
                                      | ICANON    // keys, not lines
                                      | ISIG      // Ctrl-C, Ctrl-Z, Ctrl-\ are keys, which cancel
                                      | IEXTEN);  // Ctrl-V and Ctrl-O are keys too
  t.c_iflag &= ~static_cast<tcflag_t>(IXON);      // and so are Ctrl-S and Ctrl-Q
  t.c_cc[VMIN] = 1;                               // a read returns after one key
  t.c_cc[VTIME] = 0;                              // and waits for it as long as it takes
  return t;
}

}  // namespace

bool interactive() {
  return isatty(0) == 1;
}

int openterminal() {
  return ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
}

void say(int fd, const char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = ::write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

// TCSAFLUSH: what was typed before the prompt is no part of the password.
struct RawKeys::System {
  explicit System(int fd) : keys(fd, rawkeys, TCSAFLUSH), active(keys.enter()) {}
  console::KeyMode keys;
  bool active;
};

RawKeys::RawKeys(int fd) : system_(new System(fd)) {}

RawKeys::~RawKeys() = default;

bool RawKeys::active() const {
  return system_->active;
}

bool waitkey(int fd, char& c) {
  for (;;) {
    ssize_t r = ::read(fd, &c, 1);
    if (r == 1) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) {  // a descriptor left non-blocking by whoever started us
      pollfd ready = {fd, POLLIN, 0};
      poll(&ready, 1, -1);
      continue;
    }
    return false;
  }
}

}  // namespace passwd
