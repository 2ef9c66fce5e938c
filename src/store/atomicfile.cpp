#include "store/atomicfile.h"

#include <errno.h>
#include <fcntl.h>
#include <gcrypt.h>

#include <cstdio>

#include "store/sys.h"

namespace store {

AtomicFile::~AtomicFile() {
  fd_.close();
  if (!temp_.empty()) sys().unlink(temp_.c_str());
  if (reserved_ && !placed_) sys().unlink(path_.c_str());
}

int AtomicFile::create(const char* path, Replace replace, int perms) {
  path_ = path;
  const int exclusive = O_BINARY | O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  if (replace == Replace::no) {
    Fd reservation(sys().open(path, exclusive, 0600));
    if (!reservation.valid()) return errno;
    reserved_ = true;
  }
  // A random name, so two writers beside one file never meet; a clash is tried again.
  for (int tries = 0; tries < 8; ++tries) {
    unsigned char nonce[6];
    gcry_create_nonce(nonce, sizeof nonce);
    char suffix[2 * sizeof nonce + 1];
    for (std::size_t i = 0; i < sizeof nonce; ++i)
      std::snprintf(suffix + 2 * i, 3, "%02x", nonce[i]);
    std::string temp = path_ + "." + suffix + ".tmp";
    Fd fd(sys().open(temp.c_str(), exclusive, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return errno;
    }
    temp_ = temp;  // ours from here on: removed unless placed
    fd_ = std::move(fd);
    // The umask may only take bits away; the mode is exactly the one asked for.
    return sys().fchmod(fd_.get(), perms) == 0 ? 0 : errno;
  }
  return EEXIST;
}

int AtomicFile::write(const void* bytes, std::size_t n) {
  if (!fd_.valid()) return EBADF;
  if (writeall(fd_.get(), bytes, n)) return 0;
  return errno ? errno : EIO;
}

int AtomicFile::commit() {
  if (!fd_.valid()) return EBADF;
  if (sys().fsync(fd_.get()) != 0) return errno;
  if (!fd_.close()) return errno ? errno : EIO;
  if (sys().rename(temp_.c_str(), path_.c_str()) != 0) return errno;
  temp_.clear();
  placed_ = true;
  sys().syncdir(path_.c_str());
  return 0;
}

int AtomicFile::unplace() {
  if (!placed_) return 0;
  if (sys().unlink(path_.c_str()) != 0) return errno;
  placed_ = false;
  reserved_ = false;
  return 0;
}

}  // namespace store
