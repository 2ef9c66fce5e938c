// Windows' wait for a lock: a thread of its own blocks in LockFileEx, so that the lock is had the
// moment it is given back, while this one waits on the thread's handle, long enough to tell the
// wait when its time comes, then for as long as it takes.
#include <errno.h>
#include <windows.h>

#include "store/lock.h"

namespace store {

namespace {

struct Wait {
  int fd;
  long long start;
  long long length;
  sys::LockMode mode;
  int result;
  int err;  // errno is the thread's own
};

DWORD WINAPI blockin(void* arg) {
  Wait* w = static_cast<Wait*>(arg);
  w->result = sys::calls().lock(w->fd, w->start, w->length, w->mode, true);
  w->err = w->result == 0 ? 0 : errno;
  return 0;
}

}  // namespace

sys::Err waitforlock(int fd, long long start, long long length, sys::LockMode mode,
                     Listener* listener) {
  Wait w = {fd, start, length, mode, -1, 0};
  long long began = 0;
  sys::calls().clock(&began);
  // Without a listener there is nothing to tell: the wait is made here.
  HANDLE thread = listener ? ::CreateThread(nullptr, 0, blockin, &w, 0, nullptr) : nullptr;
  if (!thread) {
    blockin(&w);
  } else {
    // The time the thread took to start counts.
    long long now = began;
    sys::calls().clock(&now);
    const long long left = kTellAfterMs - (now - began);
    if (::WaitForSingleObject(thread, left > 0 ? static_cast<DWORD>(left) : 0) == WAIT_TIMEOUT) {
      listener->waiting();
      ::WaitForSingleObject(thread, INFINITE);
    }
    ::CloseHandle(thread);
  }
  return w.result == 0 ? sys::Err() : sys::Err(w.err != 0 ? w.err : EIO);
}

}  // namespace store
