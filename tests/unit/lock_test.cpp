// The station's lock: a byte of the lock file per guard, open file description locks that two
// descriptors of one process do not share, a wait that blocks in the lock call and is told once
// when it has lasted a second, a lock that cannot be had, the lock file made with the register's
// owner, group and mode and never replaced, and the check after locking that the descriptor is
// still the file the name points to.
#include "store/lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "store/datafile.h"
#include "support/testsupport.h"
#include "sys/sys.h"

namespace {

using store::Guard;
using store::Locked;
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
// other, as they stop another process; the register's byte and the settings' byte never meet.
TEST_F(Lock, TwoDescriptorsOfOneProcessDoNotShareALockAndTwoGuardsNeverMeet) {
  writefile(store::kLockFile, "");
  const int one = ::open(store::kLockFile, O_RDWR), two = ::open(store::kLockFile, O_RDWR);
  ASSERT_GE(one, 0);
  ASSERT_GE(two, 0);
  struct Case {
    LockMode first, second;
    long long secondbyte;
    bool conflict;
  };
  const Case cases[] = {
      {LockMode::exclusive, LockMode::shared, 0, true},
      {LockMode::exclusive, LockMode::exclusive, 0, true},
      {LockMode::shared, LockMode::exclusive, 0, true},
      {LockMode::shared, LockMode::shared, 0, false},
      {LockMode::exclusive, LockMode::exclusive, 1, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(sys::real().lock(one, 0, 1, c.first, false), 0);
    const int r = sys::real().lock(two, c.secondbyte, 1, c.second, false);
    EXPECT_EQ(r != 0, c.conflict);
    if (r != 0) {
      EXPECT_TRUE(errno == EAGAIN || errno == EACCES);
    }
    sys::real().lock(two, c.secondbyte, 1, LockMode::unlock, false);
    sys::real().lock(one, 0, 1, LockMode::unlock, false);
  }
  ::close(one);
  ::close(two);
}

// A table whose lock is busy for every try without waiting; a wait blocks (as if another held the
// lock) until the clock has moved on by `heldms`, which it moves on by when the timer wakes the
// blocked call, and is then had.
struct HeldFor {
  static long long& clock() {
    static long long ms = 0;
    return ms;
  }
  static long long& until() {
    static long long ms = 0;
    return ms;
  }
  static int& waits() {
    static int n = 0;
    return n;
  }
  explicit HeldFor(long long heldms) {
    clock() = 5000;
    until() = clock() + heldms;
    waits() = 0;
    table_ = sys::real();
    table_.lock = [](int fd, long long start, long long length, LockMode mode, bool wait) {
      const bool station = length == 1;
      if (!station || mode == LockMode::unlock || clock() >= until())
        return sys::real().lock(fd, start, length, mode, wait);
      if (!wait) {
        errno = EWOULDBLOCK;
        return -1;
      }
      ++waits();
      // Woken by the timer at the time to tell, or earlier by another signal.
      clock() += store::kTellAfterMs / 2;
      errno = EINTR;
      return -1;
    };
    table_.clock = [](long long* ms) {
      *ms = clock();
      return 0;
    };
    scope_.emplace(table_);
  }
  sys::Table table_;
  std::optional<sys::Scope> scope_;
};

TEST_F(Lock, AWaitIsToldOnceWhenItHasLastedASecond) {
  writefile("filename", "");
  struct Case {
    const char* what;
    long long heldms;
    int told;
    int waits;  // blocked lock calls woken before the lock was had
  };
  const Case cases[] = {
      {"free at once", 0, 0, 0},
      {"given back before the time to tell", store::kTellAfterMs / 2, 0, 1},
      {"given back just at the time to tell", store::kTellAfterMs, 1, 2},
      {"held on long after", 5LL * store::kTellAfterMs, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Told listener;
    Locked file;
    {
      HeldFor table(c.heldms);
      ASSERT_FALSE(
          file.open("filename", O_RDWR, 0, Guard::reg, LockMode::exclusive, &listener).failed());
      EXPECT_EQ(listener.times, c.told);
      EXPECT_EQ(HeldFor::waits(), c.waits);
    }
    EXPECT_TRUE(file.held());
    file.close();
  }
}

// Held by another open file description for real: the wait blocks in the lock call and ends when
// the lock is given back, told only once a second has passed.
TEST_F(Lock, ARealWaitEndsWhenTheLockIsGivenBack) {
  writefile("filename", "");
  for (const int holdms : {200, store::kTellAfterMs + 300}) {
    SCOPED_TRACE(holdms);
    const int other = ::open(store::kLockFile, O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(sys::real().lock(other, 0, 1, LockMode::exclusive, false), 0);
    std::atomic<bool> givenback{false};
    std::thread holder([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(holdms));
      givenback = true;
      ::close(other);
    });
    Told listener;
    Locked file;
    const bool had =
        !file.open("filename", O_RDWR, 0, Guard::reg, LockMode::exclusive, &listener).failed();
    const bool after = givenback;
    holder.join();
    EXPECT_TRUE(had);
    EXPECT_TRUE(after) << "had while another held it";
    EXPECT_EQ(listener.times, holdms > store::kTellAfterMs ? 1 : 0);
  }
}

TEST_F(Lock, ALockThatCannotBeHadIsRefusedAndNotWaitedFor) {
  writefile("filename", "");
  sys::Table table = sys::real();
  table.lock = [](int, long long, long long, LockMode, bool) {
    errno = ENOLCK;
    return -1;
  };
  sys::Scope scope(table);
  Told listener;
  Locked file;
  const store::Failure failed =
      file.open("filename", O_RDWR, 0, Guard::reg, LockMode::exclusive, &listener);
  EXPECT_EQ(failed.err, sys::Err(ENOLCK));
  EXPECT_TRUE(failed.why == store::Failure::Why::lock);
  EXPECT_FALSE(file.held());
  EXPECT_EQ(listener.times, 0);
  // A change through the data file says which of the two failed.
  store::DataFile f;
  const store::Failure failure = f.open(store::DataFile::Mode::update);
  EXPECT_TRUE(failure.why == store::Failure::Why::lock);
  EXPECT_EQ(failure.err.no(), ENOLCK);
}

// The lock file is made beside the register, with its owner, group and mode (0600 and the
// directory's owner and group without one), and no change ever replaces it: a delete's rename
// leaves it the very same file.
TEST_F(Lock, TheLockFileIsMadeLikeTheRegisterAndNeverReplaced) {
  ASSERT_EQ(::mkdir("station", 0750), 0);
  struct Case {
    const char* what;
    bool reg;
    int perms;
  };
  const Case cases[] = {{"beside a register of mode 0640", true, 0640},
                        {"in a station without a register", false, 0600}};
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink("station/vardock.lock");
    ::unlink("station/filename");
    if (c.reg) {
      writefile("station/filename", bytes(makerecord("A1")) + bytes(makerecord("B2")));
      ASSERT_EQ(::chmod("station/filename", 0640), 0);
      if (root) {
        ASSERT_EQ(::chown("station/filename", 65534, 65534), 0);
      }
    } else if (root) {
      ASSERT_EQ(::chown("station", 65533, 65533), 0);
    }
    testsupport::UmaskScope mask(077);
    store::DataFile f;
    ASSERT_FALSE(f.open(store::DataFile::Mode::adding, "station/filename").failed());
    struct stat st;
    ASSERT_EQ(::lstat("station/vardock.lock", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(c.perms));
    if (root) {
      EXPECT_EQ(st.st_uid, c.reg ? 65534u : 65533u);
      EXPECT_EQ(st.st_gid, c.reg ? 65534u : 65533u);
    }
    f.close();
    if (!c.reg) continue;
    store::DataFile data;
    store::Scratch scratch;
    ASSERT_FALSE(data.open(store::DataFile::Mode::update, "station/filename").failed());
    ASSERT_FALSE(scratch.open(data, "station/temp").failed());
    ASSERT_EQ(store::deletebycopying(data, scratch, "A1", 2, "station/filename"),
              store::Copied::replaced);
    data.close();
    struct stat now;
    ASSERT_EQ(::lstat("station/vardock.lock", &now), 0);
    EXPECT_EQ(now.st_ino, st.st_ino);
    EXPECT_EQ(readfile("station/filename"), bytes(makerecord("B2")));
  }
}

// A delete by an older build, which locks the register itself and not the lock file, replaces the
// file between this one's open and the register's own lock: the descriptor then names the old
// file, and a change through it would be lost. It is opened again.
TEST_F(Lock, AFileReplacedBetweenTheOpenAndItsOwnLockIsOpenedAgain) {
  static int replaced = 0;
  replaced = 0;
  writefile("filename", bytes(makerecord("OLD1")) + bytes(makerecord("OLD2")));
  sys::Table table = sys::real();
  table.lock = [](int fd, long long start, long long length, LockMode mode, bool wait) {
    if (mode == LockMode::exclusive && length == 0 && replaced++ == 0) {
      writefile("other", bytes(makerecord("OLD2")));
      if (::rename("other", "filename") != 0) return -1;
    }
    return sys::real().lock(fd, start, length, mode, wait);
  };
  {
    sys::Scope scope(table, sys::OpenFiles::replaceable);
    store::DataFile f;
    ASSERT_FALSE(f.open(store::DataFile::Mode::adding).failed());
    ASSERT_FALSE(f.append(makerecord("NEW")).failed());
  }
  EXPECT_EQ(replaced, 2) << "locked twice: the old file, then the new one";
  EXPECT_EQ(readfile("filename"), bytes(makerecord("OLD2")) + bytes(makerecord("NEW")));
}

}  // namespace
