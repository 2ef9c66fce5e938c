// vardock-admin takes the register's locks as vardock does: a change waits while another session
// holds the register, says so, and is made once the lock is given back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "adminrun.h"

namespace {

using e2e::Ran;
using e2e::TempDir;

// Holds an exclusive open file description lock of the station's lock file's first byte, as a
// session's change does.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_len = 1;
    held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &l) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }
  // Closing the one descriptor of the open file description gives its lock back.
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool held_ = false;
};

struct Waits {
  const char* what;
  std::vector<std::string> args;
  std::string after;  // the register once the tool has run; empty: as it was
  int status;
};

TEST(AdminLock, EveryReadAndChangeWaitsForAnotherSessionsLock) {
  const std::string reg = e2e::record("A12", {"RAVI"}) + e2e::record("B7", {"MEENA"});
  const std::string added = e2e::record("C3", {"NEW"});
  const std::vector<Waits> cases = {
      {"import", {"import", "--csv", "rows.csv"}, reg + added, 0},
      {"restore", {"restore", "copy"}, added, 0},
      // The piece is cut; the station's missing vardock.conf stays a finding.
      {"check --repair", {"check", "--repair"}, reg, 1},
      {"backup", {"backup", "out"}, "", 0},
      {"export", {"export", "--csv"}, "", 0},
  };
  for (const Waits& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("vardock-admin-lock");
    e2e::writefile(dir.file("filename"),
                   c.what == std::string("check --repair") ? reg + "xy" : reg);
    e2e::writefile(dir.file("rows.csv"), e2e::kCsvHeader + "C3,NEW,,,,,,,,,,,,,,,,\r\n");
    e2e::writefile(dir.file("copy"), added);
    const std::string before = e2e::readfile(dir.file("filename"));

    HeldLock lock(dir.file("vardock.lock"));
    ASSERT_TRUE(lock.held());
    std::atomic<bool> done{false};
    Ran r;
    std::thread tool([&] {
      r = e2e::admin(dir.path(), c.args);
      done = true;
    });
    // Long enough for the tool to start and meet the lock, and past the second after which it
    // tells that it waits; while the lock is held it can neither end nor change anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    EXPECT_FALSE(done) << "it did not wait for the lock";
    EXPECT_EQ(e2e::readfile(dir.file("filename")), before);
    lock.release();
    tool.join();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("vardock-admin: filename: another session is using the register; "
                         "waiting for it\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(e2e::readfile(dir.file("filename")), c.after.empty() ? before : c.after);
  }
}

}  // namespace
