// The real console on Windows: keys with _getch, standard input on fd 0 in binary mode through the
// same reader as everywhere, output on fd 1 in the runtime's text mode, screen clear through the
// console API. All Win32 console handling of the program lives in wincon.cpp.
#pragma once

#include <cstddef>

#include "console/device.h"

namespace console {

class WinConsole : public Device {
 public:
  WinConsole();
  ~WinConsole() override;

  // One code per read: a function or arrow key gives two, the first 0 or 224.
  int key() override;
  std::size_t input(char* buf, std::size_t n) override;
  void output(const char* bytes, std::size_t n) override;
  void flush() override;
  // Blanks the whole screen buffer and puts the cursor at its top left; nothing when standard
  // output is not a console.
  void screenclear() override;

 private:
  char out_[8192];
  std::size_t outlen_ = 0;
  int stdinmode_ = -1;  // fd 0's translation mode before ours, put back on exit
};

}  // namespace console
