// Windows' calls behind the real table (sys/os.h): msvcrt's, and Win32's where msvcrt has none.
// Only this file calls the system for the store and the settings on Windows.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "sys/os.h"

namespace sys::os {

// Windows renames over no file that any process holds open.
const OpenFiles kOpenFiles = OpenFiles::pinned;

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
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

// The last part of a path, and the directory it is in ("." for a bare name).
const char* basename(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

// The Win32 handle of an msvcrt descriptor, INVALID_HANDLE_VALUE when it has none.
HANDLE handleof(int fd) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): msvcrt hands the handle out as an integer.
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

std::string directoryof(const char* path) {
  const std::string dir(path, static_cast<std::size_t>(basename(path) - path));
  return dir.empty() ? "." : dir;
}

}  // namespace

// msvcrt's calls, on handles of Win32's. Every descriptor is binary (text mode would turn bytes
// 0x0a inside records into two, and stop reading at 0x1a) and not inherited. msvcrt has no EINTR
// to retry.

int open(const char* path, int flags, int mode) {
  const int access = flags & (O_RDONLY | O_WRONLY | O_RDWR);
  DWORD want = access == O_RDONLY   ? GENERIC_READ
               : access == O_WRONLY ? GENERIC_WRITE
                                    : GENERIC_READ | GENERIC_WRITE;
  // Every handle lets others remove the name, as POSIX does: a console control handler removes a
  // delete's scratch file while it is open, here or through a second descriptor of it.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const bool fresh = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  // A file made here may be marked for deletion at its last close (deleteonclose).
  if (fresh) want |= DELETE;
  const DWORD create = fresh                                                  ? CREATE_NEW
                       : (flags & (O_CREAT | O_TRUNC)) == (O_CREAT | O_TRUNC) ? CREATE_ALWAYS
                       : (flags & O_CREAT)                                    ? OPEN_ALWAYS
                       : (flags & O_TRUNC)                                    ? TRUNCATE_EXISTING
                                                                              : OPEN_EXISTING;
  // The one permission Windows keeps for a new file: without the owner's write bit, read-only.
  const DWORD attrs =
      (flags & O_CREAT) && !(mode & _S_IWRITE) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = ::CreateFileA(path, want, share, nullptr, create, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    const DWORD at = ::GetFileAttributesA(path);
    if (err != ERROR_ACCESS_DENIED || at == INVALID_FILE_ATTRIBUTES ||
        !(at & FILE_ATTRIBUTE_DIRECTORY)) {
      errno = errnofromwin32(err);
      return -1;
    }
    // A directory: written, EISDIR, as POSIX says; read, opened as one, so that fstat tells it is
    // no regular file, as it does on POSIX.
    if (access != O_RDONLY || (flags & (O_CREAT | O_TRUNC))) {
      errno = EISDIR;
      return -1;
    }
    h = ::CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                      nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      errno = errnofromwin32(::GetLastError());
      return -1;
    }
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): msvcrt takes the handle as an integer.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (flags & O_APPEND));
  if (fd < 0) {
    const int err = errno;
    ::CloseHandle(h);
    errno = err;
  }
  return fd;
}

int close(int fd) {
  return ::_close(fd);
}

long read(int fd, void* buf, std::size_t n) {
  return ::_read(fd, buf, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX));
}

long pread(int fd, void* buf, std::size_t n, long long offset) {
  const HANDLE h = handleof(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xffffffffULL);
  at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  DWORD got = 0;
  if (::ReadFile(h, buf, static_cast<DWORD>(n < INT_MAX ? n : INT_MAX), &got, &at))
    return static_cast<long>(got);
  if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
  errno = errnofromwin32(::GetLastError());
  return -1;
}

long write(int fd, const void* buf, std::size_t n) {
  return ::_write(fd, buf, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX));
}

// Windows has no such call for two descriptors: the caller copies through its own buffer.
long copyrange(int, long long*, int, std::size_t) {
  errno = ENOSYS;
  return -1;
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

int link(const char* from, const char* to) {
  if (::CreateHardLinkA(to, from, nullptr)) return 0;
  errno = errnofromwin32(::GetLastError());
  return -1;
}

int unlink(const char* path) {
  return ::_unlink(path);
}

int fstat(int fd, FileStat* out) {
  struct _stati64 st;
  if (::_fstati64(fd, &st) != 0) return -1;
  FileStat f;
  f.size = static_cast<long long>(st.st_size);
  f.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  f.directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
  f.stream = (st.st_mode & _S_IFMT) == _S_IFCHR;  // the console, NUL, or a pipe
  f.perms = static_cast<int>(st.st_mode & 0777);
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE h = handleof(fd);
  if (h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h, &info)) {
    // msvcrt takes every disk handle for a regular file, a directory's too.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      f.regular = false;
      f.directory = true;
    }
    f.device = info.dwVolumeSerialNumber;
    f.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    f.mtime = static_cast<long long>(
        (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
  }
  *out = f;
  return 0;
}

// Without opening the file: a handle of ours on the register, however brief, would stop another
// session's rename over it. So no identity here; none is needed, since a file is opened here only
// under its station lock (OpenFiles::pinned).
int lstat(const char* path, FileStat* out) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
    errno = errnofromwin32(::GetLastError());
    return -1;
  }
  FileStat f;
  f.size = static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) |
                                  data.nFileSizeLow);
  f.symlink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  f.directory = !f.symlink && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  f.regular = !f.symlink && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
              (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  f.perms = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  *out = f;
  return 0;
}

// What msvcrt's _chmod does, on an open file: the one permission Windows keeps is whether the
// owner may write, the read-only attribute.
int fchmod(int fd, int perms) {
  HANDLE h = handleof(fd);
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

// The file's disposition: marked, it is removed when its last handle closes, however the process
// ends (a kill, a closed console window). Only a file opened here with O_CREAT | O_EXCL, which has
// the access to delete.
int deleteonclose(int fd, bool on) {
  HANDLE h = handleof(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = on ? TRUE : FALSE;
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info)) return 0;
  errno = errnofromwin32(::GetLastError());
  return -1;
}

// Windows keeps no owner and group of this kind; a file made by the process is its own.
int fchown(int, long, long) {
  return 0;
}

int freespace(const char* path, int, long long* bytes) {
  ULARGE_INTEGER free;
  if (!::GetDiskFreeSpaceExA(directoryof(path).c_str(), &free, nullptr, nullptr)) {
    errno = errnofromwin32(::GetLastError());
    return -1;
  }
  *bytes = static_cast<long long>(free.QuadPart);
  return 0;
}

// LockFileEx, which the file's server keeps: every process on every machine that shares the file
// sees it. The handle is msvcrt's, opened for synchronous I/O, so a wait blocks in the call.
int lock(int fd, long long start, long long length, LockMode mode, bool wait) {
  HANDLE h = handleof(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // Length 0: every byte from start on, as far as a file can reach.
  const unsigned long long from = static_cast<unsigned long long>(start);
  const unsigned long long n =
      length > 0 ? static_cast<unsigned long long>(length) : 0x7fffffffffffffffULL - from;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(from);
  at.OffsetHigh = static_cast<DWORD>(from >> 32);
  const DWORD low = static_cast<DWORD>(n), high = static_cast<DWORD>(n >> 32);
  BOOL ok;
  if (mode == LockMode::unlock) {
    ok = ::UnlockFileEx(h, 0, low, high, &at);
  } else {
    DWORD flags = mode == LockMode::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
    ok = ::LockFileEx(h, flags, 0, low, high, &at);
  }
  if (ok) return 0;
  const DWORD err = ::GetLastError();
  // Held by another: the answer fcntl gives for it.
  errno = err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING        ? EWOULDBLOCK
          : err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION ? ENOLCK
                                                                        : errnofromwin32(err);
  return -1;
}

int sleep(int ms) {
  ::Sleep(static_cast<DWORD>(ms));
  return 0;
}

int clock(long long* ms) {
  *ms = static_cast<long long>(::GetTickCount64());
  return 0;
}

unsigned geteuid() {
  return 0;
}

}  // namespace sys::os
