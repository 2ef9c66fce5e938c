// Who this process is, for the journal's entries: each system's half is whoamiposix.cpp or
// whoamiwindows.cpp. Asked once a process, outside the system-call table: none of it touches a file
// of the station.
#pragma once

#include <string>

namespace store {

struct Whoami {
  std::string user;     // the system account's name; its number where it has no name
  bool hasuid = false;  // POSIX: uid is the effective account; Windows has none
  unsigned uid = 0;
  std::string tty;  // the terminal of standard input, output or error; "" for none
  long long pid = 0;
};

Whoami whoami();

}  // namespace store
