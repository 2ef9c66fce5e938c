// A console device: where keys and standard input come from and where output goes. The console
// operations work on the current device; Terminal is the real one, Script drives tests.
#pragma once

#include <cstddef>

#include "console/reader.h"

namespace console {

class Device : public ByteSource {
 public:
  Device() : reader_(*this) {}
  ~Device() override = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // One unechoed keystroke, 0..255, or -1 when no more keys can come. The device puts its keyboard
  // into key mode and then flushes output, so a prompt is always seen in the mode that reads it.
  virtual int key() = 0;
  // Standard input bytes (see ByteSource). Flushes output before it waits.
  std::size_t input(char* buf, std::size_t n) override = 0;
  virtual void output(const char* bytes, std::size_t n) = 0;
  virtual void flush() = 0;
  virtual void screenclear() = 0;

  Reader& reader() { return reader_; }

 private:
  Reader reader_;
};

// The current device. Set by main (Terminal) or a test (Script) for the length of a scope.
Device& device();

class DeviceScope {
 public:
  explicit DeviceScope(Device& d);
  ~DeviceScope();
  DeviceScope(const DeviceScope&) = delete;
  DeviceScope& operator=(const DeviceScope&) = delete;

 private:
  Device* previous_;
};

// The escape sequence that clears a terminal screen and its scrollback, cursor at top left.
constexpr const char kClearSequence[] = "\x1b[H\x1b[2J\x1b[3J";

}  // namespace console
