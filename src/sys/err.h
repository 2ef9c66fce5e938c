// How a failure of the system travels above the table: the errno value it gave, in a type of its
// own, so that it is never taken for a count, a descriptor, a bool or a reason of the store's own.
#pragma once

#include <errno.h>

namespace sys {

class Err {
 public:
  // Done: no failure.
  constexpr Err() = default;
  constexpr explicit Err(int no) : no_(no) {}
  // What a table call that has just returned -1 left in errno; EIO if it left none.
  static Err last() { return Err(errno != 0 ? errno : EIO); }

  constexpr bool failed() const { return no_ != 0; }
  // The errno value, 0 when done: for strerror and for a change's Outcome.
  constexpr int no() const { return no_; }
  constexpr bool operator==(Err other) const { return no_ == other.no_; }
  constexpr bool operator!=(Err other) const { return no_ != other.no_; }

 private:
  int no_ = 0;
};

}  // namespace sys
