// A file that appears under its name only once it is whole: written to a fresh temporary file
// beside it, made durable, then renamed into place, so a reader never meets it half written.
#pragma once

#include <cstddef>
#include <string>

#include "sys/err.h"
#include "sys/fd.h"

namespace store {

class AtomicFile {
 public:
  enum class Replace { existing, never };

  AtomicFile() = default;
  // Closes and removes the temporary file unless it was placed (Windows cannot remove an open one).
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Each step returns the failure that stopped it.

  // Creates the temporary file beside path, exclusively and with exactly `perms`.
  [[nodiscard]] sys::Err create(const char* path, int perms = 0600);
  [[nodiscard]] sys::Err write(const void* bytes, std::size_t n);
  // fsync and close.
  [[nodiscard]] sys::Err finish();
  // Renames the finished file over path; with Replace::never an existing path is left alone and
  // EEXIST is returned.
  [[nodiscard]] sys::Err place(Replace replace);
  // Makes the rename durable; a file system that cannot sync a directory is no failure.
  sys::Err syncdir();
  // finish, place and syncdir, for a caller that needs no step told apart: done once the file is
  // in place, since a directory that cannot be synced then is the best that can be had, as after
  // a delete.
  [[nodiscard]] sys::Err commit(Replace replace = Replace::existing);
  // Removes the placed file again, for a caller whose next step failed.
  sys::Err unplace();

  const std::string& path() const { return path_; }
  // The temporary file's name until it is placed, for a message about a write that failed there.
  const std::string& temppath() const { return temp_; }
  // The temporary file's descriptor, for writers of their own; -1 before create.
  int fd() const { return fd_.get(); }

 private:
  std::string temp_;  // before fd_: the descriptor is closed before the name is removed
  sys::Fd fd_;
  std::string path_;
  bool placed_ = false;
};

}  // namespace store
