// The real table, made of the system's own calls (sys/os.h; syslinux.cpp or syswindows.cpp), and
// the table in use, which tests swap with Scope.
#include "sys/sys.h"

#include "sys/os.h"

namespace sys {

namespace {

constexpr Table makereal() {
  Table s{};
#define VARDOCK_SYS_REAL(name) s.name = os::name;
  VARDOCK_SYS_CALLS(VARDOCK_SYS_REAL)
#undef VARDOCK_SYS_REAL
  return s;
}

constexpr bool complete(const Table& s) {
  bool all = true;
#define VARDOCK_SYS_SET(name) all = all && s.name != nullptr;
  VARDOCK_SYS_CALLS(VARDOCK_SYS_SET)
#undef VARDOCK_SYS_SET
  return all;
}

// Constant-initialised (constexpr: the compiler refuses it otherwise), so a signal handler may call
// through it at any moment, before any constructor of the program has run.
constexpr Table kReal = makereal();
static_assert(complete(kReal), "every member of the real table is a call of this system");

// The table in use: null for the real calls, or a test's faulty ones.
const Table* current = nullptr;

}  // namespace

const Table& real() {
  return kReal;
}

const Table& calls() {
  return current ? *current : kReal;
}

Scope::Scope(const Table& table) : previous_(current) {
  current = &table;
}

Scope::~Scope() {
  current = previous_;
}

}  // namespace sys
