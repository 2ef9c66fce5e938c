// Signals to the real programs under a pseudo-terminal, beyond those at the menu: a stop and a
// continue at a key read under a job-control shell, as an operator's Ctrl-Z and fg make them or as
// a stop signal sent to vardock or vardock-passwd makes them, and the fatal signals in the middle
// of an add, with the data file open and a record half entered.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "e2esupport.h"

namespace {

using e2e::inkeymode;
using e2e::Pty;
using e2e::record;

// The process state letter of pid ('T' when stopped), or '?' when it cannot be read.
char state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

// Waits, reading the terminal meanwhile, until the process is in the state.
testing::AssertionResult reaches(Pty& p, pid_t pid, char want) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (state(pid) == want) return testing::AssertionSuccess();
    (void)p.wait_quiet(0.02, 0.05);
  }
  return testing::AssertionFailure()
         << "process " << pid << " is in state " << state(pid) << ", not " << want;
}

// The child of the shell: the program it runs as a job.
pid_t jobof(pid_t shell) {
  for (int tries = 0; tries < 500; ++tries) {
    std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) +
                           "/children");
    pid_t pid = 0;
    if (children >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Ctrl-Z at the password prompt, under a shell with job control: the program restores the
// terminal and stops; the shell takes the terminal back (in the mode the program left it) and
// waits for a line; then fg continues the program, which puts its key mode back, and the rest of
// the password is typed unechoed and taken.
TEST(Signals, StopAndContinueAtAKeyReadUnderAJobControlShell) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash for job control";
  e2e::TempDir dir("vardock-signals");
  e2e::Options o;
  o.path = "/bin/bash";
  o.args = {"-m", "-c", "\"$0\"; status=$?; read -r line; fg; exit $?", e2e::thisbuild()};
  o.cwd = dir.path();
  Pty p = Pty::start(o);
  ASSERT_TRUE(p.expect("ENTER USERNAME:-"));
  p.sendline("kobu");
  ASSERT_TRUE(p.expect("ENTER PASSWORD:-"));
  ASSERT_TRUE(e2e::typemasked(p, "zi"));
  const pid_t job = jobof(p.pid());
  ASSERT_GT(job, 0);
  ASSERT_TRUE(inkeymode(p.termios_now())) << "the key read waits in key mode";

  p.send("\x1a");  // Ctrl-Z: SIGTSTP to the foreground job
  ASSERT_TRUE(reaches(p, job, 'T'));
  EXPECT_TRUE(e2e::saneterminal(p.termios_now()))
      << "the terminal is put back before the program stops";

  ASSERT_TRUE(p.expect("Stopped"));  // the shell's report: "[1]+  Stopped  "$0""
  ASSERT_TRUE(p.expect("\"$0\"\r\n"));
  p.sendline("");  // the shell's read; then fg, which names the job it continues
  ASSERT_TRUE(p.expect("\"$0\"\r\n"));
  ASSERT_TRUE(reaches(p, job, 'S'));
  EXPECT_TRUE(e2e::awaitkeymode(p, 5)) << "continued, the key read has its mode back";
  p.send("n");
  ASSERT_TRUE(p.expect("*"));
  EXPECT_EQ(p.before(), "") << "a key typed after the continue was echoed";
  p.send("t\r");
  ASSERT_TRUE(p.expect("*"));
  ASSERT_TRUE(p.expect("Press any key to continue..."));
  EXPECT_EQ(Pty::normalise(p.before()),
            "  \n\n\n    WELCOME TO VARDOCK !! YOUR LOGIN IS SUCCESSFUL"
            "\n\n\n\t\t\t")
      << "the four keys make the right password";
  p.send(" ");
  ASSERT_TRUE(p.expect("=> ENTER YOUR CHOICE:"));
  p.sendline("6");
  ASSERT_TRUE(p.expect("\r\n\r\n "));
  p.send("q");
  EXPECT_TRUE(e2e::exited_with(p.wait(), 0)) << "fg hands on the program's own status";
  EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
  EXPECT_EQ(Pty::normalise(p.transcript()).find("int"), std::string::npos) << p.transcript();
}

// A program as a job of a shell with job control, as an operator starts it: when the job stops,
// the shell takes the terminal back and waits for a line; then fg continues the job, and the
// shell ends with the job's status. The shell names the job "$0" $1 when it stops and continues.
Pty asjob(const std::string& bin, const std::string& arg, const std::string& cwd) {
  e2e::Options o;
  o.path = "/bin/bash";
  o.args = {"-m", "-c", "\"$0\" $1; read -r line; fg; exit $?", bin, arg};
  o.cwd = cwd;
  return Pty::start(o);
}

// Waits until the terminal's settings are, or are not, the program's own mode for keys.
testing::AssertionResult awaitkeys(const Pty& p, bool (*inkeys)(const termios&), bool want) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (inkeys(p.termios_now()) != want) {
    if (std::chrono::steady_clock::now() > deadline)
      return testing::AssertionFailure() << (want ? "key mode never came" : "key mode never went");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return testing::AssertionSuccess();
}

// vardock-passwd's raw keys: no line editing and no echo; it leaves ICRNL alone.
bool rawkeys(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

// A stop signal sent at a key read, to each program: it puts the terminal back and stops; the
// shell takes the terminal and continues the job with fg; key mode comes back, and the entry goes
// on to its end with nothing typed echoed.
TEST(Signals, EveryStopSignalAtAKeyReadPutsTheTerminalBackAndKeyModeComesBackAfterTheContinue) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash for job control";
  struct Program {
    const char* what;
    std::string bin;
    std::string arg;
    std::string prompt;  // the masked entry's
    bool (*inkeys)(const termios&);
  };
  const Program programs[] = {
      {"vardock", e2e::thisbuild(), "", "ENTER PASSWORD:-", inkeymode},
      {"vardock-passwd", VARDOCK_PASSWD_BIN, "password", "New operator password: ", rawkeys},
  };
  for (const Program& prog : programs) {
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
      SCOPED_TRACE(std::string(prog.what) + ", " + strsignal(sig));
      e2e::TempDir dir("vardock-signals");
      Pty p = asjob(prog.bin, prog.arg, dir.path());
      if (prog.arg.empty()) {
        ASSERT_TRUE(e2e::line(p, "ENTER USERNAME:-", "kobu"));
      }
      ASSERT_TRUE(p.expect(prog.prompt));
      ASSERT_TRUE(e2e::typemasked(p, "zi"));
      const pid_t job = jobof(p.pid());
      ASSERT_GT(job, 0);
      ASSERT_TRUE(prog.inkeys(p.termios_now())) << "the key read waits in key mode";

      ASSERT_EQ(kill(job, sig), 0);
      ASSERT_TRUE(reaches(p, job, 'T'));
      EXPECT_TRUE(e2e::saneterminal(p.termios_now()))
          << "the terminal is put back before the program stops";
      ASSERT_TRUE(p.expect("Stopped"));
      ASSERT_TRUE(p.expect("\"$0\" $1\r\n"));
      p.sendline("");  // the shell's read; then fg
      ASSERT_TRUE(p.expect("\"$0\" $1\r\n"));
      ASSERT_TRUE(reaches(p, job, 'S'));
      EXPECT_TRUE(awaitkeys(p, prog.inkeys, true)) << "continued, the key read has its mode back";
      ASSERT_TRUE(e2e::typemasked(p, "nt"));
      p.send("\r");
      if (prog.arg.empty()) {
        ASSERT_TRUE(p.expect("Press any key to continue..."));
        EXPECT_NE(p.before().find("YOUR LOGIN IS SUCCESSFUL"), std::string::npos)
            << "the four keys make the right password";
        p.send(" ");
        ASSERT_TRUE(e2e::choose(p, "6"));
        ASSERT_TRUE(p.expect("THANK YOU FOR USING THIS SOFTWARE"));
        ASSERT_TRUE(e2e::awaitkeymode(p));
        p.send("q");
      } else {
        ASSERT_TRUE(p.expect("Type it again: "));
        ASSERT_TRUE(e2e::typemasked(p, "zint"));
        p.send("\r");
        ASSERT_TRUE(p.expect("operator password changed"));
      }
      EXPECT_TRUE(e2e::exited_with(p.wait(), 0)) << "fg hands on the program's own status";
      EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
      EXPECT_EQ(Pty::normalise(p.transcript()).find("int"), std::string::npos) << p.transcript();
    }
  }
}

// Every signal that ends a process, sent to vardock at a key read (the password, two keys typed):
// the terminal is put back first, and the program ends as that signal ends a process, with no
// core file and no key shown.
TEST(Signals, EveryEndingSignalAtAKeyReadPutsTheTerminalBackThenEndsAsThatSignal) {
  for (int sig : e2e::endingsignals()) {
    SCOPED_TRACE(strsignal(sig));
    e2e::TempDir dir("vardock-signals");
    Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path(), {e2e::plainsignals()});
    ASSERT_TRUE(e2e::line(p, "ENTER USERNAME:-", "kobu"));
    ASSERT_TRUE(p.expect("ENTER PASSWORD:-"));
    ASSERT_TRUE(e2e::typemasked(p, "zi"));
    ASSERT_TRUE(inkeymode(p.termios_now()));
    p.kill(sig);
    e2e::Status s = p.wait();
    EXPECT_TRUE(e2e::killed_by(s, sig));
    EXPECT_FALSE(s.core) << s.str();
    EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
    EXPECT_EQ(Pty::normalise(p.transcript()).find("zi"), std::string::npos) << p.transcript();
  }
}

// SIGPIPE and SIGXFSZ are ignored, so that a write to a closed output or past a file-size limit
// fails and is told: sent at a key read, they change nothing, and the entry goes on.
TEST(Signals, PipeAndFileSizeSignalsAreIgnored) {
  e2e::TempDir dir("vardock-signals");
  Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path());
  ASSERT_TRUE(e2e::line(p, "ENTER USERNAME:-", "kobu"));
  ASSERT_TRUE(p.expect("ENTER PASSWORD:-"));
  ASSERT_TRUE(e2e::typemasked(p, "zi"));
  p.kill(SIGPIPE);
  p.kill(SIGXFSZ);
  ASSERT_TRUE(e2e::typemasked(p, "nt"));
  p.send("\r");
  ASSERT_TRUE(e2e::key(p, "Press any key to continue...", " "));
  EXPECT_TRUE(e2e::leave(p));
}

// Killed while adding: at a field's line read nothing of the half-entered record is written; at
// the key answer after it the record is already whole in the file. The terminal is put back in
// either case, and every record that was there stays.
TEST(Signals, FatalSignalsInTheMiddleOfAnAdd) {
  const std::string old = record("R1", {"FIRST"}) + record("R2", {"SECOND"});
  struct Case {
    const char* what;
    int sig;
    bool wholerecord;  // killed at the key answer, after the record was added
  };
  const Case cases[] = {
      {"SIGTERM at a field", SIGTERM, false},     {"SIGINT at a field", SIGINT, false},
      {"SIGHUP at a field", SIGHUP, false},       {"SIGTERM at the key answer", SIGTERM, true},
      {"SIGINT at the key answer", SIGINT, true}, {"SIGHUP at the key answer", SIGHUP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir("vardock-signals");
    e2e::writefile(dir.file("filename"), old);
    Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path());
    ASSERT_TRUE(e2e::signin(p, e2e::Input::terminal, e2e::Keys::atonce));
    ASSERT_TRUE(e2e::startadding(p, "someone"));
    ASSERT_TRUE(e2e::line(p, "(To check whether it matches or not): ", "N1"));
    const int answered = c.wholerecord ? 17 : 8;
    for (int i = 0; i < answered; ++i) {
      ASSERT_TRUE(p.expect(": "));
      p.sendline("A" + std::to_string(i));  // short enough for every field
    }
    if (c.wholerecord) {
      ASSERT_TRUE(p.expect("ADD ANOTHER RECORD...(Y/N) \t"));
      ASSERT_TRUE(inkeymode(p.termios_now()));
    } else {
      ASSERT_TRUE(p.expect(": "));
      EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
    }
    p.kill(c.sig);
    EXPECT_TRUE(e2e::killed_by(p.wait(), c.sig));
    EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
    const std::string after = e2e::readfile(dir.file("filename"));
    if (c.wholerecord) {
      ASSERT_EQ(after.size(), old.size() + e2e::kRecordSize);
      EXPECT_EQ(after.substr(0, old.size()), old);
      EXPECT_EQ(after.substr(old.size(), 3), std::string("N1\0", 3));
    } else {
      EXPECT_EQ(after, old);
    }
    EXPECT_FALSE(e2e::exists(dir.file("temp")));
  }
}

}  // namespace
