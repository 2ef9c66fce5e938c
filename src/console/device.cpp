#include "console/device.h"

#include <cassert>

namespace console {

namespace {
// The console's current device: the one piece of console state shared by every operation.
Device* current = nullptr;
}  // namespace

Device& device() {
  assert(current && "a console operation outside every DeviceScope");
  return *current;
}

bool Device::fromterminal(std::string_view typed, std::string& utf8, std::size_t* bad) {
  utf8.clear();
  for (std::size_t at = 0; at < typed.size();) {
    const std::size_t n = store::utf8charlen(typed, at);
    if (n == 0) {
      if (bad) *bad = at;
      return false;
    }
    utf8.append(typed, at, n);
    at += n;
  }
  return true;
}

void Device::toterminal(std::string_view utf8, std::string& out) {
  out.assign(utf8);
}

DeviceScope::DeviceScope(Device& d) : previous_(current) {
  current = &d;
}

DeviceScope::~DeviceScope() {
  current = previous_;
}

}  // namespace console
