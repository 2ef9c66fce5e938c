#include "console/keyreader.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace console {

namespace {

constexpr int kEsc = 27;

bool within(int c, int low, int high) {
  return c >= low && c <= high;
}

}  // namespace

int KeyReader::byte(int timeoutms) {
  if (pending_ >= 0) {
    int c = pending_;
    pending_ = -1;
    return c;
  }
  for (;;) {
    pollfd ready = {fd_, POLLIN, 0};
    int r = ::poll(&ready, 1, timeoutms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return kNone;
    if (r < 0) return -1;
    unsigned char c;
    ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) return c;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return -1;  // the terminal is gone
  }
}

void KeyReader::sequence() {
  int c = byte(waitms_);
  if (c == kEsc) c = byte(waitms_);  // Alt with the key of the sequence that follows
  if (c == '[') {
    for (c = byte(waitms_); within(c, 0x20, 0x3f); c = byte(waitms_)) {
    }
    if (within(c, 0x40, 0x7e)) return;  // the final byte
  } else if (c == 'O') {
    c = byte(waitms_);
    if (within(c, 0x40, 0x7e)) return;
  } else {
    return;  // ESC alone, or Alt and the byte, which is part of the key
  }
  // A sequence cut short by a byte that cannot be in it: that byte is the next key.
  if (c >= 0) pending_ = c;
}

int KeyReader::key() {
  int c = byte(-1);
  if (c == kEsc) sequence();
  return c == kNone ? -1 : c;
}

}  // namespace console
