// A file that appears under its name only once it is whole: written to a fresh temporary file
// beside it, made durable, then renamed into place, so a reader never meets it half written.
#pragma once

#include <cstddef>
#include <string>

#include "store/owners.h"
#include "sys/err.h"
#include "sys/fd.h"

namespace store {

// Removes the temporary files of every AtomicFile of this process that is neither placed nor gone
// yet. Async-signal-safe: for the handler of a signal that ends the program in the middle of one.
void removetempsnow();

// Whether a file of a temporary file's name (`name` + "." + 12 hex digits + ".tmp") is in use by
// a writer that is still running: each holds a lock of it until it is placed or gone. True also
// when that cannot be told, so that a file is never taken from a writer.
bool tempinuse(const char* path);
// Whether `name` is a temporary file's name, and if so the name it was to be placed as.
bool tempname(const std::string& name, std::string* placedas = nullptr);

class AtomicFile {
 public:
  enum class Replace { existing, never };

  AtomicFile() = default;
  // Closes and removes the temporary file unless it was placed (Windows cannot remove an open one).
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Each step returns the failure that stopped it.

  // Creates the temporary file beside path, exclusively, with the owner and group that
  // store/owners.h gives a file made at path, and exactly `perms` (the register's own mode, for
  // its replacement; 0600 for every other file, which holds personal data or credentials).
  [[nodiscard]] sys::Err create(const char* path, int perms = 0600);
  // The same with the owner and group of `heir` (its mode aside), for a file that store/owners.h
  // gives another rule.
  [[nodiscard]] sys::Err create(const char* path, int perms, const Heir& heir);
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
  sys::Fd guard_;     // holds a shared lock of the temporary file while this writer lives
  int slot_ = -1;     // of the name, for removetempsnow
  sys::Fd fd_;
  std::string path_;
  bool placed_ = false;
};

}  // namespace store
