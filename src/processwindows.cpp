// The process's set-up on Windows; processposix.cpp is POSIX' half. Windows writes no core file of
// a console program by itself and has no file-size limit signal.
#include "process.h"
#include "settings/passwordhash.h"

void startprocess() {
  // libgcrypt set up, its log handler first, before any of its calls can write to the screen.
  settings::cryptoready();
}
