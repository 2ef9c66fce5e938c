#include "store/atomicfile.h"

#include <errno.h>
#include <fcntl.h>
#include <gcrypt.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "store/lock.h"
#include "store/owners.h"
#include "sys/fd.h"
#include "sys/rename.h"
#include "sys/sys.h"

namespace store {

namespace {

// The temporary files made and neither placed nor removed yet, for removetempsnow: a signal's
// handler can reach nothing else, so these names are kept at file scope, set and cleared only
// here. A restore has two at once; a file beyond the slots is only unprotected from signals.
constexpr int kSlots = 4;
char tempnames[kSlots][1024];
volatile std::sig_atomic_t templive[kSlots] = {};

int keep(const std::string& name) {
  if (name.size() >= sizeof tempnames[0]) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (templive[i]) continue;
    std::memcpy(tempnames[i], name.c_str(), name.size() + 1);
    templive[i] = 1;
    return i;
  }
  return -1;
}

void letgo(int& slot) {
  if (slot >= 0) templive[slot] = 0;
  slot = -1;
}

constexpr std::size_t kHexDigits = 12;

}  // namespace

void removetempsnow() {
  // The real table, as removescratchnow's: unlink is async-signal-safe.
  for (int i = 0; i < kSlots; ++i)
    if (templive[i]) sys::real().unlink(tempnames[i]);
}

bool tempname(const std::string& name, std::string* placedas) {
  const std::size_t tail = 1 + kHexDigits + 4;  // ".xxxxxxxxxxxx.tmp"
  if (name.size() <= tail || name.compare(name.size() - 4, 4, ".tmp") != 0 ||
      name[name.size() - tail] != '.')
    return false;
  for (std::size_t i = name.size() - tail + 1; i < name.size() - 4; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(name[i])) return false;
  if (placedas) *placedas = name.substr(0, name.size() - tail);
  return true;
}

bool tempinuse(const char* path) {
  sys::Fd fd;
  if (sys::opennolink(fd, path, O_BINARY | O_RDWR | O_NONBLOCK, 0).failed()) return true;
  return sys::calls().lock(fd.get(), 0, 0, sys::LockMode::exclusive, false) != 0;
}

AtomicFile::~AtomicFile() {
  static_cast<void>(fd_.close());
  static_cast<void>(guard_.close());
  if (!temp_.empty()) sys::calls().unlink(temp_.c_str());
  letgo(slot_);
}

sys::Err AtomicFile::create(const char* path, int perms) {
  // Whose the file will be, from what it replaces or else the directory.
  return create(path, perms, heirof(path));
}

sys::Err AtomicFile::create(const char* path, int perms, const Heir& whose) {
  path_ = path;
  Heir heir = whose;
  heir.perms = perms;
  // A random name, so two writers beside one file never meet; a clash is tried again.
  for (int tries = 0; tries < 8; ++tries) {
    unsigned char nonce[6];
    gcry_create_nonce(nonce, sizeof nonce);
    char suffix[2 * sizeof nonce + 1];
    for (std::size_t i = 0; i < sizeof nonce; ++i)
      std::snprintf(suffix + 2 * i, 3, "%02x", nonce[i]);
    std::string temp = path_ + "." + suffix + ".tmp";
    // Named for a signal's handler before it exists, so that no moment is left when it is there
    // and unknown to the handler; a name taken already (as good as never, with 48 random bits)
    // is let go again.
    int slot = keep(temp);
    sys::Fd fd;
    if (const sys::Err err = sys::openfile(
            fd, temp.c_str(), O_BINARY | O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        err.failed()) {
      letgo(slot);
      if (err.no() == EEXIST) continue;
      return err;  // the name is not ours to remove
    }
    temp_ = temp;
    fd_ = std::move(fd);
    slot_ = slot;
    // Gone at its last close however the process ends, until finish clears the mark (Windows,
    // which cannot remove it while it is open).
    if (sys::calls().deleteonclose(fd_.get(), true) != 0) return sys::Err::last();
    // A lock for as long as this writer lives, so that check --repair never takes the file from
    // it: waited for, since check only tries it for a moment; where none can be had, check leaves
    // the file alone all the same.
    if (!sys::openfile(guard_, temp_.c_str(), O_BINARY | O_RDONLY | O_NOFOLLOW, 0).failed())
      static_cast<void>(sys::calls().lock(guard_.get(), 0, 0, sys::LockMode::shared, true));
    return bestow(fd_.get(), heir);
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
  // Where a file that is open cannot be renamed (Windows), the lock goes first; elsewhere it
  // stays until the name is gone.
  if (sys::openfiles() == sys::OpenFiles::pinned) static_cast<void>(guard_.close());
  const sys::Err err = replace == Replace::existing
                           ? renameover(temp_.c_str(), path_.c_str())
                           : sys::renamenoreplace(temp_.c_str(), path_.c_str());
  if (err.failed()) return err;
  letgo(slot_);
  temp_.clear();
  static_cast<void>(guard_.close());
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
