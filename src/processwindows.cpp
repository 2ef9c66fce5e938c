// The process's set-up on Windows; processposix.cpp is POSIX' half. Windows writes no core file of
// a console program by itself and has no file-size limit signal; its ending events are console
// events, not signals.
#include <windows.h>

#include "process.h"
#include "settings/passwordhash.h"

void startprocess() {
  // libgcrypt set up, its log handler first, before any of its calls can write to the screen, and
  // before anything can use up the descriptors: it reads a file of /proc when it starts, and aborts
  // the process when it cannot (a temporary file's name is one of its nonces).
  settings::cryptoready();
}

namespace {

// What the console's ending events undo first, and the thread that works meanwhile: the one
// EndingSignals in force.
void (*undoing)() = nullptr;
HANDLE worker = nullptr;
// Held by the working thread through an Undivided step; the handler takes it before it stops the
// thread, so that it never stops it in the middle of one.
SRWLOCK undivided = SRWLOCK_INIT;

// Ctrl-C, Ctrl-Break, the console window closed, the session's end. The handler runs in a thread
// of its own: the working thread is stopped first, as a signal stops it, so that nothing is written
// beside the undo (the temporary files removed by name, which every handle of theirs shares for
// deletion; an import cut back); then the next handler, the system's own, ends the process. A mark
// of delete-on-close does the same for a process that is killed, but only while the mark is set.
BOOL WINAPI onending(DWORD) {
  ::AcquireSRWLockExclusive(&undivided);
  if (worker) ::SuspendThread(worker);
  ::ReleaseSRWLockExclusive(&undivided);
  if (undoing) undoing();
  return FALSE;
}

}  // namespace

EndingSignals::EndingSignals(void (*undo)()) {
  undoing = undo;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                         &worker, 0, FALSE, DUPLICATE_SAME_ACCESS))
    worker = nullptr;
  ::SetConsoleCtrlHandler(onending, TRUE);
}

EndingSignals::~EndingSignals() {
  ::SetConsoleCtrlHandler(onending, FALSE);
  if (worker) ::CloseHandle(worker);
  worker = nullptr;
  undoing = nullptr;
}

Undivided::Undivided() {
  ::AcquireSRWLockExclusive(&undivided);
  held_ = true;
}

Undivided::~Undivided() {
  if (held_) ::ReleaseSRWLockExclusive(&undivided);
}
