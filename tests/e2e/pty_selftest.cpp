// The pty harness against /bin/sh and keyecho, so a fault in an end-to-end test can be trusted to
// be the program's and not the harness's.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "pty.h"

#ifndef KEYECHO_BIN
#error "KEYECHO_BIN must name the keyecho helper binary"
#endif

namespace {

using e2e::Pty;
using e2e::Stream;

const std::string kKeyecho = KEYECHO_BIN;

// Uses the steady clock, so a change of the system time during a test cannot upset the upper
// bounds checked with it.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Owns a fresh directory and removes the whole tree at the end of the scope. Copying is deleted
// because a copy's destructor would remove the directory while the other object still used it.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/pty_selftest.XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    char real[PATH_MAX];
    // mkdtemp has filled in the X's of name in place. Symbolic links are resolved because a test
    // compares this path with what the shell's pwd prints; if realpath fails, the unresolved name
    // is kept.
    path_ = realpath(name, real) != nullptr ? real : name;
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through ec; the throwing one would end the
    // test program if it threw out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The script travels as one argument after -c, so it needs no further quoting. The empty cwd
// leaves the shell in the test's own directory.
Pty sh(const std::string& script) {
  return Pty::spawn("/bin/sh", {"-c", script}, "");
}

TEST(Pty, ShellPromptReplyAndEcho) {
  Pty p = sh("printf 'name? '; read x; printf 'hello <%s>\\n' \"$x\"");
  // Typing only after the prompt fixes the order of the transcript: the terminal echoes input as
  // it arrives, so an earlier reply could show up ahead of "name? ".
  ASSERT_TRUE(p.expect("name? "));
  p.sendline("bob");
  ASSERT_TRUE(p.expect("hello <bob>"));
  // Cooked mode echoes what was typed, Enter included as the terminal's "\r\n".
  EXPECT_EQ(p.before(), "bob\r\n");
  // The newline after "hello <bob>" has not been matched by an expect. wait goes on reading until
  // the child is reaped, so the transcript compared next includes it.
  EXPECT_TRUE(e2e::exited_with(p.wait(), 0));
  EXPECT_EQ(Pty::normalise(p.transcript()), "name? bob\nhello <bob>\n");
}

TEST(Pty, KeyModeSeesEnterAsCarriageReturnAndEchoesNothing) {
  Pty p = Pty::spawn(kKeyecho, {"key", "3"}, "");
  // Enter and newline are both sent to tell the modes apart: with ICRNL on, "\r" would arrive as
  // 10 just like "\n", while key mode must report 13 and then 10.
  for (const char* key : {"\r", "x", "\n"}) {
    ASSERT_TRUE(p.expect("key? "));
    p.send(key);
  }
  ASSERT_TRUE(p.expect("key=10\r\n"));
  EXPECT_TRUE(e2e::exited_with(p.wait(), 0));
  EXPECT_EQ(Pty::normalise(p.transcript()), "key? key=13\nkey? key=120\nkey? key=10\n");
  // The program has exited by now, so this checks that it put back the settings it changed for key
  // mode.
  EXPECT_TRUE(e2e::same_termios(e2e::sane_termios(), p.termios_now()));
}

TEST(Pty, CanonicalModeTurnsEnterIntoNewlineAndCtrlDIntoEndOfInput) {
  Pty p = Pty::spawn(kKeyecho, {"line"}, "");
  ASSERT_TRUE(p.expect("line? "));
  EXPECT_TRUE(e2e::same_termios(e2e::sane_termios(), p.termios_now()));
  p.sendline("ab");
  ASSERT_TRUE(p.expect("line=97 98 10\r\n"));
  ASSERT_TRUE(p.expect("line? "));
  // Ctrl-D means end of input only on an empty line; after typed characters it would just hand
  // those over. Hence the wait for a second prompt first.
  p.send("\x04");
  ASSERT_TRUE(p.expect("eof\r\n"));
  EXPECT_TRUE(e2e::exited_with(p.wait(), 3));
}

TEST(Pty, TermiosComparisonSeesKeyModeLeftBehind) {
  Pty p = Pty::spawn(kKeyecho, {"hold"}, "");
  ASSERT_TRUE(p.expect("held\r\n"));
  // Here the comparison is meant to fail. A leading "-" in the message marks a flag that is
  // expected but cleared, and c_oflag must not be named because output settings are unchanged.
  testing::AssertionResult same = e2e::same_termios(e2e::sane_termios(), p.termios_now());
  EXPECT_FALSE(same);
  std::string message = same.message();
  EXPECT_NE(message.find("c_iflag"), std::string::npos) << message;
  EXPECT_NE(message.find("-ICRNL"), std::string::npos) << message;
  EXPECT_NE(message.find("-ICANON"), std::string::npos) << message;
  EXPECT_NE(message.find("-ECHO"), std::string::npos) << message;
  EXPECT_EQ(message.find("c_oflag"), std::string::npos) << message;

  p.kill(SIGTERM);
  EXPECT_TRUE(e2e::killed_by(p.wait(), SIGTERM));
  // The terminal outlives the program, and keeps what it left there.
  termios after = p.termios_now();
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), 0u);

  // Changes a single control character in a copy, with no terminal involved, to show that c_cc is
  // compared too and that the message gives the actual value before the expected one.
  termios cc = e2e::sane_termios();
  cc.c_cc[VMIN] = 0;
  testing::AssertionResult ccdiff = e2e::same_termios(e2e::sane_termios(), cc);
  EXPECT_FALSE(ccdiff);
  EXPECT_NE(std::string(ccdiff.message()).find("c_cc[VMIN] 0, expected 1"), std::string::npos)
      << ccdiff.message();
}

TEST(Pty, TerminalKeysSignalTheForegroundProgram) {
  struct Case {
    const char* key;
    int sig;
  };
  // The bytes are typed, not sent with kill: 0x03 and 0x1c become SIGINT and SIGQUIT in the
  // terminal itself, which works only if the child has it as its controlling terminal. Each case
  // needs a new child because the signal ends the last one.
  for (Case c : {Case{"\x03", SIGINT}, Case{"\x1c", SIGQUIT}}) {
    SCOPED_TRACE(c.sig);
    Pty p = Pty::spawn(kKeyecho, {"line"}, "");
    ASSERT_TRUE(p.expect("line? "));
    p.send(c.key);
    EXPECT_TRUE(e2e::killed_by(p.wait(), c.sig));
  }
}

TEST(Pty, StandardInputPipeAndItsEnd) {
  e2e::Options o;
  o.path = kKeyecho;
  o.args = {"line"};
  o.in = e2e::Input::pipe;
  Pty p = Pty::start(o);
  ASSERT_TRUE(p.expect("line? "));
  // A pipe has no line editing, echo or ICRNL, so the newline is written out as "\n" and the input
  // never shows up in the transcript.
  p.write_stdin("hi\n");
  ASSERT_TRUE(p.expect("line=104 105 10\r\n"));
  // An unfinished last line: closing the pipe after "x" must deliver 120 without a 10, then end of
  // input, with no further prompt between them.
  p.write_stdin("x");
  p.close_stdin();
  ASSERT_TRUE(p.expect("line=120\r\n"));
  ASSERT_TRUE(p.expect("eof\r\n"));
  EXPECT_TRUE(e2e::exited_with(p.wait(), 3));
  EXPECT_EQ(Pty::normalise(p.transcript()), "line? line=104 105 10\nline? line=120\neof\n");
}

TEST(Pty, KeysStillComeFromTheTerminalWhenStandardInputIsAPipe) {
  e2e::Options o;
  o.path = kKeyecho;
  o.args = {"key", "1"};
  o.in = e2e::Input::pipe;
  Pty p = Pty::start(o);
  ASSERT_TRUE(p.expect("key? "));
  // Goes to the terminal, not to the piped standard input, and is read as 13.
  p.send("\r");
  ASSERT_TRUE(p.expect("key=13\r\n"));
  // Waiting comes before the write below: while the child still held the read end, the bytes could
  // simply sit in the pipe's buffer and the write would succeed.
  EXPECT_TRUE(e2e::exited_with(p.wait(), 0));
  // Its standard input is closed now: a write must fail, not kill the test with SIGPIPE.
  EXPECT_THROW(p.write_stdin("late\n"), std::runtime_error);
}

TEST(Pty, StandardInputFromAFile) {
  TempDir dir;
  std::string file = dir.path() + "/input";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the child starts. Its last line has no newline on purpose and must come out as 121 alone.
  std::ofstream(file) << "x\ny";
  e2e::Options o;
  o.path = kKeyecho;
  o.args = {"line"};
  o.in = e2e::Input::file;
  o.in_file = file;
  Pty p = Pty::start(o);
  ASSERT_TRUE(p.expect("eof\r\n"));
  EXPECT_TRUE(e2e::exited_with(p.wait(), 3));
  EXPECT_EQ(Pty::normalise(p.transcript()), "line? line=120 10\nline? line=121\neof\n");
}

TEST(Pty, WhereEachDescriptorGoes) {
  TempDir dir;
  std::string empty = dir.path() + "/empty";
  std::ofstream{empty}.close();  // creates the empty file
  struct Case {
    e2e::Input in;
    e2e::Output out;
    const char* seen;
  };
  // devtty stays 1 in every row: redirecting standard input or output must not cost the child its
  // controlling terminal.
  const Case cases[] = {
      {e2e::Input::terminal, e2e::Output::terminal, "stdin=1 stdout=1 devtty=1\n"},
      {e2e::Input::pipe, e2e::Output::terminal, "stdin=0 stdout=1 devtty=1\n"},
      {e2e::Input::terminal, e2e::Output::pipe, "stdin=1 stdout=0 devtty=1\n"},
      {e2e::Input::file, e2e::Output::pipe, "stdin=0 stdout=0 devtty=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen);
    e2e::Options o;
    o.path = kKeyecho;
    o.args = {"tty"};
    o.in = c.in;
    o.in_file = empty;
    o.out = c.out;
    Pty p = Pty::start(o);
    EXPECT_TRUE(e2e::exited_with(p.wait(), 0));
    // A pipe gets bytes as written; the terminal adds its "\r" before each newline.
    EXPECT_EQ(c.out == e2e::Output::pipe ? p.transcript() : Pty::normalise(p.transcript()), c.seen);
    // With standard output piped and nothing typed, the terminal must have stayed silent.
    if (c.out == e2e::Output::pipe) {
      EXPECT_EQ(p.transcript(Stream::tty), "");
    }
  }
}

TEST(Pty, PipedStandardOutputLeavesTheEchoOnTheTerminal) {
  e2e::Options o;
  o.path = kKeyecho;
  o.args = {"line"};
  o.out = e2e::Output::pipe;
  Pty p = Pty::start(o);
  ASSERT_TRUE(p.expect("line? "));
  p.sendline("q");
  // Ends in a bare "\n", since output through the pipe does not pass the terminal's ONLCR.
  ASSERT_TRUE(p.expect("line=113 10\n"));
  // Each stream keeps its own match position, so the echo can still be found here after later
  // output has been matched on the pipe.
  ASSERT_TRUE(p.expect(Stream::tty, "q\r\n"));
  p.send("\x04");
  ASSERT_TRUE(p.expect("eof\n"));
  EXPECT_TRUE(e2e::exited_with(p.wait(), 3));
  EXPECT_EQ(p.transcript(), "line? line=113 10\nline? eof\n");
  EXPECT_EQ(p.transcript(Stream::tty), "q\r\n");
}

TEST(Pty, WorkingDirectoryAndEnvironment) {
  TempDir dir;
  // ${HOME-unset} prints "unset" only when HOME is absent; a HOME set to nothing would print as
  // empty, so this tells removing a variable from blanking it.
  Pty p = Pty::spawn("/bin/sh", {"-c", "pwd; echo \"v=$VD_X t=$TERM h=${HOME-unset}\""}, dir.path(),
                     {"VD_X=42", "HOME"});
  EXPECT_TRUE(e2e::exited_with(p.wait(), 0));
  EXPECT_EQ(Pty::normalise(p.transcript()), dir.path() + "\nv=42 t=xterm h=unset\n");
}

TEST(Pty, StartFailuresAreReported) {
  struct Case {
    const char* path;
    const char* cwd;
    const char* says;
  };
  // Each case breaks one step only: a missing program in a usable directory, then a real shell
  // with a missing directory. The prefix in the message shows which step failed.
  for (Case c : {Case{"/nonexistent/prog", "", "exec: No such file"},
                 Case{"/bin/sh", "/nonexistent/dir", "chdir: No such file"}}) {
    try {
      Pty p = Pty::spawn(c.path, {"-c", "exit 0"}, c.cwd);
      ADD_FAILURE() << c.path << " in '" << c.cwd << "' started";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(Pty, ExpectTimesOutAndShowsWhatItSaw) {
  Pty p = sh("printf 'ready\\n'; sleep 30");
  ASSERT_TRUE(p.expect("ready"));
  auto t = std::chrono::steady_clock::now();
  // "ready" is already consumed, so what remains unmatched is the "\r\n" after it, which the
  // message must show in escaped form.
  testing::AssertionResult r = p.expect("never", 0.3);
  EXPECT_FALSE(r);
  EXPECT_LT(seconds_since(t), 5.0);
  std::string message = r.message();
  EXPECT_NE(message.find("timed out"), std::string::npos) << message;
  EXPECT_NE(message.find("\"never\""), std::string::npos) << message;
  EXPECT_NE(message.find("\"\\r\\n\""), std::string::npos) << message;
}

TEST(Pty, ExpectFailsAsSoonAsTheOutputEnds) {
  Pty p = sh("echo done");
  auto t = std::chrono::steady_clock::now();
  testing::AssertionResult r = p.expect("missing", 30);
  EXPECT_FALSE(r);
  // Well below the 30 seconds allowed, so passing shows that the end of the output ended the wait,
  // not the deadline.
  EXPECT_LT(seconds_since(t), 10.0);
  std::string message = r.message();
  EXPECT_NE(message.find("ended"), std::string::npos) << message;
  EXPECT_NE(message.find("done\\r\\n"), std::string::npos) << message;
}

TEST(Pty, WaitTimesOutAndKills) {
  Pty p = sh("sleep 30");
  auto t = std::chrono::steady_clock::now();
  e2e::Status s = p.wait(0.3);
  EXPECT_LT(seconds_since(t), 5.0);
  EXPECT_TRUE(s.timed_out);
  EXPECT_TRUE(s.signaled);
  EXPECT_EQ(s.signal, SIGKILL);
  // The signal is the expected one, yet killed_by must refuse it because timed_out is set: the
  // harness did the killing.
  EXPECT_FALSE(e2e::killed_by(s, SIGKILL)) << "a timed-out wait is no expected death";
}

TEST(Pty, SendTimesOutWhenTheProgramDoesNotRead) {
  Pty p = Pty::spawn(kKeyecho, {"hold"}, "");
  ASSERT_TRUE(p.expect("held\r\n"));
  try {
    // 1 << 20 is 1048576 bytes, far more than the terminal queues for a program that does not
    // read, so send has to run into its deadline.
    p.send(std::string(1 << 20, 'a'), 0.5);
    ADD_FAILURE() << "a megabyte went into a terminal nobody reads";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("not reading"), std::string::npos) << e.what();
  }
}

TEST(Pty, LargeOutputArrivesWhole) {
  for (e2e::Output out : {e2e::Output::terminal, e2e::Output::pipe}) {
    SCOPED_TRACE(out == e2e::Output::pipe ? "pipe" : "terminal");
    e2e::Options o;
    o.path = kKeyecho;
    o.args = {"spew", "5000"};
    o.out = out;
    Pty p = Pty::start(o);
    EXPECT_TRUE(e2e::exited_with(p.wait(), 0));
    std::string text = Pty::normalise(p.transcript());
    // 5000 * 64 + 4 = 320004 bytes, the 4 being "end\n". That is too much to sit in kernel
    // buffers, so the child can only finish if wait keeps reading.
    EXPECT_EQ(text.size(), 5000u * 64 + 4);
    EXPECT_EQ(text.compare(text.size() - 5, 5, "\nend\n"), 0);
  }
}

TEST(Pty, WaitQuiet) {
  Pty p = sh("printf a; sleep 0.2; printf b; sleep 30");
  // The quiet time is longer than the 0.2 second pause between the letters; a shorter one could
  // return after "a" alone.
  EXPECT_TRUE(p.wait_quiet(1.0));
  EXPECT_EQ(p.transcript(), "ab");

  // Output without a half-second gap must make wait_quiet give up at its overall limit.
  Pty endless = Pty::spawn(kKeyecho, {"spew", "1000000000"}, "");
  EXPECT_FALSE(endless.wait_quiet(0.5, 1.0));
}

TEST(Pty, DestructorKillsAndReaps) {
  pid_t pid;
  {
    Pty p = sh("printf up; sleep 30");
    ASSERT_TRUE(p.expect("up"));
    pid = p.pid();
  }
  errno = 0;
  // With WNOHANG, 0 would mean the child still runs and its pid that it was left as a zombie. Only
  // -1 with ECHILD shows that the destructor reaped it.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Pty, Normalise) {
  const std::string clear = "\x1b[H\x1b[2J\x1b[3J";
  struct Case {
    std::string in;
    std::vector<std::string> strip;
    std::string out;
  };
  // Only a "\r" directly before "\n" is dropped, so "a\rb\r\r\n" keeps two of its three. The third
  // row strips a sequence that occurs twice in a row.
  const Case cases[] = {
      {"a\r\nb\r\n", {}, "a\nb\n"},
      {"a\rb\r\r\n", {}, "a\rb\r\n"},
      {clear + "menu\r\n" + clear + clear + "x", {clear}, "menu\nx"},
      {"a\x1b[Kb\x1b[1mc", {"\x1b[K", "\x1b[1m"}, "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pty::normalise(c.in, c.strip), c.out);
}

}  // namespace
