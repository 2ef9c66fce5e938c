// A file that appears under its name only once it is whole: written to a fresh temporary file
// beside it, made durable, then renamed into place, so a reader never meets it half written.
#pragma once

#include <cstddef>
#include <string>

#include "store/datafile.h"

namespace store {

class AtomicFile {
 public:
  enum class Replace { yes, no };

  AtomicFile() = default;
  // Removes what it made and did not place: the temporary file, and the reservation of Replace::no.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file beside path (exclusively, with exactly `perms`). With Replace::no
  // an existing path gives EEXIST and is never replaced: the name is first reserved by creating it
  // exclusively, empty, and commit puts the whole file over that reservation. Each call returns 0
  // or an errno value.
  int create(const char* path, Replace replace = Replace::yes, int perms = 0600);
  int write(const void* bytes, std::size_t n);
  // fsync, close, rename over path; 0 once the file is in place. Making the directory entry
  // durable is then the best that can be added, as after a delete.
  int commit();
  // Removes the placed file again, for a caller whose next step failed. 0 or an errno value.
  int unplace();

  const std::string& path() const { return path_; }
  // The temporary file's descriptor, for writers of their own; -1 before create.
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  std::string path_;
  std::string temp_;
  bool reserved_ = false;
  bool placed_ = false;
};

}  // namespace store
