// Every system call the store and the settings make goes through this table, so a test can make
// any one of them fail (EIO, ENOSPC, EINTR, a short count) and prove that no record is lost when it
// does. The calls are the system's own, one each: retrying after EINTR (sys/fd.h) and whatever
// takes several calls (sys/rename.h) are composed above the table.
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
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif

// The table's members, once: the fault injector's kinds of call are made from this list, and
// sys.cpp fills the real table from it, so a member cannot be left out of either.
#define VARDOCK_SYS_CALLS(X) \
  X(open)                    \
  X(close)                   \
  X(read)                    \
  X(pread)                   \
  X(write)                   \
  X(copyrange)               \
  X(lseek)                   \
  X(fsync)                   \
  X(ftruncate)               \
  X(rename)                  \
  X(renamenoreplace)         \
  X(link)                    \
  X(unlink)                  \
  X(fstat)                   \
  X(lstat)                   \
  X(fchmod)                  \
  X(deleteonclose)           \
  X(fchown)                  \
  X(freespace)               \
  X(lock)                    \
  X(sleep)                   \
  X(clock)                   \
  X(geteuid)

namespace sys {

// What fstat and lstat tell of a file.
struct FileStat {
  long long size = 0;
  bool regular = false;
  bool symlink = false;  // lstat only: the name is a symbolic link, not followed
  bool directory = false;
  bool stream = false;  // a character device or a FIFO: written into, never replaced
  int perms = 0;        // permission bits
  // Whether the file has an owning account and permission bits of its own for the group and others
  // (POSIX). Windows keeps who may write a file in its access lists instead, and its perms repeat
  // the owner's bits for the group and others.
  bool owned = false;
  unsigned uid = 0;  // owner and group, where owned
  unsigned gid = 0;
  // Together they name the file: two descriptors or names with the same pair are the same file.
  unsigned long long device = 0;
  unsigned long long inode = 0;
  // When its bytes last changed: nanoseconds on Linux, 100 ns steps since 1601 on Windows (fstat
  // only); only ever compared with another of the same file. 0 where unknown.
  long long mtime = 0;
};

// How lock takes a file's lock.
enum class LockMode { shared, exclusive, unlock };

// What a rename may do to a file that some process holds open: replace its name while the holder
// reads on in the old file (POSIX), or nothing until every holder has closed it (Windows, which
// refuses the rename). The store's locking (store/lock.cpp) holds a file accordingly.
enum class OpenFiles { replaceable, pinned };

// The characters that end a directory's name in a path.
#ifdef _WIN32
constexpr const char kPathSeparators[] = "/\\";
#else
constexpr const char kPathSeparators[] = "/";
#endif

// Whether a rename is made durable by an fsync of its directory (POSIX). Windows renames with
// MOVEFILE_WRITE_THROUGH, durable by itself, and cannot open a directory as a file.
#ifdef _WIN32
constexpr bool kSyncDirectories = false;
#else
constexpr bool kSyncDirectories = true;
#endif

struct Table {
  int (*open)(const char* path, int flags, int mode);
  int (*close)(int fd);
  long (*read)(int fd, void* buf, std::size_t n);
  // A read at `offset`, leaving the descriptor's own offset alone (on POSIX; Windows moves it), so
  // that several threads can read one file at once.
  long (*pread)(int fd, void* buf, std::size_t n, long long offset);
  long (*write)(int fd, const void* buf, std::size_t n);
  // Copies up to n bytes from `from` at *at (moved on by what was copied; the descriptor's own
  // offset stays) to `to` at its offset, inside the kernel, which may share the blocks instead.
  // Fails with EINVAL, EXDEV, ENOSYS or EOPNOTSUPP where the system or file system cannot (always
  // on Windows): then the caller copies through its own buffer.
  long (*copyrange)(int from, long long* at, int to, std::size_t n);
  long long (*lseek)(int fd, long long offset, int whence);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, long long length);
  int (*rename)(const char* from, const char* to);  // atomic replace of `to`
  // Atomic too, but fails with EEXIST when `to` exists, even as a dangling symbolic link; EINVAL
  // (or ENOSYS, ENOTSUP) where the file system or kernel cannot (renameat2's RENAME_NOREPLACE).
  int (*renamenoreplace)(const char* from, const char* to);
  // A second name `to` for the file at `from`; EEXIST when `to` exists.
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*fstat)(int fd, FileStat* st);
  int (*lstat)(const char* path, FileStat* st);
  int (*fchmod)(int fd, int perms);
  // Marks a file made with O_CREAT | O_EXCL to be removed at its last close, or clears the mark,
  // which must be done before it is renamed (Windows); a no-op on POSIX.
  int (*deleteonclose)(int fd, bool on);
  // Gives an open file an owner and a group; -1 for either leaves it. A no-op on Windows.
  int (*fchown)(int fd, long uid, long gid);
  // The bytes free to an unprivileged writer on the file system of `fd` (POSIX, fstatvfs), or of
  // the directory of `path` (Windows).
  int (*freespace)(const char* path, int fd, long long* bytes);
  // Takes (shared or exclusive) or gives back the lock of `length` bytes from `start` of the file
  // open on `fd` (length 0: to its end, however long it grows), blocking until it is had or
  // failing at once with EWOULDBLOCK (or EACCES) when another holds it. Linux: an open file
  // description lock, so two descriptors of one process do not share it and the last close of
  // the descriptor gives it back. Windows: LockFileEx on the descriptor's handle, which every
  // process on every machine sharing the file sees. A wait ends with EINTR when a signal comes.
  int (*lock)(int fd, long long start, long long length, LockMode mode, bool wait);
  // Waits this many milliseconds: between tries of a rename that Windows refuses while another
  // process holds the file open.
  int (*sleep)(int ms);
  // Milliseconds of a clock that only moves forward: how long a wait for a lock has lasted.
  int (*clock)(long long* ms);
  // The account this process runs as (effective), to compare with FileStat::uid; 0 where files
  // have no owners (Windows). Never fails.
  unsigned (*geteuid)();
};

// The members' names, in the list's order.
#define VARDOCK_SYS_NAME(name) #name,
inline constexpr const char* kSysNames[] = {VARDOCK_SYS_CALLS(VARDOCK_SYS_NAME)};
#undef VARDOCK_SYS_NAME
constexpr std::size_t kSysCalls = sizeof kSysNames / sizeof kSysNames[0];
static_assert(sizeof(Table) == kSysCalls * sizeof(int (*)()),
              "every member of Table must be in VARDOCK_SYS_CALLS");

// The real calls.
const Table& real();
// The table in use; tests swap it with Scope.
const Table& calls();
// This system's way with open files, or the other system's while a test's Scope pretends to run
// there.
OpenFiles openfiles();

class Scope {
 public:
  // The table's calls on this system's way with open files (or the one of the Scope around it).
  explicit Scope(const Table& table);
  Scope(const Table& table, OpenFiles files);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  const Table* previous_;
  OpenFiles previousfiles_;
  bool previouslypretending_;
};

}  // namespace sys
