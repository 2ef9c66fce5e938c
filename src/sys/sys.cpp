// The real table, made of the system's own calls (sys/os.h; syslinux.cpp or syswindows.cpp), and
// the table in use, which tests swap with Scope.
#include "sys/sys.h"

#include "sys/os.h"

namespace sys {

namespace {

// Every member is set: the list is checked against the table in sys.h.
constexpr Table makereal() {
  Table s{};
#define VARDOCK_SYS_REAL(name) s.name = os::name;
  VARDOCK_SYS_CALLS(VARDOCK_SYS_REAL)
#undef VARDOCK_SYS_REAL
  return s;
}

// Constant-initialised (constexpr: the compiler refuses it otherwise), so a signal handler may call
// through it at any moment, before any constructor of the program has run.
constexpr Table kReal = makereal();

// The table in use: null for the real calls, or a test's faulty ones.
const Table* current = nullptr;
// A test's pretence of the other system's way with open files, while pretending.
OpenFiles pretended = OpenFiles::replaceable;
bool pretending = false;

}  // namespace

const Table& real() {
  return kReal;
}

const Table& calls() {
  return current ? *current : kReal;
}

OpenFiles openfiles() {
  return pretending ? pretended : os::kOpenFiles;
}

Scope::Scope(const Table& table) : Scope(table, openfiles()) {}

Scope::Scope(const Table& table, OpenFiles files)
    : previous_(current), previousfiles_(pretended), previouslypretending_(pretending) {
  current = &table;
  pretended = files;
  pretending = true;
}

Scope::~Scope() {
  current = previous_;
  pretended = previousfiles_;
  pretending = previouslypretending_;
}

}  // namespace sys
