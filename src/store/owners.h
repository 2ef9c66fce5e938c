// Whose a file is that the store makes in a station: one rule for every program (vardock's add
// and delete, vardock-passwd, vardock-admin's restore, import, check --repair, backup and export,
// the station's lock file), so that a file made by root, say, stays one that the station's account
// can open. A file that replaces another gets that file's owner and group; a new one gets those of
// the directory it is made in, but for a copy the administrator names outside the station
// directory (the working directory), which stays the account's own. The register's replacement
// keeps its mode; every other file is made mode 0600.
#pragma once

#include "sys/err.h"
#include "sys/sys.h"

namespace store {

struct Heir {
  bool owned = false;  // uid and gid are given; else the file stays the making account's
  unsigned uid = 0;
  unsigned gid = 0;
  int perms = 0600;
};

// For a file about to be made at `path`, replacing the regular file there if there is one.
Heir heirof(const char* path);
// For a new file at `path`, whatever is there now (the register that an add has just made): the
// owner and group of its directory.
Heir heirofnew(const char* path);
// For a backup or an export at `path`, named on the command line: heirof, but a new file outside
// the station directory is left to the account that makes it.
Heir heirofcopy(const char* path);
// For a file that replaces the open file `replaced`.
Heir heirof(const sys::FileStat& replaced);

// The owner of the directory that `path` lies in: whoever may replace the file at `path` anyway.
// False when it cannot be looked at.
bool directoryowner(const char* path, unsigned& uid);

// Gives the open file `fd` the heir's owner and group where this account may (root; or the owner
// itself, for a group it belongs to), else the group alone where it may, else leaves them; then
// its mode, exactly (the umask may only have taken bits away). Only the mode's failure is told.
sys::Err bestow(int fd, const Heir& heir);

}  // namespace store
