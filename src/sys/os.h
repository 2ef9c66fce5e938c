// The system's own calls behind the real table, one for each member of sys::Table, under the
// member's name and of its type: syslinux.cpp defines them for Linux, syswindows.cpp for Windows,
// and CMake builds the one of the system it builds for. Only sys.cpp, which makes the real table
// of them, and those two include this.
#pragma once

#include <cstddef>

#include "sys/sys.h"

namespace sys::os {

// What this system's rename does to a file that is open.
extern const OpenFiles kOpenFiles;

int open(const char* path, int flags, int mode);
int close(int fd);
long read(int fd, void* buf, std::size_t n);
long pread(int fd, void* buf, std::size_t n, long long offset);
long write(int fd, const void* buf, std::size_t n);
long copyrange(int from, long long* at, int to, std::size_t n);
long long lseek(int fd, long long offset, int whence);
int fsync(int fd);
int ftruncate(int fd, long long length);
int rename(const char* from, const char* to);
int renamenoreplace(const char* from, const char* to);
int link(const char* from, const char* to);
int unlink(const char* path);
int fstat(int fd, FileStat* st);
int lstat(const char* path, FileStat* st);
int fchmod(int fd, int perms);
int deleteonclose(int fd, bool on);
int fchown(int fd, long uid, long gid);
int freespace(const char* path, int fd, long long* bytes);
int lock(int fd, long long start, long long length, LockMode mode, bool wait);
int sleep(int ms);
int clock(long long* ms);
unsigned geteuid();

}  // namespace sys::os
