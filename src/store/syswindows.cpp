// The store's system calls on Windows, through msvcrt and Win32; sysposix.cpp has POSIX's own.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <climits>

#include "store/sysos.h"

namespace store::os {

namespace {

// The errno value nearest to a GetLastError() code, for the calls that are Win32's, not msvcrt's.
int errnofromwin32(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

}  // namespace

// msvcrt's calls. Every descriptor is binary (text mode would turn bytes 0x0a inside records into
// two, and stop reading at 0x1a) and not inherited. msvcrt has no EINTR to retry.

int open(const char* path, int flags, int mode) {
  // The owner's read and write bits are msvcrt's _S_IREAD and _S_IWRITE; it has no others.
  return ::_open(path, flags | _O_BINARY | _O_NOINHERIT, mode & (_S_IREAD | _S_IWRITE));
}

int close(int fd) {
  return ::_close(fd);
}

long read(int fd, void* buf, std::size_t n) {
  return ::_read(fd, buf, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX));
}

long write(int fd, const void* buf, std::size_t n) {
  return ::_write(fd, buf, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX));
}

long long lseek(int fd, long long offset, int whence) {
  return ::_lseeki64(fd, offset, whence);
}

int fsync(int fd) {
  return ::_commit(fd);
}

int ftruncate(int fd, long long length) {
  errno_t err = ::_chsize_s(fd, length);
  if (err == 0) return 0;
  errno = err;
  return -1;
}

// Atomic on one volume: `to` holds the old file or the new one, never neither.
int rename(const char* from, const char* to) {
  if (::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  errno = errnofromwin32(::GetLastError());
  return -1;
}

// Without MOVEFILE_REPLACE_EXISTING an existing `to` gives EEXIST.
int renamenoreplace(const char* from, const char* to) {
  if (::MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH)) return 0;
  errno = errnofromwin32(::GetLastError());
  return -1;
}

int unlink(const char* path) {
  return ::_unlink(path);
}

int fstat(int fd, long long* size, bool* regular, int* perms) {
  struct _stati64 st;
  if (::_fstati64(fd, &st) != 0) return -1;
  *size = static_cast<long long>(st.st_size);
  *regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  *perms = static_cast<int>(st.st_mode & 0777);
  return 0;
}

// What msvcrt's _chmod does, on an open file: the one permission Windows keeps is whether the
// owner may write, the read-only attribute.
int fchmod(int fd, int perms) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): msvcrt hands the handle out as an integer.
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  FILE_BASIC_INFO info;
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) {
    errno = errnofromwin32(::GetLastError());
    return -1;
  }
  DWORD attrs = info.FileAttributes;
  if (perms & _S_IWRITE)
    attrs &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  else
    attrs |= FILE_ATTRIBUTE_READONLY;
  if (attrs == info.FileAttributes) return 0;
  info.FileAttributes = attrs;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info)) {
    errno = errnofromwin32(::GetLastError());
    return -1;
  }
  return 0;
}

// MOVEFILE_WRITE_THROUGH already made the rename durable; Windows cannot sync a directory.
int syncdir(const char*) {
  return 0;
}

int owners(int, unsigned long* file, unsigned long* self) {
  *file = 0;
  *self = 0;
  return 0;
}

// msvcrt opens and renames the name itself; the program follows no links there.
int resolve(const char* path, std::string* real) {
  *real = path;
  return 0;
}

}  // namespace store::os
