// Where vardock-passwd asks a person for a setting. One system's half is built: passwdposix.cpp
// (the controlling terminal) or passwdwindows.cpp (the Windows console).
#pragma once

#include <memory>

namespace passwd {

// A person at standard input: a terminal, or the Windows console itself (not a file or pipe).
bool interactive();

// The terminal's descriptor for prompts, lines and keys, or -1 where the system has no one
// descriptor for them all (the Windows console: keys come from _getch, lines from fd 0 and
// prompts through say).
int openterminal();

// Writes text where the person sees it: on fd, or on the Windows console's screen.
void say(int fd, const char* text);

// While it lives, keys come one by one and unechoed, every key as typed (Ctrl-C among them, which
// the masked entry takes as a cancel); the terminal's own mode comes back when it goes out of
// scope, and whenever a signal ends or stops the program meanwhile.
class RawKeys {
 public:
  explicit RawKeys(int fd);
  ~RawKeys();
  RawKeys(const RawKeys&) = delete;
  RawKeys& operator=(const RawKeys&) = delete;
  bool active() const;

 private:
  struct System;
  std::unique_ptr<System> system_;
};

// One key; false at the end, or on an error.
bool waitkey(int fd, char& c);

}  // namespace passwd
