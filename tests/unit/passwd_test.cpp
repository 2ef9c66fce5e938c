// vardock-passwd as a child process: lines piped on standard input, and masked entry on a
// pseudo-terminal of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/passwordhash.h"
#include "store/settings.h"
#include "support/testsupport.h"

#ifndef VARDOCK_PASSWD_BIN
#error "VARDOCK_PASSWD_BIN must name the vardock-passwd program"
#endif

namespace store {
namespace {

using testsupport::listing;
using testsupport::readfile;
using testsupport::writefile;

// Appends to `into` until end of file, which arrives once every copy of the pipe's write end is
// closed. A read interrupted by a signal is retried; any other error ends the loop as end of file
// does.
void readall(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    into.append(buf, static_cast<std::size_t>(n));
  }
}

// Turns the forked child into the tool. The argument pointers are borrowed from `args`, which must
// live until execv, and the list ends with the null pointer execv requires.
[[noreturn]] void exectool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(VARDOCK_PASSWD_BIN));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(VARDOCK_PASSWD_BIN, argv.data());
  // Reached only if execv failed. _exit skips the exit handlers and buffered output inherited from
  // the test process, and 127 appears as the status.
  _exit(127);
}

struct Outcome {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Folds a wait status into one number: exit 1 gives 1, death by SIGTERM (15) gives 143, anything
// else gives -1.
int statusof(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  return WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : -1;
}

// Runs the tool without a controlling terminal, input piped in, in the working directory.
Outcome runtool(const std::vector<std::string>& args, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {-1, "", "pipe"};
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no /dev/tty, even when the tests run in a terminal
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The copies on 0, 1 and 2 remain. If the child kept in[1] open, the tool would never see the
    // end of its own input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    exectool(args);
  }
  // The parent drops the child's ends. With out[1] or err[1] still open here, readall would wait
  // forever.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // The inputs and outputs are far smaller than a pipe's buffer.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  // Closing gives the tool its end of input, which the cases with a missing second line depend on.
  close(in[1]);
  Outcome o{};
  // Standard output is drained completely before standard error, so this order holds only while
  // the error text fits in its pipe.
  readall(out[0], o.out);
  readall(err[0], o.err);
  close(out[0]);
  close(err[0]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  o.status = statusof(ws);
  return o;
}

// Each test runs in a fresh, empty working directory.
class Passwd : public testsupport::InTempDir {
 protected:
  // Reads the settings back through the store's own loader. A failed load is recorded with its
  // message, but the test carries on with whatever `s` holds.
  Settings load() {
    Settings s;
    std::string error;
    EXPECT_TRUE(loadsettings(s, error)) << error;
    return s;
  }
};

TEST_F(Passwd, ChangesTheOperatorPassword) {
  Outcome o = runtool({"password"}, "neu1\nneu1\n");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "vardock-passwd: operator password changed in vardock.conf\n");
  EXPECT_EQ(o.err, "");
  Settings s = load();
  EXPECT_TRUE(checkoperator(s, "kobu", 4, "neu1", 4));
  // "zint" is the initial password for both the operator and deletion, so it must stop working
  // here and keep working for checkdelete below.
  EXPECT_FALSE(checkoperator(s, "kobu", 4, "zint", 4));
  EXPECT_TRUE(checkdelete(s, "zint", 4));  // the other settings stay
  EXPECT_EQ(readfile(kSettingsFile).find("neu1"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(kSettingsFile, &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be exactly
  // read and write for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // An exact listing also shows that no temporary file stays behind.
  EXPECT_EQ(listing(), std::vector<std::string>{"vardock.conf"});

  // Ten characters is the longest; the last line may lack its newline.
  o = runtool({"password"}, "0123456789\r\n0123456789");
  EXPECT_EQ(o.status, 0) << o.err;
  s = load();
  EXPECT_TRUE(checkoperator(s, "kobu", 4, "0123456789", 10));
  EXPECT_FALSE(checkoperator(s, "kobu", 4, "neu1", 4));
}

TEST_F(Passwd, ChangesTheDeletePasswordInLowerCase) {
  Outcome o = runtool({"delete"}, "AbCd\nAbCd\n");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "vardock-passwd: delete password changed in vardock.conf\n");
  Settings s = load();
  // Verifying the stored hash directly with "abcd" shows that lower case was hashed. checkdelete
  // then accepts "ABCD", so case is ignored on checking too.
  EXPECT_EQ(verifypassword(s.deletehash, "abcd", 4), Verdict::match);
  EXPECT_TRUE(checkdelete(s, "ABCD", 4));
  EXPECT_FALSE(checkdelete(s, "zint", 4));
  EXPECT_TRUE(checkoperator(s, "kobu", 4, "zint", 4));
}

TEST_F(Passwd, ChangesTheName) {
  for (const char* input : {"chief\n", "chief", "chief\r\n"}) {
    SCOPED_TRACE(input);
    // Each pass must start from the initial name; otherwise the second would find "chief" already
    // stored and prove nothing. ENOENT covers the first pass, when no file exists yet.
    ASSERT_EQ(unlink(kSettingsFile) == 0 || errno == ENOENT, true);
    Outcome o = runtool({"name"}, input);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "vardock-passwd: operator name changed in vardock.conf\n");
    Settings s = load();
    EXPECT_EQ(s.name, "chief");
    EXPECT_TRUE(checkoperator(s, "chief", 5, "zint", 4));
    EXPECT_FALSE(checkoperator(s, "kobu", 4, "zint", 4));
  }
}

// One refused entry: the tool's argument, the piped input, and a fragment its error message must
// contain.
struct Refusal {
  const char* setting;
  std::string input;
  const char* says;
};

TEST_F(Passwd, RefusesEntriesOutsideTheirFormOrThatDiffer) {
  // Several cases sit just past a limit: "0123456789a" has 11 characters where 10 are allowed, and
  // the delete entries have 3 and 5 where 4 are required. "secret1" against "Secret1" shows that
  // case counts when the two entries are compared.
  const Refusal cases[] = {
      {"password", "secret1\nsecret2\n", "differ"},
      {"password", "secret1\nSecret1\n", "differ"},
      {"password", "secret1\n", "ended"},
      {"password", "", "ended"},
      {"password", "\n\n", "1 to 10"},
      {"password", "0123456789a\n0123456789a\n", "1 to 10"},
      {"delete", "abc\nabc\n", "exactly 4"},
      {"delete", "abcde\nabcde\n", "exactly 4"},
      {"delete", "abcd\nabce\n", "differ"},
      {"name", "chief officer\n", "one word"},
      {"name", "chief\t\n", "one word"},
      {"name", "abcdefghij\n", "one word"},
      {"name", "\n", "one word"},
      {"name", "", "no name"},
  };
  Settings before = load();
  // Captured once before the loop, so every refusal is compared with the same bytes and any
  // rewrite that alters the file shows up.
  const std::string text = readfile(kSettingsFile);
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.input);
    Outcome o = runtool({c.setting}, c.input);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("nothing was changed"), std::string::npos) << o.err;
    // Error messages must not repeat what was typed. These fragments are shared by many of the
    // inputs: "abc", for example, occurs in "abcd", "abcde" and "abcdefghij".
    for (const char* typed : {"secret", "abc", "chief"}) {
      EXPECT_EQ(o.err.find(typed), std::string::npos) << o.err;
    }
    EXPECT_EQ(readfile(kSettingsFile), text);
    EXPECT_EQ(listing(), std::vector<std::string>{"vardock.conf"});
  }
}

TEST_F(Passwd, AbsentFileGetsTheInitialValuesEvenWhenRefused) {
  // No settings file exists at this point, and the two entries differ, so the tool must refuse
  // while both passwords still come out as "zint".
  Outcome o = runtool({"password"}, "secret1\nsecret2\n");
  EXPECT_EQ(o.status, 1);
  Settings s = load();
  EXPECT_TRUE(checkoperator(s, "kobu", 4, "zint", 4));
  EXPECT_TRUE(checkdelete(s, "zint", 4));
}

TEST_F(Passwd, MalformedFileIsLeftAlone) {
  const std::string text = "operator name = kobu\noperator password = zint\n";
  writefile(kSettingsFile, text, 0644);
  Outcome o = runtool({"password"}, "neu1\nneu1\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("vardock-passwd: vardock.conf, line 2: ", 0), 0u) << o.err;
  EXPECT_EQ(o.err.find("zint"), std::string::npos) << o.err;
  EXPECT_EQ(readfile(kSettingsFile), text);
}

TEST_F(Passwd, UsageErrors) {
  const std::vector<std::string> cases[] = {
      {}, {"bogus"}, {"name", "extra"}, {"-h"}, {"--help", "name"}, {"Password"}, {""},
  };
  for (const auto& args : cases) {
    // The input is a valid pair of entries, so a tool that ignored the bad arguments would change
    // the password and leave a file for the last check to find. Status 2 keeps usage errors apart
    // from refused entries, which give 1.
    Outcome o = runtool(args, "neu1\nneu1\n");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "usage: vardock-passwd [--help] [--version] name|password|delete\n");
  }
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(Passwd, HelpAndVersion) {
  Outcome o = runtool({"--help"}, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  for (const char* part :
       {"NAME\n", "SYNOPSIS\n    vardock-passwd [--help] [--version] name|password|delete\n",
        "DESCRIPTION\n", "Backspace", "standard input is not a terminal", "EXIT STATUS\n",
        "FILES\n"}) {
    EXPECT_NE(o.out.find(part), std::string::npos) << part;
  }
  o = runtool({"--version"}, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, std::string("vardock-passwd ") + VARDOCK_VERSION + "\n");
  // Neither option may create the settings file.
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

// The tool on a pseudo-terminal that is its controlling terminal, as a person runs it.
class Pty {
 public:
  // Any failure before the fork leaves pid_ at -1, which started() reports, so a test must check
  // started() before using the object.
  explicit Pty(const std::vector<std::string>& args) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (!name) return;
    // ptsname may return a static buffer, so the name is copied before the fork.
    std::string slave = name;
    pid_ = fork();
    if (pid_ == 0) {
      // Only a session leader without a controlling terminal can acquire one, so setsid has to
      // come before the open and TIOCSCTTY.
      setsid();
      int fd = open(slave.c_str(), O_RDWR);
      if (fd < 0) _exit(126);
      ioctl(fd, TIOCSCTTY, 0);
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      if (fd > 2) close(fd);
      close(master_);
      exectool(args);
    }
  }
  ~Pty() {
    // Covers a test that leaves early through a failed ASSERT. After finish() pid_ is -1, so a
    // process id already reaped, and perhaps reused, is never signalled.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  // The object owns a descriptor and a child process; a copy would close and kill them twice.
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool started() const { return master_ >= 0 && pid_ > 0; }

  // Reads until the screen shows `text` after what expect() saw last; false after 20 s or at the
  // end.
  bool expect(const std::string& text) {
    // One deadline covers the whole call, so output trickling in cannot extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      // Searching the collected screen rather than the latest chunk finds text split across two
      // reads. Moving seen_ past the match stops old output from satisfying a later call.
      std::size_t at = screen_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0 || !readsome(static_cast<int>(left))) return false;
    }
  }
  void send(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Asks through the master side for the terminal's settings, so changes the tool makes are
  // visible here. If the call fails, the zeroed result counts as not cooked.
  termios mode() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  // Waits for the end of the process and returns its status as runtool does.
  int finish() {
    // Draining first collects the last messages and keeps the tool from blocking on a full
    // terminal buffer. It stops at the end of output or after 20 seconds of silence.
    while (readsome(20000)) {
    }
    int ws = 0;
    waitpid(pid_, &ws, 0);
    pid_ = -1;
    return statusof(ws);
  }
  pid_t pid() const { return pid_; }
  const std::string& screen() const { return screen_; }

 private:
  // Adds at most one chunk to screen_. False means a timeout, an error or the end of output,
  // without telling them apart.
  bool readsome(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[512];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the terminal's last user is gone
    screen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  std::size_t seen_ = 0;
};

// Needs both echo and line editing, so a false result means at least one of them is off.
bool cooked(const termios& t) {
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
}

TEST_F(Passwd, MaskedEntryOnTheTerminal) {
  Pty t({"password"});
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.expect("New operator password: ")) << t.screen();
  // The prompt is already on the screen, so the tool must have switched modes before printing it.
  EXPECT_FALSE(cooked(t.mode()));
  // The literal is split because a hex escape takes every hex digit after it: "\x7fc" would be
  // read as one escape.
  t.send(
      "ab\x7f"
      "c\r");  // Backspace erases here
  // Two stars for "ab", back-space-back to rub one out, then a star for "c": the entry is now
  // "ac", which the second entry must equal.
  ASSERT_TRUE(t.expect("**\b \b*\r\nType it again: ")) << t.screen();
  t.send("ac\r");
  ASSERT_TRUE(t.expect("*\r\n")) << t.screen();
  EXPECT_EQ(t.finish(), 0) << t.screen();
  EXPECT_TRUE(cooked(t.mode()));
  EXPECT_NE(t.screen().find("operator password changed"), std::string::npos) << t.screen();
  for (const char* typed : {"ab", "ac"}) {
    EXPECT_EQ(t.screen().find(typed), std::string::npos) << t.screen();
  }
  Settings s = load();
  EXPECT_TRUE(checkoperator(s, "kobu", 4, "ac", 2));
  EXPECT_FALSE(checkoperator(s, "kobu", 4, "zint", 4));
}

TEST_F(Passwd, TerminalIsRestoredWhenCancelledOrKilled) {
  {
    Pty t({"delete"});
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.expect("New delete password: ")) << t.screen();
    t.send("ab\x03");  // Ctrl-C is read as a key in masked entry
    // Status 1 rather than 130 (128 + SIGINT) shows that the tool ended by itself and not by the
    // signal.
    EXPECT_EQ(t.finish(), 1) << t.screen();
    EXPECT_TRUE(cooked(t.mode()));
    EXPECT_NE(t.screen().find("cancelled"), std::string::npos) << t.screen();
  }
  {
    Pty t({"password"});
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.expect("New operator password: ")) << t.screen();
    t.send("ab");
    // Waiting for both stars makes sure the tool is in the middle of masked entry when the signal
    // arrives.
    ASSERT_TRUE(t.expect("**")) << t.screen();
    EXPECT_FALSE(cooked(t.mode()));
    kill(t.pid(), SIGTERM);
    EXPECT_EQ(t.finish(), 128 + SIGTERM) << t.screen();
    EXPECT_TRUE(cooked(t.mode()));
  }
  Settings s = load();
  EXPECT_TRUE(checkoperator(s, "kobu", 4, "zint", 4));
  EXPECT_TRUE(checkdelete(s, "zint", 4));
}

}  // namespace
}  // namespace store
