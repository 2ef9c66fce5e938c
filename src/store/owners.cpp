/*
 * Decides which owner, group and mode a file should carry, and puts them on its open descriptor.
 * The heirof family only looks, through lstat, and returns an Heir; bestow alone changes a file.
 * An Heir holds what was found at that moment, so take it before the file it copies is replaced.
 */
#include "store/owners.h"

#include <string>

namespace store {

namespace {

// The directory a path's file lies in, as a name that lstat takes.
std::string directoryof(const char* path) {
  const std::string p(path);
  const std::string::size_type slash = p.find_last_of(sys::kPathSeparators);
  // So "x" gives ".", "/x" gives "/" and "a/b" gives "a".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace

Heir heirof(const sys::FileStat& replaced) {
  Heir h;
  h.owned = replaced.owned;
  h.uid = replaced.uid;
  h.gid = replaced.gid;
  // Drops the set-ID and sticky bits: 04755 becomes 0755.
  h.perms = replaced.perms & 0777;
  return h;
}

Heir heirof(const char* path) {
  sys::FileStat st;
  // lstat does not follow a symbolic link, so a link here counts as a new file.
  if (sys::calls().lstat(path, &st) == 0 && st.regular) return heirof(st);
  return heirofnew(path);
}

Heir heirofnew(const char* path) {
  Heir h;
  sys::FileStat dir;
  if (sys::calls().lstat(directoryof(path).c_str(), &dir) != 0 || !dir.owned) return h;
  h.owned = true;
  h.uid = dir.uid;
  h.gid = dir.gid;
  return h;
}

Heir heirofcopy(const char* path) {
  sys::FileStat st;
  if (sys::calls().lstat(path, &st) == 0 && st.regular) return heirof(st);
  // A copy that root writes into some other account's directory is not given to that account.
  sys::FileStat dir, station;
  // Device and inode are compared, not names, so an absolute path can match too; a failed lstat
  // counts as outside.
  if (sys::calls().lstat(directoryof(path).c_str(), &dir) != 0 ||
      sys::calls().lstat(".", &station) != 0 || dir.device != station.device ||
      dir.inode != station.inode)
    return Heir();
  return heirofnew(path);
}

bool directoryowner(const char* path, unsigned& uid) {
  sys::FileStat dir;
  if (sys::calls().lstat(directoryof(path).c_str(), &dir) != 0) return false;
  uid = dir.uid;
  return true;
}

sys::Err bestow(int fd, const Heir& heir) {
  if (heir.owned &&
      sys::calls().fchown(fd, static_cast<long>(heir.uid), static_cast<long>(heir.gid)) != 0)
    sys::calls().fchown(fd, -1, static_cast<long>(heir.gid));
  return sys::calls().fchmod(fd, heir.perms) == 0 ? sys::Err() : sys::Err::last();
}

}  // namespace store
