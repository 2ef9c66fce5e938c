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
  return fd_.close() ? 0 : errno;
}

int AtomicFile::place(Replace replace) {
  if (temp_.empty() || fd_.valid()) return EBADF;
  if (replace == Replace::existing) {
    if (!renameover(temp_.c_str(), path_.c_str())) return errno;
  } else if (const sys::Err err = sys::renamenoreplace(temp_.c_str(), path_.c_str());
             err.failed()) {
    return err.no();
  }
  temp_.clear();
  placed_ = true;
  return 0;
}

int AtomicFile::syncdir() {
  return sys::syncdir(path_.c_str()).no();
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
