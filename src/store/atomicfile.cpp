#include "store/atomicfile.h"

#include <errno.h>
#include <fcntl.h>
#include <gcrypt.h>

#include <cstdio>

#include "store/lock.h"
#include "sys/sys.h"

namespace store {

AtomicFile::~AtomicFile() {
  fd_.close();
  if (!temp_.empty()) sys::calls().unlink(temp_.c_str());
}

int AtomicFile::create(const char* path, int perms) {
  path_ = path;
  // A random name, so two writers beside one file never meet; a clash is tried again.
  for (int tries = 0; tries < 8; ++tries) {
    unsigned char nonce[6];
    gcry_create_nonce(nonce, sizeof nonce);
    char suffix[2 * sizeof nonce + 1];
    for (std::size_t i = 0; i < sizeof nonce; ++i)
      std::snprintf(suffix + 2 * i, 3, "%02x", nonce[i]);
    std::string temp = path_ + "." + suffix + ".tmp";
    sys::Fd fd =
        sys::openfile(temp.c_str(), O_BINARY | O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return errno;  // the name is not ours to remove
    }
    temp_ = temp;
    fd_ = std::move(fd);
    // Gone at its last close however the process ends, until finish clears the mark (Windows,
    // which cannot remove it while it is open).
    if (sys::calls().deleteonclose(fd_.get(), true) != 0) return errno;
    // The umask may only take bits away; the mode is exactly the one asked for.
    return sys::calls().fchmod(fd_.get(), perms) == 0 ? 0 : errno;
  }
  return EEXIST;
}

int AtomicFile::write(const void* bytes, std::size_t n) {
  if (!fd_.valid()) return EBADF;
  return sys::writeall(fd_.get(), bytes, n) ? 0 : errno;
}

int AtomicFile::finish() {
  if (!fd_.valid()) return EBADF;
  if (sys::calls().fsync(fd_.get()) != 0) return errno;
  if (sys::calls().deleteonclose(fd_.get(), false) != 0) return errno;
  return fd_.close() ? 0 : errno;
}

int AtomicFile::place(Replace replace) {
  if (temp_.empty() || fd_.valid()) return EBADF;
  const int renamed = replace == Replace::existing
                          ? (renameover(temp_.c_str(), path_.c_str()) ? 0 : -1)
                          : sys::calls().renamenoreplace(temp_.c_str(), path_.c_str());
  if (renamed != 0) return errno;
  temp_.clear();
  placed_ = true;
  return 0;
}

int AtomicFile::syncdir() {
  if (sys::calls().syncdir(path_.c_str()) == 0) return 0;
  return errno == EINVAL ? 0 : errno;
}

int AtomicFile::commit(Replace replace) {
  int err = finish();
  if (err == 0) err = place(replace);
  if (err == 0) syncdir();
  return err;
}

int AtomicFile::unplace() {
  if (!placed_) return 0;
  if (sys::calls().unlink(path_.c_str()) != 0) return errno;
  placed_ = false;
  return 0;
}

}  // namespace store
