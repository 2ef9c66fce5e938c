// Linux's wait for a lock: blocked in F_OFD_SETLKW, so that the lock is had the moment it is given
// back; a one-shot timer's signal ends the blocked call when it is time to tell the wait, and the
// call is made again.
#include <errno.h>
#include <signal.h>
#include <sys/time.h>

#include "store/lock.h"

namespace store {

namespace {

// Does nothing: it is there so that SIGALRM interrupts the lock call instead of ending the
// program, installed without SA_RESTART for that.
void woken(int) {}

// The timer fires first when the wait is to be told, then every 10 ms until it is disarmed: a
// first signal that came just before the lock call began to block would otherwise be missed.
void arm(bool on) {
  struct itimerval t = {};
  if (on) {
    t.it_value.tv_sec = kTellAfterMs / 1000;
    t.it_value.tv_usec = static_cast<suseconds_t>(kTellAfterMs % 1000) * 1000;
    t.it_interval.tv_usec = 10000;
  }
  setitimer(ITIMER_REAL, &t, nullptr);
}

}  // namespace

sys::Err waitforlock(int fd, long long start, long long length, sys::LockMode mode,
                     Listener* listener) {
  struct sigaction wake = {}, before = {};
  wake.sa_handler = woken;
  sigemptyset(&wake.sa_mask);
  const bool timed = listener && sigaction(SIGALRM, &wake, &before) == 0;
  if (timed) arm(true);
  long long began = 0;
  bool told = !timed || sys::calls().clock(&began) != 0;
  bool had = false;
  int err = 0;
  for (;;) {
    if (sys::calls().lock(fd, start, length, mode, true) == 0) {
      had = true;
      break;
    }
    if (errno != EINTR) {
      err = errno;
      break;
    }
    long long now = 0;
    if (!told && sys::calls().clock(&now) == 0 && now - began >= kTellAfterMs) {
      arm(false);
      told = true;
      listener->waiting();
    }
  }
  if (timed) {
    arm(false);
    sigaction(SIGALRM, &before, nullptr);
  }
  return had ? sys::Err() : sys::Err(err != 0 ? err : EIO);
}

}  // namespace store
