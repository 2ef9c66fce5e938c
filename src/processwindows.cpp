// The process's set-up on Windows; processposix.cpp is POSIX' half. Windows writes no core file of
// a console program by itself and has no file-size limit signal, so there is nothing to set up.
#include "process.h"

void startprocess() {}

EndingSignals::EndingSignals(void (*)()) {}
EndingSignals::~EndingSignals() = default;
