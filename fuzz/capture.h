// What the fuzz targets of the tools share: their output caught in a file of the working
// directory, and argument vectors made from an input.
#pragma once

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzzing {

// Standard output and standard error both go to "out" while it lives; what they got, after.
class Capture {
 public:
  Capture() {
    if (saved_[0] < 0) {
      saved_[0] = dup(1);
      saved_[1] = dup(2);
      // A sanitizer's report of a fault found while the output is caught still reaches the log.
      // The interface takes the descriptor as a pointer.
      // NOLINTNEXTLINE(performance-no-int-to-ptr)
      __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(saved_[1])));
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) std::abort();
    close(fd);
  }
  ~Capture() { end(); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // Gives the descriptors back; returns what was written.
  std::string end() {
    if (!done_) {
      done_ = true;
      std::fflush(stdout);
      std::fflush(stderr);
      if (dup2(saved_[0], 1) < 0 || dup2(saved_[1], 2) < 0) std::abort();
    }
    std::string s;
    if (std::FILE* f = std::fopen("out", "rb")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      std::fclose(f);
    }
    return s;
  }

 private:
  static inline int saved_[2] = {-1, -1};
  bool done_ = false;
};

// A private working directory under $TMPDIR (or /tmp), entered for good.
inline void enterscratch(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + ".XXXXXX";
  if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) std::abort();
}

// The arguments of an input: its bytes split at each NUL, at most `most` of them (the last
// keeps the NULs past that).
inline std::vector<std::string> argsof(const unsigned char* data, std::size_t size,
                                       std::size_t most = 24) {
  std::vector<std::string> args;
  if (size == 0) return args;
  args.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && args.size() < most)
      args.emplace_back();
    else
      args.back() += static_cast<char>(data[i]);
  }
  return args;
}

}  // namespace fuzzing
