// The real console device: standard input on fd 0, keys from the keyboard unechoed, output on
// fd 1. One system's half is built: terminal.cpp for a POSIX terminal (keys from the controlling
// terminal; all termios handling of the program is there and in keymode.cpp), wincon.cpp for the
// Windows console (keys with _getch, screen clear through the console API).
#pragma once

#include <cstddef>
#include <memory>

#include "console/device.h"

namespace console {

// What the handler of a signal that ends the program (on Windows, of a console control event: a
// Ctrl-Break, a closed window) calls first: the little that must be undone even then, such as the
// scratch file of a delete under way. It must be async-signal-safe. Set by main; null for nothing.
void atabnormalend(void (*undo)());

// The charset the user's terminal takes bytes in, by which a Terminal shows stored text: as the
// locale names it on POSIX (LC_ALL, LC_CTYPE, LANG, through setlocale and nl_langinfo; the
// program's own locale is left as it was), the console's output code page on Windows. A tool asks
// it for output that a terminal shows, directly or through a pager.
Charset terminalcharset();

class Terminal : public Device {
 public:
  Terminal();
  ~Terminal() override;

  // Whether there is a keyboard to read keys from: a controlling terminal, or the Windows console.
  bool keyboard() const;

  // One code per key press: on a POSIX terminal an escape sequence (an arrow, a function key,
  // Alt and a key) is one key, ESC; on the Windows console a function or arrow key gives two
  // codes, the first 0 or 224, as _getch gives them.
  int key() override;
  std::size_t input(char* buf, std::size_t n) override;
  void output(const char* bytes, std::size_t n) override;
  void flush() override;
  void outputnowait(const char* bytes, std::size_t n) override;
  void screenclear() override;
  // A terminal whose charset is not UTF-8, on POSIX, once an encoding is declared: its text is
  // converted (through the system's converter) from and into UTF-8.
  bool fromterminal(std::string_view typed, std::string& utf8, std::size_t* bad) override;
  void toterminal(std::string_view utf8, std::string& out) override;

 protected:
  // POSIX: the terminal's charset is taken from the locale; UTF-8 lines are read with an erase of
  // whole characters. Windows: the console is read and written through its wide calls.
  void declared() override;

 private:
  struct System;  // what the system's half keeps
  std::unique_ptr<System> system_;
  char out_[8192];
  std::size_t outlen_ = 0;
};

}  // namespace console
