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

DeviceScope::DeviceScope(Device& d) : previous_(current) {
  current = &d;
}

DeviceScope::~DeviceScope() {
  current = previous_;
}

}  // namespace console
