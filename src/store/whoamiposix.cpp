/*
 * Fills a Whoami from the effective uid and what can be looked up; a failed lookup leaves a
 * fallback, not an error.
 */
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "store/whoami.h"
#include "sys/sys.h"

namespace store {

Whoami whoami() {
  Whoami w;
  w.hasuid = true;
  w.uid = sys::calls().geteuid();
  // Set first: an account with no entry, or one too long for buf, keeps its number, such as
  // "1000".
  w.user = std::to_string(w.uid);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(static_cast<uid_t>(w.uid), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name)
    w.user = found->pw_name;
  for (int fd = 0; fd <= 2 && w.tty.empty(); ++fd) {
    char name[256];
    if (::isatty(fd) && ::ttyname_r(fd, name, sizeof name) == 0) w.tty = name;
  }
  w.pid = static_cast<long long>(::getpid());
  return w;
}

}  // namespace store
