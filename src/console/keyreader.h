// One key press from a POSIX terminal in key mode, as terminal editors read one (keyreader.cpp).
// An arrow or function key sends an escape sequence, ESC and then some bytes at once; taken byte by
// byte, one Up would be three keys. So an ESC followed at once by the bytes of a sequence is read
// as one key whose value is ESC:
//   CSI     ESC [, parameter bytes 0x30-0x3f, intermediate bytes 0x20-0x2f, one final 0x40-0x7e
//   SS3     ESC O and one byte
//   Alt     ESC and one byte (ESC ESC and a sequence is Alt with that sequence's key)
// "At once" is within a short wait for each byte after the ESC, so a sequence that the terminal
// sends in pieces is still one key, and an ESC typed alone is one key once the wait has passed.
#pragma once

namespace console {

// Some tens of milliseconds, as terminal editors wait: far more than a terminal takes between the
// bytes of one sequence, far less than a person between two keys.
constexpr int kSequenceWaitMs = 50;

class KeyReader {
 public:
  // fd: the terminal, in key mode while key() runs; the caller's to close.
  explicit KeyReader(int fd, int waitms = kSequenceWaitMs) : fd_(fd), waitms_(waitms) {}

  // One key: 0..255, ESC (27) for a whole escape sequence, or -1 when no key can come.
  int key();

 private:
  // The next byte; -1 at the end or on an error; kNone when none came within timeoutms (-1: wait
  // as long as it takes).
  static constexpr int kNone = -2;
  int byte(int timeoutms);
  // The rest of a sequence after its ESC.
  void sequence();

  int fd_;
  int waitms_;
  int pending_ = -1;  // a byte read after a sequence that is no part of it: the next key's
};

}  // namespace console
