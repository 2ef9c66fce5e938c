// vardock-admin stopped by a signal in the middle of a backup, an export or a restore leaves no
// temporary file behind; one that SIGKILL leaves is told by check and removed by check --repair,
// and one that a running program holds is never taken from it. Each run is held still with its
// temporary files made: the register's lock held by the test (backup, export), or the lock of
// the restore's SRC.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "adminrun.h"
#include "store/atomicfile.h"
#include "store/datafile.h"

namespace {

using e2e::admin;
using e2e::Ran;
using e2e::TempDir;

std::vector<std::string> temps(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : e2e::entries(dir))
    if (store::tempname(name)) found.push_back(name);
  return found;
}

// Waits until the tool has made `count` temporary files in dir.
std::vector<std::string> awaittemps(const std::string& dir, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> found;
  while ((found = temps(dir)).size() < count && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return found;
}

struct Stopped {
  const char* what;
  std::vector<std::string> args;
  std::size_t temps;  // made before it waits
  bool srclock;       // held still by the lock of SRC, not of the register
};

const std::vector<Stopped> kRuns = {
    {"backup", {"backup", "copy"}, 1, false},
    {"export --csv", {"export", "--csv", "out.csv"}, 1, false},
    {"export --json", {"export", "--json", "out.json"}, 1, false},
    {"restore", {"restore", "src"}, 2, true},
};

const std::string kRegister = e2e::record("A12", {"RAVI"}) + e2e::record("B7", {"MEENA"});

// Holds the run still: the register's exclusive lock (through the store), or SRC's own lock.
class Holder {
 public:
  Holder(const TempDir& dir, bool srclock) {
    if (srclock) {
      fd_ = open(dir.file("src").c_str(), O_RDWR | O_CLOEXEC);
      struct flock l;
      std::memset(&l, 0, sizeof l);
      l.l_type = F_WRLCK;
      l.l_whence = SEEK_SET;
      ok_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &l) == 0;
    } else {
      reg_ = dir.file("filename");
      ok_ = !data_.open(store::DataFile::Mode::update, reg_.c_str()).failed();
    }
  }
  ~Holder() { release(); }
  bool ok() const { return ok_; }
  void release() {
    data_.close();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  std::string reg_;
  store::DataFile data_;
  int fd_ = -1;
  bool ok_ = false;
};

TEST(AdminSignals, EveryEndingSignalLeavesNoTemporaryFile) {
  for (const Stopped& run : kRuns) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::string(run.what) + ", " + strsignal(sig));
      TempDir dir("vardock-admin-signals");
      e2e::writefile(dir.file("filename"), kRegister);
      e2e::writefile(dir.file("src"), e2e::record("Z9", {"ZED"}));
      Holder holder(dir, run.srclock);
      ASSERT_TRUE(holder.ok());
      const pid_t pid = e2e::spawnadmin(dir.path(), run.args);
      ASSERT_GT(pid, 0);
      const std::vector<std::string> made = awaittemps(dir.path(), run.temps);
      EXPECT_EQ(made.size(), run.temps);
      // Held by the program that makes it (from a moment after it appears): never taken by
      // check --repair meanwhile.
      for (const std::string& t : made) {
        bool held = false;
        for (int tries = 0; tries < 2000 && !held; ++tries) {
          held = store::tempinuse(dir.file(t).c_str());
          if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(held) << t;
      }
      kill(pid, sig);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
      holder.release();
      EXPECT_EQ(temps(dir.path()), std::vector<std::string>{}) << "a temporary file is left";
      EXPECT_EQ(e2e::readfile(dir.file("filename")), kRegister);
    }
  }
}

// SIGKILL cannot be caught: what it leaves, check tells and check --repair removes.
TEST(AdminSignals, WhatAKillLeavesCheckTellsAndRepairRemoves) {
  for (const Stopped& run : kRuns) {
    SCOPED_TRACE(run.what);
    TempDir dir("vardock-admin-signals");
    e2e::writefile(dir.file("filename"), kRegister);
    chmod(dir.file("filename").c_str(), 0600);
    e2e::writefile(dir.file("src"), e2e::record("Z9", {"ZED"}));
    std::vector<std::string> made;
    {
      Holder holder(dir, run.srclock);
      ASSERT_TRUE(holder.ok());
      const pid_t pid = e2e::spawnadmin(dir.path(), run.args);
      ASSERT_GT(pid, 0);
      made = awaittemps(dir.path(), run.temps);
      ASSERT_EQ(made.size(), run.temps);
      kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    EXPECT_EQ(temps(dir.path()), made);
    Ran told = admin(dir.path(), {"check"});
    for (const std::string& t : made)
      EXPECT_NE(told.out.find(t + ": a temporary file that a program stopped before its end left"),
                std::string::npos)
          << told.out;
    Ran repaired = admin(dir.path(), {"check", "--repair"});
    for (const std::string& t : made)
      EXPECT_NE(repaired.out.find(t + ": a temporary file"), std::string::npos) << repaired.out;
    EXPECT_EQ(temps(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(e2e::readfile(dir.file("filename")), kRegister);
  }
}

}  // namespace
