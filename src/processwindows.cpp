// The process's set-up on Windows; processposix.cpp is POSIX' half. Windows writes no core file of
// a console program by itself and has no file-size limit signal.
#include "process.h"
#include "settings/passwordhash.h"

void startprocess() {
  // libgcrypt set up, its log handler first, before any of its calls can write to the screen, and
  // before anything can use up the descriptors: it reads a file of /proc when it starts, and aborts
  // the process when it cannot (a temporary file's name is one of its nonces).
  settings::cryptoready();
}

EndingSignals::EndingSignals(void (*)()) {}
// Not defaulted: POSIX' half puts the handlers back here, so the class is not trivial there.
EndingSignals::~EndingSignals() {}  // NOLINT(performance-trivially-destructible)
