#include "store/atomicfile.h"

#include <errno.h>
#include <fcntl.h>
#include <gcrypt.h>

#include <cstdio>

#include "store/lock.h"
#include "sys/rename.h"
#include "sys/sys.h"

namespace store {

AtomicFile::~AtomicFile() {
  static_cast<void>(fd_.close());
  if (!temp_.empty()) sys::calls().unlink(temp_.c_str());
}

sys::Err AtomicFile::create(const char* path, int perms) {
  path_ = path;
  // A random name, so two writers beside one file never meet; a clash is tried again.
  for (int tries = 0; tries < 8; ++tries) {
    unsigned char nonce[6];
    gcry_create_nonce(nonce, sizeof nonce);
    char suffix[2 * sizeof nonce + 1];
    for (std::size_t i = 0; i < sizeof nonce; ++i)
      std::snprintf(suffix + 2 * i, 3, "%02x", nonce[i]);
    std::string temp = path_ + "." + suffix + ".tmp";
    sys::Fd fd;
    if (const sys::Err err = sys::openfile(
            fd, temp.c_str(), O_BINARY | O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        err.failed()) {
      if (err.no() == EEXIST) continue;
      return err;  // the name is not ours to remove
    }
    temp_ = temp;
    fd_ = std::move(fd);
    // Gone at its last close however the process ends, until finish clears the mark (Windows,
    // which cannot remove it while it is open).
    if (sys::calls().deleteonclose(fd_.get(), true) != 0) return sys::Err::last();
    // The umask may only take bits away; the mode is exactly the one asked for.
    return sys::calls().fchmod(fd_.get(), perms) == 0 ? sys::Err() : sys::Err::last();
  }
  return sys::Err(EEXIST);
}

sys::Err AtomicFile::write(const void* bytes, std::size_t n) {
  if (!fd_.valid()) return sys::Err(EBADF);
  return sys::writeall(fd_.get(), bytes, n);
}

sys::Err AtomicFile::finish() {
  if (!fd_.valid()) return sys::Err(EBADF);
  if (sys::calls().fsync(fd_.get()) != 0) return sys::Err::last();
  if (sys::calls().deleteonclose(fd_.get(), false) != 0) return sys::Err::last();
  return fd_.close();
}

sys::Err AtomicFile::place(Replace replace) {
  if (temp_.empty() || fd_.valid()) return sys::Err(EBADF);
  const sys::Err err =
      replace == Replace::existing
          ? (renameover(temp_.c_str(), path_.c_str()) ? sys::Err() : sys::Err::last())
          : sys::renamenoreplace(temp_.c_str(), path_.c_str());
  if (err.failed()) return err;
  temp_.clear();
  placed_ = true;
  return sys::Err();
}

sys::Err AtomicFile::syncdir() {
  return sys::syncdir(path_.c_str());
}

sys::Err AtomicFile::commit(Replace replace) {
  sys::Err err = finish();
  if (!err.failed()) err = place(replace);
  if (!err.failed()) syncdir();
  return err;
}

sys::Err AtomicFile::unplace() {
  if (!placed_) return sys::Err();
  if (sys::calls().unlink(path_.c_str()) != 0) return sys::Err::last();
  placed_ = false;
  return sys::Err();
}

}  // namespace store
