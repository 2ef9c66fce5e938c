// The standard-input reader: a small buffered reader of our own, so that what an operation leaves
// pending is explicit state rather than whatever a C library happens to keep.
#pragma once

#include <cstddef>

namespace console {

// Thrown when an input channel has ended; unwinds to main, which ends the program.
struct EndOfInput {};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Blocks until at least one byte is available; returns 0 at end of input.
  virtual std::size_t input(char* buf, std::size_t n) = 0;
};

class Reader {
 public:
  explicit Reader(ByteSource& source) : source_(source) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Consumes the whole line and its newline; a '\r' before the newline is not part of it. Stores at
  // most cap bytes and a NUL in buf (cap + 1 bytes) and returns the whole line's length, so the
  // caller can tell a line that did not fit. A last line without a newline is a line too.
  std::size_t line(char* buf, std::size_t cap);
  // Skips white space, then consumes one word; the delimiter stays pending. Stores and returns as
  // line does.
  std::size_t token(char* buf, std::size_t cap);
  // Token, then the rest of the word's line, consumed with its newline: a line meant to hold one
  // word. Blank lines before the word are skipped, as token skips them. Stores and returns the
  // word as token does; `more` says whether the rest of the line held anything but blanks.
  std::size_t wordline(char* buf, std::size_t cap, bool& more);
  enum class Number { ok, none, range };
  // Skips white space, then an optionally signed decimal integer. Consumes nothing it cannot use; a
  // value outside int32 consumes all its digits and reports range.
  Number number(int& value);
  // The very next byte, whatever it is.
  int character();
  // Drops the rest of the current line, newline included, when an operation has looked at a byte
  // of it without consuming its newline; otherwise drops nothing.
  void discard();

 private:
  // The byte `ahead` places forward (0 or 1), or -1 at end of input.
  int peek(std::size_t ahead = 0);
  void consume();
  void skipspace();

  ByteSource& source_;
  char buf_[4096];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool ended_ = false;
  bool midline_ = false;
};

}  // namespace console
