// The add's second scan, under the exclusive lock: after a first scan that saw the register whole,
// only what was appended since is read, while the register is that same file, no shorter and not
// rewritten at the same size; any other change makes it read everything again. Either way a code
// stored meanwhile is found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "store/changes.h"
#include "store/datafile.h"
#include "support/testsupport.h"
#include "sys/sys.h"

namespace {

using store::Added;
using store::DataFile;
using testsupport::bytes;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::writefile;

constexpr std::size_t R = kRecordSize;
constexpr std::size_t kRecords = 50;

std::string numbered(std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k)
    out += bytes(makerecord("R" + std::to_string(k), {"NAME " + std::to_string(k)}));
  return out;
}

const std::string kBefore = numbered(kRecords);
const record kNew = makerecord("NEW", {"THE NEW ONE"});

// The bytes that reads of the store hand out while it lives.
class CountedReads {
 public:
  CountedReads() {
    count() = 0;
    table_ = sys::real();
    table_.read = [](int fd, void* buf, std::size_t n) -> long {
      const long got = sys::real().read(fd, buf, n);
      if (got > 0) count() += got;
      return got;
    };
    scope_.emplace(table_);
  }
  static long long& count() {
    static long long n = 0;
    return n;
  }

 private:
  sys::Table table_;
  std::optional<sys::Scope> scope_;
};

// The add's first scan for NEW: to the end, under one lock, finding none.
store::Seen firstscan() {
  DataFile f;
  EXPECT_FALSE(f.open(DataFile::Mode::reading).failed());
  EXPECT_TRUE(f.rewind());
  while (const record* r = f.next()) EXPECT_FALSE(hascode(*r, "NEW", 3));
  EXPECT_FALSE(f.failed());
  return f.seen();
}

// Another session's add, made as the store makes it.
void appended(const record& r) {
  DataFile f;
  ASSERT_FALSE(f.open(DataFile::Mode::adding).failed());
  ASSERT_FALSE(f.append(r).failed());
}

// The register replaced by a rename, as a delete or a restore replaces it.
void replacedby(const std::string& content) {
  writefile("fresh", content);
  ASSERT_EQ(std::rename("fresh", store::kDataFile), 0);
}

// Bytes written in place with the modification time put back as it was: what no session does,
// and what a reused inode number would look like at the same size.
void rewrittenkeepingmtime(std::size_t at, const record& r) {
  struct stat st;
  ASSERT_EQ(stat(store::kDataFile, &st), 0);
  const int fd = open(store::kDataFile, O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, &r, R, static_cast<off_t>(at)), static_cast<ssize_t>(R));
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
}

void setmtime(time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, store::kDataFile, times, 0), 0);
}

struct Case {
  const char* what;
  std::string before;
  void (*meanwhile)();
  Added how;
  bool onlyappended;  // the second scan reads from the end of what the first one saw
};

const record kOther = makerecord("OTHER", {"ANOTHER SESSION'S"});

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"nothing changed", kBefore, [] {}, Added::added, true},
      {"another code appended", kBefore, [] { appended(kOther); }, Added::added, true},
      {"the same code appended", kBefore, [] { appended(kNew); }, Added::exists, true},
      {"the same code written over a trailing piece", kBefore + std::string(100, 'p'),
       [] { appended(kNew); }, Added::exists, true},
      {"a record modified in place", kBefore,
       [] {
         {
           record changed = makerecord("R3", {"CHANGED"});
           DataFile f;
           ASSERT_FALSE(f.open(DataFile::Mode::update).failed());
           for (int k = 0; k <= 3; ++k) ASSERT_NE(f.next(), nullptr);
           ASSERT_EQ(f.rewritecurrent(changed), store::Rewritten::rewritten);
         }
         setmtime(1000);
         appended(kOther);
       },
       Added::added, true},
      {"replaced by the same records", kBefore, [] { replacedby(kBefore); }, Added::added, false},
      {"replaced, the code among the first records", kBefore,
       [] { replacedby(bytes(kNew) + kBefore.substr(R)); }, Added::exists, false},
      {"cut shorter, then the code appended", kBefore,
       [] {
         ASSERT_EQ(truncate(store::kDataFile, static_cast<off_t>((kRecords - 2) * R)), 0);
         appended(kNew);
       },
       Added::exists, false},
      {"the same size, modified since", kBefore,
       [] {
         rewrittenkeepingmtime(10 * R, kNew);
         setmtime(1000);
       },
       Added::exists, false},
      {"the same size and time, another last record", kBefore,
       [] {
         rewrittenkeepingmtime(10 * R, kNew);
         rewrittenkeepingmtime((kRecords - 1) * R, kOther);
       },
       Added::exists, false},
  };
  return all;
}

class AppendNew : public testsupport::InTempDir {};

TEST_F(AppendNew, ReadsOnlyWhatWasAppendedWhileTheRegisterIsTheSameFile) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    writefile(store::kDataFile, c.before);
    const store::Seen seen = firstscan();
    ASSERT_TRUE(seen.whole);
    ASSERT_EQ(seen.records, static_cast<long long>(kRecords * R));
    c.meanwhile();
    const std::string between = readfile(store::kDataFile);
    store::Outcome<Added> got{};
    long long read = 0;
    {
      CountedReads counted;
      got = store::appendnew(kNew, 3, nullptr, store::kDataFile, &seen);
      read = CountedReads::count();
    }
    EXPECT_EQ(got.how, c.how);
    const std::string whole = between.substr(0, between.size() - between.size() % R);
    EXPECT_EQ(readfile(store::kDataFile), c.how == Added::added ? whole + bytes(kNew) : between);
    if (c.onlyappended)
      EXPECT_LE(read, static_cast<long long>(between.size() - kRecords * R + R))
          << "the records seen before are read again";
    else
      EXPECT_GE(read, static_cast<long long>(whole.size())) << "not read whole again";
  }
}

// A long append stopped by a kill leaves its records and its note: the next change cuts them off,
// and the file may then grow past where the first scan ended with records it never saw.
TEST_F(AppendNew, RecordsOfAStoppedLongAppendAreNeverTakenAsSeen) {
  writefile(store::kDataFile, kBefore + bytes(kOther));
  struct stat st;
  ASSERT_EQ(stat(store::kDataFile, &st), 0);
  writefile(std::string(store::kDataFile) + store::kAppendNoteSuffix,
            "vardock-append " + std::to_string(kBefore.size()) + " " +
                std::to_string(static_cast<unsigned long long>(st.st_ino)) + "\n");
  const store::Seen seen = firstscan();
  EXPECT_FALSE(seen.whole);
  appended(kNew);  // opened for a change: the stopped append's record is cut off first
  appended(makerecord("LATER"));
  ASSERT_EQ(readfile(store::kDataFile), kBefore + bytes(kNew) + bytes(makerecord("LATER")));
  EXPECT_EQ(store::appendnew(kNew, 3, nullptr, store::kDataFile, &seen).how, Added::exists);
}

// What a scan that did not read everything under one lock saw is no ground to skip anything.
TEST_F(AppendNew, AScanThatPausedOrStoppedShortSeesNothingWhole) {
  writefile(store::kDataFile, kBefore);
  {
    DataFile f;
    ASSERT_FALSE(f.open(DataFile::Mode::reading).failed());
    ASSERT_TRUE(f.rewind());
    ASSERT_NE(f.next(), nullptr);
    EXPECT_FALSE(f.seen().whole) << "not at the end";
    f.pause();
    while (f.next()) {
    }
    EXPECT_FALSE(f.seen().whole) << "paused on the way";
  }
  {
    DataFile f;
    ASSERT_FALSE(f.open(DataFile::Mode::reading).failed());
    ASSERT_TRUE(f.rewindto(10 * R));
    while (f.next()) {
    }
    EXPECT_FALSE(f.seen().whole) << "not from the first record";
  }
}

}  // namespace
