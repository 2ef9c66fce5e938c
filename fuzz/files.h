// Whole files read and written by the fuzz targets, which check a station's bytes after each input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzing {

// The file's bytes; `present` tells whether it could be opened.
inline std::string readall(const char* path, bool& present) {
  std::string s;
  std::FILE* f = std::fopen(path, "rb");
  present = f != nullptr;
  if (!f) return s;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

// A target that cannot set up its station has nothing to check: it stops at once.
inline void writeall(const char* path, const std::string& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    std::abort();
}

}  // namespace fuzzing
