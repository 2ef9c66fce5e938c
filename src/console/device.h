// A console device: where keys and standard input come from and where output goes. The console
// operations work on the current device; Terminal is the real one, Script drives tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/reader.h"
#include "store/encoding.h"

namespace console {

// How the terminal takes the bytes 0x80-0xff, which decides which stored bytes would reach it as a
// control or as no character at all.
enum class Charset {
  utf8,      // UTF-8: U+0080-U+009F are the C1 controls; a byte of no valid sequence is garbage
  eightbit,  // a single-byte charset such as Latin-1: 0x80-0x9f are the C1 controls
  codepage,  // a Windows console code page such as 850: 0x80-0xff are all letters and signs
};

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
  // Flushes what was written, then writes bytes, each only as far as the device takes them without
  // waiting (console::writenowait); a device that never makes its writer wait writes them all.
  virtual void outputnowait(const char* bytes, std::size_t n) {
    output(bytes, n);
    flush();
  }
  virtual void screenclear() = 0;

  Reader& reader() { return reader_; }
  Charset charset() const { return charset_; }

  // The register's declared encoding, for the session: until one is declared, text is taken as
  // typed and shown as stored, byte for byte.
  store::Encoding encoding() const { return encoding_; }
  void declare(store::Encoding e) {
    encoding_ = e;
    if (e != store::Encoding::none) declared();
  }
  // Only once an encoding is declared: what was typed (standard input's bytes) as UTF-8, false at
  // the first byte that starts no character of the terminal's charset (*bad its offset); and UTF-8
  // text in the terminal's charset, a character it has not shown as '?'. This device's terminal
  // takes UTF-8.
  virtual bool fromterminal(std::string_view typed, std::string& utf8, std::size_t* bad);
  virtual void toterminal(std::string_view utf8, std::string& out);

 protected:
  void setcharset(Charset c) { charset_ = c; }
  // What a device changes once an encoding is declared, such as how it reads its terminal.
  virtual void declared() {}

 private:
  Reader reader_;
  Charset charset_ = Charset::utf8;
  store::Encoding encoding_ = store::Encoding::none;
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
