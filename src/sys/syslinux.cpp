// Linux's calls behind the real table (sys/os.h): POSIX's, with Linux's renameat2 and open file
// description locks. Only this file calls the system for the store and the settings on Linux.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "sys/os.h"

namespace sys::os {

// A rename replaces an open file's name; its holders read on in the old file.
const OpenFiles kOpenFiles = OpenFiles::replaceable;

int open(const char* path, int flags, int mode) {
  return ::open(path, flags | O_CLOEXEC, mode);
}

int close(int fd) {
  return ::close(fd);
}

long read(int fd, void* buf, std::size_t n) {
  return ::read(fd, buf, n);
}

long pread(int fd, void* buf, std::size_t n, long long offset) {
  return ::pread(fd, buf, n, static_cast<off_t>(offset));
}

long write(int fd, const void* buf, std::size_t n) {
  return ::write(fd, buf, n);
}

long copyrange(int from, long long* at, int to, std::size_t n) {
  loff_t offset = static_cast<loff_t>(*at);
  const ssize_t copied = ::copy_file_range(from, &offset, to, nullptr, n, 0);
  *at = static_cast<long long>(offset);
  return static_cast<long>(copied);
}

long long lseek(int fd, long long offset, int whence) {
  return ::lseek(fd, static_cast<off_t>(offset), whence);
}

int fsync(int fd) {
  return ::fsync(fd);
}

int ftruncate(int fd, long long length) {
  return ::ftruncate(fd, static_cast<off_t>(length));
}

int rename(const char* from, const char* to) {
  return ::rename(from, to);
}

int renamenoreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int link(const char* from, const char* to) {
  return ::link(from, to);
}

int unlink(const char* path) {
  return ::unlink(path);
}

namespace {

FileStat filestat(const struct stat& st) {
  FileStat f;
  f.size = static_cast<long long>(st.st_size);
  f.regular = S_ISREG(st.st_mode);
  f.symlink = S_ISLNK(st.st_mode);
  f.directory = S_ISDIR(st.st_mode);
  f.stream = S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode);
  f.perms = static_cast<int>(st.st_mode & 07777);
  f.owned = true;
  f.uid = static_cast<unsigned>(st.st_uid);
  f.gid = static_cast<unsigned>(st.st_gid);
  f.device = static_cast<unsigned long long>(st.st_dev);
  f.inode = static_cast<unsigned long long>(st.st_ino);
  f.mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return f;
}

}  // namespace

int fstat(int fd, FileStat* out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  *out = filestat(st);
  return 0;
}

int lstat(const char* path, FileStat* out) {
  struct stat st;
  if (::lstat(path, &st) != 0) return -1;
  *out = filestat(st);
  return 0;
}

int fchmod(int fd, int perms) {
  return ::fchmod(fd, static_cast<mode_t>(perms));
}

// POSIX removes a name at once, open or not: the handlers of the signals that end the program do.
int deleteonclose(int, bool) {
  return 0;
}

int fchown(int fd, long uid, long gid) {
  return ::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid));
}

int freespace(const char*, int fd, long long* bytes) {
  struct statvfs st;
  if (::fstatvfs(fd, &st) != 0) return -1;
  *bytes = static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
  return 0;
}

int lock(int fd, long long start, long long length, LockMode mode, bool wait) {
  struct flock l;
  std::memset(&l, 0, sizeof l);  // l_pid must be 0 for an open file description lock
  l.l_type = static_cast<short>(mode == LockMode::shared      ? F_RDLCK
                                : mode == LockMode::exclusive ? F_WRLCK
                                                              : F_UNLCK);
  l.l_whence = SEEK_SET;
  l.l_start = static_cast<off_t>(start);
  l.l_len = static_cast<off_t>(length);  // 0: to the end, however long the file grows
  return ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &l);
}

int sleep(int ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  return ::nanosleep(&t, nullptr);
}

int clock(long long* ms) {
  struct timespec t;
  if (::clock_gettime(CLOCK_MONOTONIC, &t) != 0) return -1;
  *ms = static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  return 0;
}

unsigned geteuid() {
  return static_cast<unsigned>(::geteuid());
}

}  // namespace sys::os
