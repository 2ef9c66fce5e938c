// Renames made of several calls of the table, composed here above it so that a test can fail each
// step: a rename that never replaces, and the sync that makes a rename durable.
#pragma once

#include "sys/err.h"

namespace sys {

// Renames `from` to `to` unless `to` exists (EEXIST), even as a dangling symbolic link. Where the
// file system cannot do that in one step, `to` is linked to the file and `from` then removed; if
// that removal fails, `to` is removed again, so the call either renamed or left both names as they
// were. Only when that removal fails too are both names left (the error of the first is returned).
Err renamenoreplace(const char* from, const char* to);

// Makes a rename in the directory of `path` durable: opens the directory, fsyncs and closes it. A
// file system that cannot sync a directory (EINVAL), or a system that needs no such sync, is no
// failure.
Err syncdir(const char* path);

}  // namespace sys
