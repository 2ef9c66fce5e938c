// What the end-to-end tests share: a working directory of their own, the builds under test, record
// bytes written out from the file format, and the operator's steps under the terminal.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

#include "pty.h"
#include "support/screens.h"

// Returns a failed step's result from the function that took the step.
#define TRY(expr)                         \
  do {                                    \
    testing::AssertionResult r_ = (expr); \
    if (!r_) return r_;                   \
  } while (0)

namespace e2e {

// A fresh directory under the temporary directory, removed with all it holds. `tag` starts its
// name, so a directory left behind by a killed run tells which test made it.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "vardock-e2e");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file, or "" when it cannot be read.
std::string readfile(const std::string& path);
// Throws std::runtime_error when the bytes cannot all be written.
void writefile(const std::string& path, const std::string& bytes);

// Whether something is at path. With Links::own a dangling link counts too; Links::follow asks
// about what the link names.
enum class Links { own, follow };
bool exists(const std::string& path, Links links = Links::own);

// This build's program, and the one a preset builds beside it (presetbuild("x86") is the 32-bit
// one).
std::string thisbuild();
std::string presetbuild(const std::string& preset);
// Call from SetUp: fails the test when one of bins cannot be run, or skips it when
// VARDOCK_SKIP_CROSS=1. The message says how to build what is missing.
void requirebuilds(const std::vector<std::string>& bins);

constexpr std::size_t kRecordSize = 386;

// A convict as typed: the code and the fields in display order, name first. Fields left out of
// the end are empty.
struct Convict {
  std::string code;
  std::vector<std::string> fields;
};

// The record as the program stores it: each text, then zero bytes to the field's end. Throws
// std::invalid_argument for a text wider than its field, or more than 17 fields.
std::string record(const std::string& code, const std::vector<std::string>& fields);
std::string record(const Convict& c);

// The operator's texts are those of support/screens.h; screens::kClear is the screen clear as the
// terminal receives it.

// A newline written to the terminal arrives as "\r\n".
std::string onterminal(const std::string& text);

// The program's key mode: no line editing, no echo, Enter read as 13.
bool inkeymode(const termios& t);
// A key pause writes nothing, so the terminal's mode is the only sign that it waits.
testing::AssertionResult awaitkeymode(const Pty& p, double timeout_s = 10);
// The settings a fresh terminal window has (sane_termios), as every exit must leave them.
testing::AssertionResult saneterminal(const termios& t);

// Every signal whose default action ends a process, SIGKILL aside (it cannot be caught), and two
// real-time ones, the first and the last; but SIGPIPE and SIGXFSZ, which vardock ignores so that a
// write fails instead (vardock-passwd ignores SIGXFSZ).
std::vector<int> endingsignals();
// An environment entry for a child that is sent those signals: under the sanitizers, which
// otherwise take SIGSEGV, SIGBUS and SIGFPE for faults of their own and report them, the default
// dispositions stay. Harmless in the other builds.
std::string plainsignals();

// The steps below that take a Term work on anything with Pty's expect, before, send and sendline:
// a Pty, or the wine tests' session, which matches the screen wine draws instead of raw bytes.

// Types masked keys one at a time, each once the last one's '*' has shown, so none arrives while
// the terminal is between modes; fails when anything but the '*' shows.
template <class Term>
testing::AssertionResult typemasked(Term& p, const std::string& keys) {
  for (char k : keys) {
    p.send(std::string(1, k));
    TRY(p.expect("*"));
    if (!p.before().empty())
      return testing::AssertionFailure() << "a masked key was echoed: " << p.before();
  }
  return testing::AssertionSuccess();
}

// How the password's keys are typed: one at a time as above, or all with Enter in one write.
enum class Keys { onebyone, atonce };

// Signs in with the initial settings, name "kobu" and password "zint", then presses welcomekey
// at the welcome's pause. The name goes where standard input comes from (Input::terminal or
// Input::pipe); the keys always come from the terminal.
testing::AssertionResult signin(Pty& p, Input name = Input::terminal, Keys keys = Keys::onebyone,
                                const std::string& welcomekey = " ");

// Waits for the prompt before answering it, as an operator reads before typing.
template <class Term>
testing::AssertionResult line(Term& p, const std::string& prompt, const std::string& text) {
  TRY(p.expect(prompt));
  p.sendline(text);
  return testing::AssertionSuccess();
}
template <class Term>
testing::AssertionResult key(Term& p, const std::string& prompt, const std::string& k) {
  TRY(p.expect(prompt));
  p.send(k);
  return testing::AssertionSuccess();
}
// Answers the main menu's question.
template <class Term>
testing::AssertionResult choose(Term& p, const std::string& choice) {
  return line(p, "=> ENTER YOUR CHOICE:", choice);
}

// Choice 1 and the first name it asks before the records.
testing::AssertionResult startadding(Pty& p, const std::string& firstname);

// The add prompt at position i (0 to 16, in the order asked) without its leading newline and tab.
std::string addprompt(int i);

// One cycle of the add command that adds c, from the code prompt to the answer to "ADD ANOTHER".
template <class Term>
testing::AssertionResult add(Term& p, const Convict& c, const std::string& another) {
  if (c.fields.size() != 17) return testing::AssertionFailure() << "an add asks all 17 fields";
  TRY(line(p, "ENTER CONVICT CODE(To check whether it matches or not): ", c.code));
  for (int i = 0; i < screens::kFields; ++i)
    TRY(line(p, addprompt(i), c.fields[static_cast<std::size_t>(screens::kAddOrder[i] - 1)]));
  TRY(p.expect("\r\nYOUR RECORD IS ADDED...\r\n"));
  return key(p, "ADD ANOTHER RECORD...(Y/N) \t", another);
}
// The key after the last add, back to the menu.
template <class Term>
testing::AssertionResult endadding(Term& p) {
  return key(p, "PRESS ANY KEY TO EXIT...", " ");
}

// Choice 5 and the delete password: the command is open at its first question.
testing::AssertionResult opendelete(Pty& p);
// Answers the name and the code; the delete starts as soon as the code line is sent.
testing::AssertionResult askdelete(Pty& p, const std::string& code);
// After "DELETED SUCCESFULLY...": the key pause, then the answer to another removal.
testing::AssertionResult another(Pty& p, const std::string& answer);

// Choice 6 and its key: the program ends with status 0 and the terminal as it found it.
testing::AssertionResult leave(Pty& p);

}  // namespace e2e
