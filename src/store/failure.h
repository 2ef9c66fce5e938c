// What stopped the store's work, where the system's failure alone does not say it all.
#pragma once

#include <errno.h>

#include "sys/err.h"

namespace store {

// What stopped an open of a file under its lock, or a change: the system's failure, or a reason of
// the store's own; none when nothing did.
struct Failure {
  enum class Why {
    none,
    system,      // err says why (ENOENT: there is none; ELOOP: a symbolic link, refused)
    lock,        // the lock could not be had; err says why
    notregular,  // a directory, a FIFO or a device in the register's place
  };
  Why why = Why::none;
  sys::Err err;

  bool failed() const { return why != Why::none; }
  // There is no such file.
  bool absent() const { return why == Why::system && err.no() == ENOENT; }
  static Failure system(sys::Err e) { return {Why::system, e}; }
};

}  // namespace store
