// The real program under a pseudo-terminal, driven as an operator would: the menu after sign-in,
// keys read without echo, the exit, and the terminal's settings put back however the program ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2esupport.h"

namespace {

using e2e::onterminal;
using e2e::Pty;
using screens::kClear;

const std::string kBannerAndMenu = screens::kBanner + screens::kMainMenu;

// Runs against this build's binary and the 32-bit one.
class Vardock : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    bin_ = std::string(GetParam()) == "this" ? e2e::thisbuild() : e2e::presetbuild("x86");
    e2e::requirebuilds({bin_});
  }

  e2e::Options options(e2e::Input in = e2e::Input::terminal) const {
    e2e::Options o;
    o.path = bin_;
    o.cwd = dir_.path();
    o.in = in;
    return o;
  }

  std::string bin_;
  e2e::TempDir dir_;
};

// Signs in with the initial settings and waits for the first menu: the welcome's key shows
// nothing, and the screen clear and the banner come next. With a piped standard input the name
// goes down the pipe; the keys always come from the terminal.
testing::AssertionResult signintomenu(Pty& p, e2e::Input name = e2e::Input::terminal) {
  TRY(e2e::signin(p, name, e2e::Keys::onebyone, "q"));
  TRY(p.expect(kClear));
  if (!p.before().empty())
    return testing::AssertionFailure() << "the key was echoed: " << p.before();
  TRY(p.expect(onterminal(kBannerAndMenu)));
  if (!p.before().empty())
    return testing::AssertionFailure() << "before the banner: " << p.before();
  return testing::AssertionSuccess();
}

TEST_P(Vardock, MenuAfterSignInAndChoiceSixExitsWithStatusZero) {
  Pty p = Pty::start(options());
  ASSERT_TRUE(signintomenu(p));
  EXPECT_TRUE(e2e::saneterminal(p.termios_now()))
      << "a line read is made in the terminal's own mode";
  p.sendline("6");
  ASSERT_TRUE(p.expect(onterminal("6\n") + kClear + onterminal(screens::kFarewellHead)));
  ASSERT_TRUE(p.expect(onterminal(screens::kFarewellTail)));
  EXPECT_NE(p.before(), "");
  EXPECT_TRUE(e2e::inkeymode(p.termios_now())) << "the farewell waits for a key";
  p.send("x");
  EXPECT_TRUE(e2e::exited_with(p.wait(), 0));
  EXPECT_TRUE(p.drain());
  EXPECT_TRUE(e2e::saneterminal(p.termios_now()));

  // Nothing typed at a key read shows: the name's echo is the terminal's own, the password shows
  // only stars, and nothing follows the farewell.
  std::string seen = Pty::normalise(p.transcript());
  EXPECT_NE(seen.find("ENTER USERNAME:-kobu\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("ENTER PASSWORD:-****  \n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("zint"), std::string::npos) << seen;
  EXPECT_EQ(seen.substr(seen.size() - screens::kFarewellTail.size()), screens::kFarewellTail)
      << seen;
  EXPECT_EQ(seen.find(kBannerAndMenu), seen.rfind(kBannerAndMenu)) << "the banner comes once";
}

TEST_P(Vardock, WrongChoiceWaitsForAnUnechoedKeyThenShowsTheMenuAgain) {
  Pty p = Pty::start(options());
  ASSERT_TRUE(signintomenu(p));
  p.sendline("0");
  ASSERT_TRUE(p.expect(onterminal(screens::kWrongChoice)));
  EXPECT_TRUE(e2e::inkeymode(p.termios_now()));
  p.send("z");
  ASSERT_TRUE(p.expect(kClear + onterminal(screens::kMainMenu)));
  EXPECT_EQ(p.before(), "") << "the key was echoed";
  EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
  p.sendline("6");
  ASSERT_TRUE(p.expect(onterminal(screens::kFarewellTail)));
  p.send(" ");
  EXPECT_TRUE(e2e::exited_with(p.wait(), 0));
  EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
}

TEST_P(Vardock, SignalsPutTheTerminalBack) {
  enum class At { key, menuline, nameline };
  struct Case {
    const char* what;
    int sig;
    At at;
    bool typed;  // sent as the terminal's signal key instead of kill
  };
  const Case cases[] = {
      {"SIGTERM at a key read", SIGTERM, At::key, false},
      {"SIGINT at a key read", SIGINT, At::key, false},
      {"SIGHUP at a key read", SIGHUP, At::key, false},
      {"SIGQUIT at a key read", SIGQUIT, At::key, false},
      {"Ctrl-C typed at a key read", SIGINT, At::key, true},
      {"SIGTERM at the menu's line read", SIGTERM, At::menuline, false},
      {"SIGINT at the menu's line read", SIGINT, At::menuline, false},
      {"SIGHUP at the menu's line read", SIGHUP, At::menuline, false},
      {"SIGINT at the name's line read", SIGINT, At::nameline, false},
      {"SIGHUP at the name's line read", SIGHUP, At::nameline, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pty p = Pty::start(options());
    if (c.at == At::nameline) {
      ASSERT_TRUE(p.expect("ENTER USERNAME:-"));
    } else {
      ASSERT_TRUE(signintomenu(p));
    }
    if (c.at == At::key) {
      p.sendline("0");
      ASSERT_TRUE(p.expect("PRESS ANY KEY TO TRY AGAIN"));
      ASSERT_TRUE(e2e::inkeymode(p.termios_now())) << "the key read must be waiting in key mode";
    }
    if (c.typed)
      p.send("\x03");
    else
      p.kill(c.sig);
    EXPECT_TRUE(e2e::killed_by(p.wait(), c.sig));
    EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
  }
}

// One arrow key at the list's pause goes on by one record, as any key does: its escape sequence is
// one key press, not three keys.
TEST_P(Vardock, AnArrowKeyIsOneKey) {
  const e2e::Convict convicts[] = {{"K1", {"FIRST"}}, {"K2", {"SECOND"}}, {"K3", {"THIRD"}}};
  std::string file;
  for (const e2e::Convict& c : convicts) file += e2e::record(c);
  e2e::writefile(dir_.file("filename"), file);
  Pty p = Pty::start(options());
  ASSERT_TRUE(signintomenu(p));
  p.sendline("4");
  ASSERT_TRUE(p.expect("CONVICT'S NAME IS: FIRST"));
  ASSERT_TRUE(e2e::awaitkeymode(p));
  p.send("\x1b[A");  // Up
  ASSERT_TRUE(p.expect("CONVICT'S NAME IS: SECOND"));
  ASSERT_TRUE(e2e::awaitkeymode(p));
  ASSERT_TRUE(p.wait_quiet(0.3));
  EXPECT_EQ(Pty::normalise(p.transcript()).find("THIRD"), std::string::npos)
      << "the arrow went past more than one record";
  p.send("\x1b[15~");  // F5
  ASSERT_TRUE(p.expect("CONVICT'S NAME IS: THIRD"));
  ASSERT_TRUE(e2e::awaitkeymode(p));
  ASSERT_TRUE(p.wait_quiet(0.3));
  const std::string seen = Pty::normalise(p.transcript());
  EXPECT_EQ(seen.find(screens::kMainMenu), seen.rfind(screens::kMainMenu))
      << "the function key was taken for the list's last keys too";
  p.send(" ");  // after the last record
  ASSERT_TRUE(e2e::awaitkeymode(p));
  p.send(" ");  // the list's end; then the menu
  EXPECT_TRUE(e2e::leave(p));
}

TEST_P(Vardock, EndOfStandardInputEndsWithStatusZero) {
  // Standard input a pipe closed before the first question.
  {
    Pty p = Pty::start(options(e2e::Input::pipe));
    p.close_stdin();
    EXPECT_TRUE(e2e::exited_with(p.wait(), 0));
    std::string seen = Pty::normalise(p.transcript());
    const std::string end = "ENTER USERNAME:-\n";
    ASSERT_GE(seen.size(), end.size()) << seen;
    EXPECT_EQ(seen.substr(seen.size() - end.size()), end) << "one newline, then nothing";
    EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
  }
  // Closed at the menu, after a sign-in whose keys came from the terminal.
  {
    Pty p = Pty::start(options(e2e::Input::pipe));
    ASSERT_TRUE(signintomenu(p, e2e::Input::pipe));
    p.close_stdin();
    EXPECT_TRUE(e2e::exited_with(p.wait(), 0));
    std::string seen = Pty::normalise(p.transcript());
    const std::string end = "=> ENTER YOUR CHOICE:\n";
    EXPECT_EQ(seen.substr(seen.size() - end.size()), end) << seen;
    EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Vardock, ::testing::Values("this", "x86"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param) == "this" ? std::string("ThisBuild")
                                                                 : std::string("X86");
                         });

}  // namespace
