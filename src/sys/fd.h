// One descriptor's owner, and the loops over the system-call table that every file of the store
// and the settings is read and written with. The loops retry a call that EINTR interrupted, here
// above the table, so that a test can inject EINTR as it injects any other failure.
#pragma once

#include <cstddef>

namespace sys {

// Owns one descriptor from opening to closing.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; returns false, with errno set, when close reported an error.
  bool close();

 private:
  int fd_ = -1;
};

// Each sets errno when it fails.

// Opens path; not valid() when that failed.
Fd openfile(const char* path, int flags, int mode);
// Whether path is a symbolic link, told by a look at the name where open cannot refuse a link
// itself (no O_NOFOLLOW: Windows), so that the caller refuses it as O_NOFOLLOW does (ELOOP)
// everywhere else; false where open refuses it, or where the name cannot be looked at (the open
// then tells why).
bool linkinplace(const char* path);
// openfile, refusing a symbolic link in path's place with ELOOP on every system.
Fd opennolink(const char* path, int flags, int mode);
// One read of at most n bytes: their count, 0 at the end, -1 on an error.
long readsome(int fd, void* p, std::size_t n);
// Reads until n bytes or the end: the count, less than n only at the end, or -1 on an error.
long readall(int fd, void* p, std::size_t n);
// Writes all n bytes; false on an error (a write that moves nothing is EIO). `done`, when given,
// counts the bytes that reached the file, also when the write then failed.
bool writeall(int fd, const void* p, std::size_t n, std::size_t* done = nullptr);

}  // namespace sys
