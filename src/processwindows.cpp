// The process's set-up on Windows; processposix.cpp is POSIX' half. Windows writes no core file of
// a console program by itself and has no file-size limit signal, so there is nothing to set up.
#include "process.h"

void startprocess() {}

EndingSignals::EndingSignals(void (*)()) {}
// Not defaulted: POSIX' half puts the handlers back here, so the class is not trivial there.
EndingSignals::~EndingSignals() {}  // NOLINT(performance-trivially-destructible)
