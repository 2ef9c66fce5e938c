// The system's own calls behind the real table, one file per system (sysposix.cpp, syswindows.cpp):
// one function for each member of Sys, of the member's type and under its name.
#pragma once

#include <type_traits>

#include "store/sys.h"

namespace store::os {

// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the name declared, no expression.
#define VARDOCK_SYS_DECLARE(name) std::remove_pointer_t<decltype(Sys::name)> name;
VARDOCK_SYS_CALLS(VARDOCK_SYS_DECLARE)
#undef VARDOCK_SYS_DECLARE

}  // namespace store::os
