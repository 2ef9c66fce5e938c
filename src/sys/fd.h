// One descriptor's owner, and the loops over the system-call table that every file of the store
// and the settings is read and written with. The loops retry a call that EINTR interrupted, here
// above the table, so that a test can inject EINTR as it injects any other failure. Each returns
// the failure that stopped it (sys/err.h); what it yields besides goes out through a parameter.
#pragma once

#include <cstddef>

#include "sys/err.h"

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
  // Closes now: what close reported. The descriptor is gone either way.
  Err close();

 private:
  int fd_ = -1;
};

// Opens path into `fd`, which closes what it held; `fd` is not valid() after a failure.
[[nodiscard]] Err openfile(Fd& fd, const char* path, int flags, int mode);
// Whether path is a symbolic link, told by a look at the name where open cannot refuse a link
// itself (no O_NOFOLLOW: Windows), so that the caller refuses it as O_NOFOLLOW does (ELOOP)
// everywhere else; false where open refuses it, or where the name cannot be looked at (the open
// then tells why).
bool linkinplace(const char* path);
// openfile, refusing a symbolic link in path's place with ELOOP on every system.
[[nodiscard]] Err opennolink(Fd& fd, const char* path, int flags, int mode);
// One read of at most n bytes: `got` is their count, 0 at the end.
[[nodiscard]] Err readsome(int fd, void* p, std::size_t n, std::size_t& got);
// Reads until n bytes from `offset` or the end, leaving the descriptor's offset (POSIX): `got` is
// less than n only at the end.
[[nodiscard]] Err preadall(int fd, void* p, std::size_t n, long long offset, std::size_t& got);
// Reads until n bytes or the end: `got` is less than n only at the end.
[[nodiscard]] Err readall(int fd, void* p, std::size_t n, std::size_t& got);
// Writes all n bytes (a write that moves nothing is EIO). `done`, when given, counts the bytes
// that reached the file, also when the write then failed.
[[nodiscard]] Err writeall(int fd, const void* p, std::size_t n, std::size_t* done = nullptr);

}  // namespace sys
