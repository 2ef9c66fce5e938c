// The real programs under the limits an administrator or the system sets on a process: a file-size
// limit (ulimit -f) fails the write instead of killing the program, core files are never written
// whatever the core limit, and a password hash that cannot get its memory (ulimit -v) is told as
// such, never as a wrong password.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "e2esupport.h"
#include "settings/passwordhash.h"
#include "settings/settings.h"

namespace {

using e2e::onterminal;
using e2e::Pty;
using e2e::record;

const std::string kFour = record("R1", {"FIRST"}) + record("R2", {"SECOND"}) +
                          record("R3", {"THIRD"}) + record("R4", {"FOURTH"});

// Smaller than the register: the settings file (some 250 bytes) can be written, but no copy of the
// register, no record appended to it and no record rewritten at its end.
constexpr rlim_t kFileSizeLimit = 1000;

// Each drives one command from the menu to its failure and back to the menu.
testing::AssertionResult addone(Pty& p) {
  TRY(e2e::startadding(p, "someone"));
  TRY(e2e::line(p, "(To check whether it matches or not): ", "N1"));
  for (int i = 0; i < screens::kFields; ++i) TRY(e2e::line(p, e2e::addprompt(i), "X"));
  TRY(p.expect(onterminal(screens::kAddNotWritten)));
  TRY(e2e::key(p, "ADD ANOTHER RECORD...(Y/N) \t", "n"));
  return e2e::endadding(p);
}

testing::AssertionResult modifylast(Pty& p) {
  TRY(e2e::choose(p, "3"));
  TRY(e2e::line(p, screens::kModifyName.substr(2), "someone"));
  TRY(e2e::line(p, "ENTER ID:", "R4"));
  TRY(e2e::line(p, "ENTER YOUR CHOICE:", "1"));
  TRY(e2e::line(p, "NAME:", "CHANGED"));
  TRY(p.expect(onterminal(screens::kModifyNotSaved)));
  TRY(e2e::line(p, "EDIT ANOTHER RECORD.(Y/N)", "n"));
  return e2e::key(p, "PRESS ENTER TO EXIT EDITING MENU.", "\r");
}

testing::AssertionResult deletefirst(Pty& p) {
  TRY(e2e::choose(p, "5"));
  TRY(p.expect("ENTER PASSWORD\r\n"));
  TRY(e2e::typemasked(p, "zint"));
  TRY(e2e::line(p, "TO BE DELETED:", "someone"));
  TRY(e2e::line(p, "ENTER THE ID OF RECORD TO BE DELETED:", "R1"));
  TRY(p.expect(onterminal(screens::kDeleteFailed)));
  TRY(e2e::awaitkeymode(p));
  p.send(" ");
  TRY(e2e::line(p, "DELETE ANOTHER RECORD.(Y/N):", "n"));
  return e2e::key(p, "PRESS ANY KEY TO EXIT...", " ");
}

TEST(Limits, AWritePastTheFileSizeLimitIsToldAndTheRegisterStaysWhole) {
  struct Case {
    const char* what;
    testing::AssertionResult (*command)(Pty&);
  };
  const Case cases[] = {
      {"add", addone},
      {"modify of the last record", modifylast},
      {"delete", deletefirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir("vardock-limits");
    e2e::writefile(dir.file("filename"), kFour);
    e2e::Options o;
    o.path = e2e::thisbuild();
    o.cwd = dir.path();
    o.limits = {{RLIMIT_FSIZE, kFileSizeLimit, kFileSizeLimit}};
    Pty p = Pty::start(o);
    ASSERT_TRUE(e2e::signin(p));
    ASSERT_TRUE(c.command(p));
    EXPECT_TRUE(e2e::leave(p)) << "the program goes on after the failed write";
    EXPECT_EQ(e2e::readfile(dir.file("filename")), kFour);
    EXPECT_FALSE(e2e::exists(dir.file("temp")));
  }
}

// The soft and hard core limits of a running process, as /proc shows them, or "" where it cannot.
std::string corelimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max core file size", 0) != 0) continue;
    std::string values = line.substr(std::string("Max core file size").size());
    std::string out;
    for (char ch : values) {
      if (ch != ' ' || (!out.empty() && out.back() != ' ')) out += ch;
    }
    return out.substr(0, out.find(" bytes"));
  }
  return "";
}

// Waits until the process runs with both core limits 0.
testing::AssertionResult nocorelimit(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (corelimits(pid) != "0 0") {
    if (std::chrono::steady_clock::now() > deadline)
      return testing::AssertionFailure() << "core limits still " << corelimits(pid);
    usleep(5000);
  }
  return testing::AssertionSuccess();
}

// Started with core files allowed and killed by SIGQUIT at the masked entry, where the typed keys
// and the settings' hashes are in its memory: neither program leaves a core file.
TEST(Limits, NoCoreFileHoldsWhatWasTyped) {
  rlimit hard;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &hard), 0);
  if (hard.rlim_max != RLIM_INFINITY && geteuid() != 0)
    GTEST_SKIP() << "the core limit cannot be raised for the child here";
  struct Program {
    const char* what;
    std::string bin;
    std::vector<std::string> args;
    std::string prompt;
  };
  const Program programs[] = {
      {"vardock", e2e::thisbuild(), {}, "ENTER PASSWORD:-"},
      {"vardock-passwd", VARDOCK_PASSWD_BIN, {"password"}, "New operator password: "},
  };
  for (const Program& prog : programs) {
    SCOPED_TRACE(prog.what);
    e2e::TempDir dir("vardock-limits");
    e2e::Options o;
    o.path = prog.bin;
    o.args = prog.args;
    o.cwd = dir.path();
    o.limits = {{RLIMIT_CORE, RLIM_INFINITY, RLIM_INFINITY}};
    Pty p = Pty::start(o);
    if (prog.args.empty()) {
      ASSERT_TRUE(e2e::line(p, "ENTER USERNAME:-", "kobu"));
    }
    ASSERT_TRUE(p.expect(prog.prompt));
    ASSERT_TRUE(e2e::typemasked(p, "zi"));
    EXPECT_TRUE(nocorelimit(p.pid()));
    p.kill(SIGQUIT);
    e2e::Status s = p.wait();
    EXPECT_TRUE(e2e::killed_by(s, SIGQUIT));
    EXPECT_FALSE(s.core) << s.str();
    EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
    for (const std::string& name : {std::string("core"), "core." + std::to_string(p.pid())})
      EXPECT_FALSE(e2e::exists(dir.file(name))) << name;
  }
}

// The address space a running process takes, in bytes, as /proc shows it; 0 where it cannot.
rlim_t addressspace(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmSize:", 0) != 0) continue;
    std::istringstream kib(line.substr(7));
    rlim_t n = 0;
    kib >> n;
    return n * 1024;
  }
  return 0;
}

// A settings file whose operator or delete password hash asks for far more memory than the other
// one: 256 MiB, the most a stored hash may ask, in one pass.
std::string settingswithcostly(bool deletepassword) {
  const settings::Argon2Cost costly = {settings::kMaxMemoryKib, 1, 1};
  settings::Settings s;
  EXPECT_TRUE(settings::initialsettings(s));
  std::string& hash = deletepassword ? s.deletehash : s.accounts[0].passwordhash;
  EXPECT_TRUE(settings::hashpassword("zint", 4, costly, hash));
  return settings::formatsettings(s);
}

// With the address space limited (ulimit -v) so that the costly hash cannot have its memory: at
// the sign-in the program says the password could not be checked and why, and ends with status 1;
// at the delete command it says so and goes back to the menu. Neither is told as a wrong password.
TEST(Limits, APasswordHashWithoutItsMemoryIsNoWrongPassword) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space: no limit can be set";
#endif
  struct Case {
    const char* what;
    bool deletepassword;
  };
  for (const Case& c : {Case{"at the sign-in", false}, Case{"at the delete command", true}}) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir("vardock-limits");
    e2e::writefile(dir.file("vardock.conf"), settingswithcostly(c.deletepassword));
    ASSERT_EQ(chmod(dir.file("vardock.conf").c_str(), 0600), 0);
    e2e::writefile(dir.file("filename"), kFour);
    e2e::Options o;
    o.path = e2e::thisbuild();
    o.cwd = dir.path();
    // What the program takes at its sign-in, and room for the cheap hash and the commands on top.
    rlim_t start = 0;
    {
      Pty first = Pty::start(o);
      ASSERT_TRUE(first.expect("ENTER USERNAME:-"));
      start = addressspace(first.pid());
    }
    ASSERT_GT(start, 0u);
    const rlim_t limit = start + (100 << 20);
    o.limits = {{RLIMIT_AS, limit, limit}};
    Pty p = Pty::start(o);
    if (!c.deletepassword) {
      ASSERT_TRUE(e2e::line(p, "ENTER USERNAME:-", "kobu"));
      ASSERT_TRUE(p.expect("ENTER PASSWORD:-"));
      ASSERT_TRUE(e2e::typemasked(p, "zint"));
      p.send("\r");
      ASSERT_TRUE(p.expect(onterminal(
          "\n        THE PASSWORD COULD NOT BE CHECKED (Cannot allocate memory): THE PROGRAM "
          "ENDS.\n")));
      EXPECT_TRUE(e2e::exited_with(p.wait(), 1));
      EXPECT_EQ(p.transcript().find("UNSUCESSFUL"), std::string::npos) << p.transcript();
    } else {
      ASSERT_TRUE(e2e::signin(p));
      ASSERT_TRUE(e2e::choose(p, "5"));
      ASSERT_TRUE(p.expect("ENTER PASSWORD\r\n"));
      ASSERT_TRUE(e2e::typemasked(p, "zint"));
      ASSERT_TRUE(p.expect(onterminal(
          "\nTHE PASSWORD COULD NOT BE CHECKED (Cannot allocate memory).\nPRESS ANY KEY TO GO "
          "BACK.")));
      ASSERT_TRUE(e2e::awaitkeymode(p));
      p.send(" ");
      EXPECT_TRUE(e2e::leave(p)) << "back at the menu, and the program leaves as usual";
      EXPECT_EQ(p.transcript().find("Invalid password"), std::string::npos) << p.transcript();
    }
    EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
    EXPECT_EQ(e2e::readfile(dir.file("filename")), kFour);
  }
}

}  // namespace
