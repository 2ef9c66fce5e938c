// The Windows programs under wine in a pseudo-terminal: one wine prefix per test process, the
// screen text that wine's console draws, and a session that waits for text on that screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/pty.h"

#ifndef VARDOCK_BUILD_ROOT
#error "VARDOCK_BUILD_ROOT must name the directory holding the build trees"
#endif

namespace wine {

// A Windows build's program: build/<build>/<name>.exe.
std::string exe(const std::string& build, const std::string& name = "vardock");
// The Linux x64 program, this tree's own.
const std::string& linuxbin();

// Empty when wine runs and the build's programs are there; else what is missing and how to
// get it. The prefix is made once per test process, before the first test.
std::string unavailable(const std::string& build);
// VARDOCK_SKIP_WINE=1: a missing wine or build skips the tests instead of failing them.
bool skipping();

// What a terminal of 80 columns shows of a transcript, as plain text, so that wine's console and a
// Linux terminal can be compared with each other and with the program's own texts. wine draws the
// console's screen buffer rather than passing the program's bytes on: it expands tabs, draws a
// blank before the cursor as "erase line, cursor forward" (ESC[K ESC[nC), hides and shows the
// cursor around every update (ESC[?25l, ESC[?25h), places the cursor (ESC[r;cH) when it redraws
// after a screen clear, and ends every row that fills up with a line break of its own ("\r\r\n"),
// since a Windows console row that fills up moves the cursor down at once. So: tabs become spaces
// to the next multiple of 8, ESC[nC becomes n spaces, every other control sequence and every '\r'
// is dropped, blanks at the end of a line are dropped, which the screen does not show either, and
// with `console` (a transcript of wine's) the line break after a full row is dropped as well.
std::string screentext(const std::string& raw, bool console = false);

// One program in a pseudo-terminal of 24 rows and 80 columns.
class Session {
 public:
  // A Windows build's program, under wine.
  static Session windows(const std::string& build, const std::string& cwd,
                         const std::vector<std::string>& args = {},
                         const std::string& program = "vardock",
                         e2e::Input in = e2e::Input::terminal, const std::string& in_file = {});
  // The Linux x64 program, with `env` added to the test's environment as e2e::Options has it.
  static Session native(const std::string& cwd, const std::vector<std::string>& env = {});

  // Waits until `text`, taken as screen text, shows after the previous match; trailing blanks of
  // `text` are not looked for. On failure the message shows the screen text since that match.
  testing::AssertionResult expect(const std::string& text, double timeout_s = 60);
  // The screen text between the previous match and the last one.
  const std::string& before() const { return before_; }

  void send(const std::string& bytes) { pty_.send(bytes, 30); }
  void sendline(const std::string& line) { pty_.sendline(line, 30); }
  void write_stdin(const std::string& bytes) { pty_.write_stdin(bytes, 30); }
  void close_stdin() { pty_.close_stdin(); }
  e2e::Status wait(double timeout_s = 60) { return pty_.wait(timeout_s); }
  // A signal to the wine process itself, as Linux sends it (SIGKILL: ended with no handler run).
  void kill(int sig) { pty_.kill(sig); }
  std::string screen() const { return screentext(pty_.transcript(), console_); }

 private:
  Session(const e2e::Options& options, bool console)
      : pty_(e2e::Pty::start(options)), console_(console) {}

  e2e::Pty pty_;
  bool console_;  // wine's console draws it
  std::size_t mark_ = 0;
  std::string before_;
};

// The wine prefix of this test process (its dosdevices hold the drive letters); empty without one.
std::string prefixdir();
// Runs a Windows program under wine in the prefix, in the Linux directory cwd, to its end, with
// its output collected; as run().
int runwine(const std::vector<std::string>& args, const std::string& cwd, std::string& output,
            double timeout_s = 60);

// Runs argv to its end with output collected; -1 when it cannot be started or was killed on
// timeout.
int run(const std::vector<std::string>& argv, std::string& output, double timeout_s = 60);

}  // namespace wine

// At the start of a test that runs a Windows build.
#define WINE_REQUIRE(build)                                                           \
  do {                                                                                \
    std::string why_ = wine::unavailable(build);                                      \
    if (!why_.empty()) {                                                              \
      if (wine::skipping()) GTEST_SKIP() << "VARDOCK_SKIP_WINE=1: " << why_;          \
      FAIL() << why_ << "\n(set VARDOCK_SKIP_WINE=1 to skip the wine tests instead)"; \
    }                                                                                 \
  } while (0)
