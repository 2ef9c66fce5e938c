// The Terminal's key reads on a pseudo-terminal in-process: one key press is one key, an escape
// sequence as much as a letter, and an ESC typed alone stays one key.
#include "console/keyreader.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.h"

namespace {

using console::KeyReader;
using testsupport::PtyPair;

constexpr int kEsc = 27;

// The terminal as the program's key mode has it: bytes as they come, nothing echoed.
testing::AssertionResult keymode(int fd) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return testing::AssertionFailure() << "no terminal";
  cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return testing::AssertionFailure() << "tcsetattr";
  return testing::AssertionSuccess();
}

void type(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Keys typed in pieces, each a moment after the last, as a terminal may send one sequence: every
// piece comes well within the reader's wait, however loaded the machine.
TEST(KeyReader, EachKeyPressIsOneKey) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"letters and Enter", {"ab\r"}, {'a', 'b', 13}},
      {"Up", {"\x1b[A", "x"}, {kEsc, 'x'}},
      {"F5, ESC [ 1 5 ~", {"\x1b[15~x"}, {kEsc, 'x'}},
      {"Ctrl-Up, ESC [ 1 ; 5 A", {"\x1b[1;5Ay"}, {kEsc, 'y'}},
      {"F1 as SS3, ESC O P", {"\x1bOPz"}, {kEsc, 'z'}},
      {"Alt+a",
       {"\x1b"
        "a",
        "b"},
       {kEsc, 'b'}},
      {"Alt+Up, ESC ESC [ A", {"\x1b\x1b[Aq"}, {kEsc, 'q'}},
      {"two arrows", {"\x1b[A\x1b[B"}, {kEsc, kEsc}},
      {"a sequence split across reads", {"\x1b", "[1", "5", "~", "k"}, {kEsc, 'k'}},
      {"a sequence cut by a byte that cannot be in it", {"\x1b[1\x01"}, {kEsc, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyPair pty;
    ASSERT_GE(pty.slave(), 0);
    ASSERT_TRUE(keymode(pty.slave()));
    KeyReader reader(pty.slave(), 5000);
    std::thread typist([&] {
      for (const std::string& piece : c.pieces) {
        type(pty.master(), piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    std::vector<int> got;
    for (std::size_t i = 0; i < c.keys.size(); ++i) got.push_back(reader.key());
    typist.join();
    EXPECT_EQ(got, c.keys);
  }
}

// An ESC with nothing after it is one key once the wait has passed; a key typed after that is a
// key of its own, not Alt with it.
TEST(KeyReader, LoneEscIsOneKeyAfterTheWait) {
  PtyPair pty;
  ASSERT_GE(pty.slave(), 0);
  ASSERT_TRUE(keymode(pty.slave()));
  KeyReader reader(pty.slave());
  type(pty.master(), "\x1b");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.key(), kEsc);
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(console::kSequenceWaitMs))
      << "a lone ESC is taken only after the wait";
  type(pty.master(), "a");
  EXPECT_EQ(reader.key(), 'a') << "the key after the pause";
  type(pty.master(), "\x1b[");
  EXPECT_EQ(reader.key(), kEsc) << "a sequence that stops: one key";
  type(pty.master(), "A");
  EXPECT_EQ(reader.key(), 'A') << "and what follows after the wait is a key of its own";
}

}  // namespace
