/*
 * Replays two strings, each through an offset that only advances.
 */
#include "console/script.h"

#include <algorithm>
#include <cstring>

namespace console {

int Script::key() {
  if (keyat_ >= keys_.size()) return -1;
  // Unsigned, so byte 0xff gives 255, not the end's -1.
  return static_cast<unsigned char>(keys_[keyat_++]);
}

std::size_t Script::input(char* buf, std::size_t n) {
  std::size_t left = input_.size() - inputat_;
  std::size_t take = std::min(n, left);
  // Zero means no limit, as returning 0 ends the input.
  if (chunk_) take = std::min(take, chunk_);
  std::memcpy(buf, input_.data() + inputat_, take);
  inputat_ += take;
  return take;
}

}  // namespace console
