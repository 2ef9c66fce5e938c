// The real console on a POSIX terminal: standard input on fd 0, keys from the controlling terminal,
// output on fd 1. All termios handling of the program lives in terminal.cpp.
#pragma once

#include <cstddef>

#include "console/device.h"

namespace console {

class Terminal : public Device {
 public:
  Terminal();
  ~Terminal() override;

  int key() override;
  std::size_t input(char* buf, std::size_t n) override;
  void output(const char* bytes, std::size_t n) override;
  void flush() override;
  void screenclear() override;

 private:
  char out_[8192];
  std::size_t outlen_ = 0;
};

}  // namespace console
