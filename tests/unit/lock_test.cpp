// The register's lock: open file description locks that two descriptors of one process do not
// share, a wait that is told after about a second of pauses, a lock that cannot be had, and the
// check after locking that the descriptor is still the file the name points to.
#include "store/lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "store/datafile.h"
#include "support/testsupport.h"
#include "sys/sys.h"

namespace {

using store::FileLock;
using sys::LockMode;
using testsupport::bytes;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::writefile;

class Lock : public testsupport::InTempDir {};

struct Told : store::Listener {
  int times = 0;
  void waiting() override { ++times; }
};

// Each descriptor is an open file description of its own: the locks taken through one stop the
// other, as they stop another process.
TEST_F(Lock, TwoDescriptorsOfOneProcessDoNotShareALock) {
  writefile("filename", "");
  const int one = ::open("filename", O_RDWR), two = ::open("filename", O_RDWR);
  ASSERT_GE(one, 0);
  ASSERT_GE(two, 0);
  struct Case {
    LockMode first, second;
    bool conflict;
  };
  const Case cases[] = {
      {LockMode::exclusive, LockMode::shared, true},
      {LockMode::exclusive, LockMode::exclusive, true},
      {LockMode::shared, LockMode::exclusive, true},
      {LockMode::shared, LockMode::shared, false},
  };
  for (const Case& c : cases) {
    void* held = nullptr;
    ASSERT_EQ(sys::real().lock("filename", one, c.first, false, &held), 0);
    const int r = sys::real().lock("filename", two, c.second, false, &held);
    EXPECT_EQ(r != 0, c.conflict);
    if (r != 0) {
      EXPECT_TRUE(errno == EAGAIN || errno == EACCES);
    }
    sys::real().lock("filename", two, LockMode::unlock, false, &held);
    sys::real().lock("filename", one, LockMode::unlock, false, &held);
  }
  ::close(one);
  ::close(two);
}

// A table whose lock is busy for the first `busy` tries without waiting, and whose pauses are
// only added up.
struct BusyFor {
  static int& busy() {
    static int n = 0;
    return n;
  }
  static int& paused() {
    static int ms = 0;
    return ms;
  }
  static int& waited() {
    static int n = 0;
    return n;
  }
  explicit BusyFor(int tries) {
    busy() = tries;
    paused() = 0;
    waited() = 0;
    table_ = sys::real();
    table_.lock = [](const char* path, int fd, LockMode mode, bool wait, void** held) {
      if (wait) ++waited();
      if (!wait && mode != LockMode::unlock && busy() > 0) {
        --busy();
        errno = EWOULDBLOCK;
        return -1;
      }
      return sys::real().lock(path, fd, mode, wait, held);
    };
    table_.sleep = [](int ms) {
      paused() += ms;
      return 0;
    };
    scope_.emplace(table_);
  }
  sys::Table table_;
  std::optional<sys::Scope> scope_;
};

TEST_F(Lock, AWaitIsToldOnceAfterAboutASecondOfPauses) {
  writefile("filename", "");
  const int fd = ::open("filename", O_RDWR);
  ASSERT_GE(fd, 0);
  struct Case {
    const char* what;
    int busytries;
    bool told;
  };
  const Case cases[] = {
      {"free at once", 0, false},
      {"free after a few pauses", 3, false},
      {"held on", 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Told listener;
    FileLock lock;
    {
      BusyFor table(c.busytries);
      ASSERT_TRUE(lock.take("filename", fd, LockMode::exclusive, &listener));
      EXPECT_EQ(listener.times, c.told ? 1 : 0);
      if (c.told) {
        // Told after about a second, and then the lock is waited for, not tried again and again.
        EXPECT_GE(BusyFor::paused(), 900);
        EXPECT_LE(BusyFor::paused(), 1100);
        EXPECT_EQ(BusyFor::waited(), 1);
      } else {
        EXPECT_EQ(BusyFor::waited(), 0);
      }
    }
    EXPECT_TRUE(lock.held());
    lock.release();
  }
  ::close(fd);
}

TEST_F(Lock, ALockThatCannotBeHadIsRefusedAndNotWaitedFor) {
  writefile("filename", "");
  sys::Table table = sys::real();
  table.lock = [](const char*, int, LockMode, bool, void**) {
    errno = ENOLCK;
    return -1;
  };
  sys::Scope scope(table);
  Told listener;
  FileLock lock;
  const int fd = ::open("filename", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(lock.take("filename", fd, LockMode::exclusive, &listener));
  EXPECT_EQ(errno, ENOLCK);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(listener.times, 0);
  ::close(fd);
  // A change through the data file says which of the two failed.
  store::DataFile f;
  const store::Failure failure = f.open(store::DataFile::Mode::update);
  EXPECT_TRUE(failure.why == store::Failure::Why::lock);
  EXPECT_EQ(failure.err.no(), ENOLCK);
}

// A delete by another session replaces the file between this one's open and its lock: the
// descriptor then names the old file, and a change through it would be lost. It is opened again.
TEST_F(Lock, AFileReplacedBetweenTheOpenAndTheLockIsOpenedAgain) {
  static int replaced = 0;
  replaced = 0;
  writefile("filename", bytes(makerecord("OLD1")) + bytes(makerecord("OLD2")));
  sys::Table table = sys::real();
  table.lock = [](const char* path, int fd, LockMode mode, bool wait, void** held) {
    if (mode == LockMode::exclusive && replaced++ == 0) {
      writefile("other", bytes(makerecord("OLD2")));
      if (::rename("other", "filename") != 0) return -1;
    }
    return sys::real().lock(path, fd, mode, wait, held);
  };
  {
    sys::Scope scope(table);
    store::DataFile f;
    ASSERT_FALSE(f.open(store::DataFile::Mode::adding).failed());
    ASSERT_TRUE(f.append(makerecord("NEW")));
  }
  EXPECT_EQ(replaced, 2) << "locked twice: the old file, then the new one";
  EXPECT_EQ(readfile("filename"), bytes(makerecord("OLD2")) + bytes(makerecord("NEW")));
}

}  // namespace
