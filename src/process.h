// What each of vardock's programs sets up about its own process before anything else. One system's
// half is built: processposix.cpp or processwindows.cpp.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

// Never dumpable: no core file and no debugger of the same account may read what the process holds
// (typed keys, the settings' hashes), as password programs are. A write past a file-size limit
// fails with EFBIG, which the store reports, instead of killing the process with SIGXFSZ between
// two writes. Call it first in main.
void startprocess();

// For a program without a terminal's key mode (vardock-admin, whose console/keymode.h handles
// vardock's): while one lives, every signal whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1...) first calls `undo`, which must be
// async-signal-safe, and then ends the process as it would have. A signal ignored when it began
// stays ignored. One at a time. On Windows the console's ending events (Ctrl-C, Ctrl-Break, the
// window closed) do the same: the working thread stopped, undo, the process ended.
class EndingSignals {
 public:
  explicit EndingSignals(void (*undo)());
  ~EndingSignals();
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;
};

// While one lives, the ending signals (on Windows the console's ending events) wait: a step of
// several calls that must not be cut in two (a register replaced, then the setting that says what
// it holds) is not ended between them by one; a signal that came meanwhile ends the process once
// it is gone, through EndingSignals' undo as usual. Only kill -9 (and a power cut) can still come
// between. Nest none.
class Undivided {
 public:
  Undivided();
  ~Undivided();
  Undivided(const Undivided&) = delete;
  Undivided& operator=(const Undivided&) = delete;

 private:
  bool held_ = false;
#ifndef _WIN32
  sigset_t before_;  // the signal mask it replaced
#endif
};
