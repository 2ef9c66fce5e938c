#include <io.h>
#include <windows.h>

#include "store/whoami.h"

namespace store {

Whoami whoami() {
  Whoami w;
  char name[257];
  DWORD n = sizeof name;
  if (::GetUserNameA(name, &n) && n > 1) w.user.assign(name, n - 1);
  // The console a program was started in has no name of its own that another window's lacks.
  for (int fd = 0; fd <= 2 && w.tty.empty(); ++fd)
    if (::_isatty(fd)) w.tty = "console";
  w.pid = static_cast<long long>(::GetCurrentProcessId());
  return w;
}

}  // namespace store
