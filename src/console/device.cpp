#include "console/device.h"

namespace console {

namespace {
// The console's current device: the one piece of console state shared by every operation.
Device* current = nullptr;
}  // namespace

Device& device() {
  return *current;
}

DeviceScope::DeviceScope(Device& d) : previous_(current) {
  current = &d;
}

DeviceScope::~DeviceScope() {
  current = previous_;
}

}  // namespace console
