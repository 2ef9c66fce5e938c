/*
 * Builds a rename that never replaces, and a directory sync, from single table calls, keeping the
 * first error that matters.
 */
#include "sys/rename.h"

#include <errno.h>
#include <fcntl.h>

#include <string>

#include "sys/fd.h"
#include "sys/sys.h"

namespace sys {

Err renamenoreplace(const char* from, const char* to) {
  if (calls().renamenoreplace(from, to) == 0) return Err();
  const Err err = Err::last();
  if (err.no() != EINVAL && err.no() != ENOSYS && err.no() != ENOTSUP) return err;
  if (calls().link(from, to) != 0) return Err::last();
  if (calls().unlink(from) == 0) return Err();
  // Saved before the second unlink, which may overwrite errno.
  const Err unlinked = Err::last();
  calls().unlink(to);
  return unlinked;
}

Err syncdir(const char* path) {
  if (!kSyncDirectories) return Err();
  std::string dir(path);
  const std::string::size_type slash = dir.rfind('/');
  // The slash is kept, so "/a" gives "/" and not an empty name; "d/f" gives "d/", a bare "f" gives
  // ".".
  dir = slash == std::string::npos ? "." : dir.substr(0, slash + 1);
  Fd fd;
  Err err = openfile(fd, dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (err.failed()) return err;
  if (calls().fsync(fd.get()) != 0) err = Err::last();
  // A directory opened for reading has nothing to lose at its close.
  static_cast<void>(fd.close());
  return err.no() == EINVAL ? Err() : err;
}

}  // namespace sys
