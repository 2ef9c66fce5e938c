// The terminal's key mode and its signal discipline, in-process on a pseudo-terminal of its own:
// what it changes, and that it puts back every setting and every signal disposition it replaced.
#include "console/keymode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "support/testsupport.h"

namespace {

using testsupport::PtyPair;

termios nothingtyped(const termios& own) {
  termios t = own;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

void mark(int) {}

bool sameflags(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void (*disposition(int sig))(int) {
  struct sigaction now;
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

// Sets a signal's disposition for the test and puts the one before back afterwards.
class Disposition {
 public:
  Disposition(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &old_);
  }
  ~Disposition() { sigaction(sig_, &old_, nullptr); }
  Disposition(const Disposition&) = delete;
  Disposition& operator=(const Disposition&) = delete;

 private:
  int sig_;
  struct sigaction old_;
};

const int kTaken[] = {SIGINT,  SIGTERM, SIGQUIT, SIGALRM, SIGUSR1, SIGSEGV,
                      SIGABRT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

TEST(KeyMode, PutsBackTheTerminalAndEveryDispositionItReplaced) {
  PtyPair pty;
  ASSERT_GE(pty.slave(), 0);
  termios own;
  ASSERT_EQ(tcgetattr(pty.slave(), &own), 0);
  // Whoever started the process: a handler of its own for SIGINT, SIGHUP ignored (nohup), the
  // default for the rest.
  Disposition interrupt(SIGINT, mark);
  Disposition hangup(SIGHUP, SIG_IGN);
  Disposition term(SIGTERM, SIG_DFL);
  Disposition tstp(SIGTSTP, SIG_DFL);
  // The default, or a sanitizer's handler for faults: whichever it is comes back.
  void (*segv)(int) = disposition(SIGSEGV);
  {
    console::KeyMode keys(pty.slave(), nothingtyped, TCSANOW);
    ASSERT_TRUE(keys.usable());
    for (int sig : kTaken) {
      EXPECT_NE(disposition(sig), SIG_DFL) << strsignal(sig) << " is not taken over";
      EXPECT_NE(disposition(sig), mark) << strsignal(sig);
    }
    EXPECT_EQ(disposition(SIGHUP), SIG_IGN) << "an ignored signal stays ignored";

    termios now;
    EXPECT_TRUE(keys.enter());
    ASSERT_EQ(tcgetattr(pty.slave(), &now), 0);
    EXPECT_TRUE(sameflags(now, nothingtyped(own)));
    EXPECT_TRUE(keys.enter()) << "entered twice";
    keys.leave();
    ASSERT_EQ(tcgetattr(pty.slave(), &now), 0);
    EXPECT_TRUE(sameflags(now, own));
    EXPECT_TRUE(keys.enter());  // and left in key mode when it goes out of scope
  }
  termios after;
  ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(sameflags(after, own)) << "the terminal's own settings are back";
  EXPECT_EQ(disposition(SIGINT), mark);
  EXPECT_EQ(disposition(SIGHUP), SIG_IGN);
  EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
  EXPECT_EQ(disposition(SIGTSTP), SIG_DFL);
  EXPECT_EQ(disposition(SIGSEGV), segv);
}

TEST(KeyMode, NoTerminalChangesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Disposition term(SIGTERM, SIG_DFL);
  {
    console::KeyMode keys(fds[0], nothingtyped, TCSANOW);
    EXPECT_FALSE(keys.usable());
    EXPECT_FALSE(keys.enter());
    keys.leave();
    EXPECT_EQ(disposition(SIGTERM), SIG_DFL) << "no terminal, nothing to put back";
  }
  console::KeyMode none(-1, nothingtyped, TCSANOW);
  EXPECT_FALSE(none.usable());
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
