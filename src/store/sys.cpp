#include "store/sys.h"

#include "store/sysos.h"

namespace store {

namespace {
// The table in use: null for the real calls, or a test's faulty ones.
const Sys* current = nullptr;
}  // namespace

const Sys& realsys() {
  static const Sys real = [] {
    Sys s{};
#define VARDOCK_SYS_REAL(name) s.name = os::name;
    VARDOCK_SYS_CALLS(VARDOCK_SYS_REAL)
#undef VARDOCK_SYS_REAL
    return s;
  }();
  return real;
}

const Sys& sys() {
  return current ? *current : realsys();
}

SysScope::SysScope(const Sys& table) : previous_(current) {
  current = &table;
}

SysScope::~SysScope() {
  current = previous_;
}

}  // namespace store
