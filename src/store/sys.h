// Every system call the store makes goes through this table, so a test can make any one of them
// fail (EIO, ENOSPC, a short count) and prove that no record is lost when it does.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>  // SEEK_SET, SEEK_CUR, SEEK_END for lseek's whence

// Flags one system has and another has not; where a flag is missing its effect is not needed
// there (Windows opens binary and follows no symbolic links; it has no FIFOs to block on).
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

namespace store {

struct Sys {
  int (*open)(const char* path, int flags, int mode);
  int (*close)(int fd);
  long (*read)(int fd, void* buf, std::size_t n);
  long (*write)(int fd, const void* buf, std::size_t n);
  long long (*lseek)(int fd, long long offset, int whence);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, long long length);
  int (*rename)(const char* from, const char* to);  // atomic replace of `to`
  int (*unlink)(const char* path);
  // Size of an open file, whether it is a regular file, and its permission bits.
  int (*fstat)(int fd, long long* size, bool* regular, int* perms);
  int (*fchmod)(int fd, int perms);
  // Makes a rename in the directory of `path` durable; a no-op where the system has no such call.
  int (*syncdir)(const char* path);
};

// The real calls.
const Sys& realsys();
// The table in use; tests swap it with SysScope.
const Sys& sys();

#ifdef _WIN32
// The errno value nearest to a GetLastError() code, for the calls that are Win32's, not msvcrt's.
int errnofromwin32(unsigned long code);
#endif

class SysScope {
 public:
  explicit SysScope(const Sys& table);
  ~SysScope();
  SysScope(const SysScope&) = delete;
  SysScope& operator=(const SysScope&) = delete;

 private:
  const Sys* previous_;
};

}  // namespace store
