// Another session at work on the same register, played through the system-call table: its change
// is made at the very moment this session's change takes the register's lock, after the operator
// answered, so every command must decide on what the file holds then. And a lock that another
// holds for a while: the wait is told on the screen, and the command goes on once it is had.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "settings/settings.h"
#include "store/datafile.h"
#include "store/lock.h"
#include "support/faults.h"
#include "support/quicksettings.h"
#include "support/screens.h"
#include "support/testsupport.h"
#include "sys/sys.h"

namespace {

using screens::kClear;
using testsupport::bytes;
using testsupport::distinct;
using testsupport::Fields;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::rundialogue;
using testsupport::writefile;

constexpr std::size_t R = kRecordSize;

const Fields kP = distinct("P");
const Fields kQ = distinct("Q");
const Fields kS = distinct("S");
const std::string kP1 = bytes(makerecord("P1", kP));
const std::string kQ2 = bytes(makerecord("Q2", kQ));
const std::string kS3 = bytes(makerecord("S3", kS));

Fields with(Fields f, std::size_t field, const std::string& text) {
  f[field - 1] = text;
  return f;
}

// What the other session does to the data file, as its own program would.
void append(const std::string& record) {
  int fd = ::open(store::kDataFile, O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
  ::close(fd);
}
// A delete: the kept records in a new file renamed over the old one.
void replace(const std::string& records) {
  writefile("other-temp", records);
  ASSERT_EQ(::rename("other-temp", store::kDataFile), 0);
}
// A modify: bytes written in place.
void patch(std::size_t offset, const std::string& bytes) {
  int fd = ::open(store::kDataFile, O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// While it lives, the other session's change is made just before the nth exclusive lock of the
// register is tried (the station's lock, byte 0 of the lock file): the lock of the change that the
// operator's answers led to.
class Meanwhile {
 public:
  Meanwhile(int nth, std::function<void()> change) {
    state() = {nth, std::move(change)};
    table_ = sys::real();
    table_.lock = [](int fd, long long start, long long length, sys::LockMode mode, bool wait) {
      State& s = state();
      const bool station = start == static_cast<long long>(store::Guard::reg) && length == 1;
      if (mode == sys::LockMode::exclusive && station && s.change && --s.nth == 0) {
        std::function<void()> change = std::move(s.change);
        s.change = nullptr;
        change();
      }
      return sys::real().lock(fd, start, length, mode, wait);
    };
    scope_.emplace(table_);
  }
  ~Meanwhile() { state().change = nullptr; }
  Meanwhile(const Meanwhile&) = delete;
  Meanwhile& operator=(const Meanwhile&) = delete;
  bool happened() const { return !state().change; }

 private:
  struct State {
    int nth = 0;
    std::function<void()> change;
  };
  static State& state() {
    static State s;
    return s;
  }
  sys::Table table_;
  std::optional<sys::Scope> scope_;
};

class Sessions : public testsupport::InTempDir {
 protected:
  void SetUp() override { writefile(settings::kSettingsFile, testsupport::quicksettings()); }
};

struct Case {
  const char* what;
  testsupport::Command body;
  std::string before;
  int nth;  // which exclusive lock is the change's (a modify's search and a delete's first
            // question open the register for update too)
  std::function<void()> other;
  std::string keys;
  std::string input;
  std::string out;
  std::string after;
};

std::string addtranscript(const std::string& told) {
  return kClear + screens::kAddHeader + screens::kAddFirstName + screens::kAddCode +
         screens::addprompts() + told + screens::kAddAnother + screens::kAddClosing;
}

std::string modifytranscript(const Fields& old, const std::string& question,
                             const std::string& told) {
  return kClear + screens::kModifyHeader + screens::kModifyAsk + screens::kModifyOld +
         screens::oldview(old) + screens::kModifyMenu + screens::kModifyChoice + question + told +
         screens::kModifyAnother + screens::kModifyExit;
}

std::string edited(const Fields& now) {
  return kClear + screens::kModifyEdited + screens::kModifyNewRecord + screens::listview(now);
}

std::string deletetranscript(const std::string& told) {
  return kClear + screens::kDeleteHeader + screens::kDeleteAsk + screens::kDeleteGranted +
         screens::kDeleteName + screens::kDeleteCode + told + screens::kDeleteAnother +
         screens::kDeleteExit;
}

std::string answers(const Fields& f) {
  return testsupport::addanswers(f);
}

std::string lines(const Fields& f) {
  std::string s;
  for (const std::string& t : f) s += t + "\n";
  return s;
}

TEST_F(Sessions, AChangeIsDecidedOnWhatTheRegisterHoldsWhenItIsLocked) {
  const Fields kN = distinct("N");
  const std::string theirs = bytes(makerecord("NEW", distinct("T")));
  const std::string ours = bytes(makerecord("NEW", kN));
  const Case cases[] = {
      {"add: the code stored meanwhile by another", &addrecord, kP1, 2, [&] { append(theirs); },
       "n ", "SOMEONE\nNEW\n" + answers(kN), addtranscript(screens::kAddStoredMeanwhile),
       kP1 + theirs},
      {"add: a record deleted meanwhile; the new one goes into the register as it now is",
       &addrecord, kP1 + kQ2, 2, [] { replace(kQ2); }, "n ", "SOMEONE\nNEW\n" + answers(kN),
       addtranscript(screens::kAddAdded), kQ2 + ours},
      {"modify: the record deleted meanwhile", &editrecord, kP1 + kQ2, 2, [] { replace(kP1); }, " ",
       "SOMEONE\nQ2\n5\n6.1\nn\n",
       modifytranscript(kQ, screens::modifyprompt(5), screens::kModifyGone), kP1},
      {"modify: another field changed meanwhile; both changes stay", &editrecord, kP1 + kQ2, 2,
       [] { patch(R + 366, std::string("01-01-2030") + '\0'); }, " ", "SOMEONE\nQ2\n5\n6.1\nn\n",
       modifytranscript(kQ, screens::modifyprompt(5),
                        edited(with(with(kQ, 5, "6.1"), 17, "01-01-2030"))),
       kP1 + bytes(makerecord("Q2", with(with(kQ, 5, "6.1"), 17, "01-01-2030")))},
      {"modify: the record moved by a delete meanwhile; changed in its new place", &editrecord,
       kP1 + kQ2 + kS3, 2, [] { replace(kQ2 + kS3); }, " ", "SOMEONE\nS3\n5\n6.1\nn\n",
       modifytranscript(kS, screens::modifyprompt(5), edited(with(kS, 5, "6.1"))),
       kQ2 + bytes(makerecord("S3", with(kS, 5, "6.1")))},
      {"modify: the whole record saved over another's change of a field", &editrecord, kP1 + kQ2, 2,
       [] { patch(R + 366, std::string("01-01-2030") + '\0'); }, " ",
       "SOMEONE\nQ2\n18\n" + lines(kN) + "n\n",
       modifytranscript(kQ, screens::wholeprompts(), edited(kN)),
       kP1 + bytes(makerecord("Q2", kN))},
      {"delete: a record added meanwhile is kept", &deleterecord, kP1 + kQ2, 2,
       [&] { append(theirs); }, "zint  ", "SOMEONE\nP1\nn\n", deletetranscript(screens::kDeleted),
       kQ2 + theirs},
      {"delete: another record deleted meanwhile stays deleted", &deleterecord, kP1 + kQ2 + kS3, 2,
       [] { replace(kP1 + kS3); }, "zint  ", "SOMEONE\nS3\nn\n",
       deletetranscript(screens::kDeleted), kP1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(store::kDataFile, c.before);
    testsupport::Run run;
    {
      Meanwhile other(c.nth, c.other);
      run = rundialogue(c.keys, c.input, c.body);
      EXPECT_TRUE(other.happened());
    }
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(readfile(store::kDataFile), c.after);
    EXPECT_FALSE(testsupport::exists(store::kScratchFile));
  }
}

// Every lock of the register is busy when first tried, as when another session holds it, and the
// wait for it lasts until the time to tell it (a clock of the table's, moved on when the blocked
// call is woken): the command says so once per lock it waited for, in either order a system
// holds the file in, and goes on as usual.
class HeldUntilTold {
 public:
  HeldUntilTold() {
    woken() = false;
    clock() = 0;
    table_ = sys::real();
    table_.lock = [](int fd, long long start, long long length, sys::LockMode mode, bool wait) {
      const bool station = start == static_cast<long long>(store::Guard::reg) && length == 1;
      if (station && mode != sys::LockMode::unlock) {
        if (!wait) {
          errno = EWOULDBLOCK;
          return -1;
        }
        woken() = !woken();
        if (woken()) {
          clock() += store::kTellAfterMs;
          errno = EINTR;
          return -1;
        }
      }
      return sys::real().lock(fd, start, length, mode, wait);
    };
    table_.clock = [](long long* ms) {
      *ms = clock();
      return 0;
    };
  }
  const sys::Table& table() const { return table_; }

 private:
  static bool& woken() {
    static bool b = false;
    return b;
  }
  static long long& clock() {
    static long long ms = 0;
    return ms;
  }
  sys::Table table_;
};

TEST_F(Sessions, AWaitForTheLockIsToldWhereItHappens) {
  const std::string wait = screens::kWaiting;
  struct Wait {
    const char* what;
    testsupport::Command body;
    std::string keys;
    std::string input;
    std::string out;
    std::string after;
  };
  const Wait cases[] = {
      {"add: at the first open, which creates the file, and at the append", &addrecord, "n ",
       "SOMEONE\nNEW\n" + answers(kS),
       kClear + screens::kAddHeader + screens::kAddFirstName + wait + screens::kAddCode + wait +
           screens::addprompts() + wait + screens::kAddAdded + screens::kAddAnother +
           screens::kAddClosing,
       kP1 + kQ2 + bytes(makerecord("NEW", kS))},
      {"modify: at the search and at the save", &editrecord, " ", "SOMEONE\nQ2\n5\n6.1\nn\n",
       kClear + screens::kModifyHeader + screens::kModifyAsk + wait + screens::kModifyOld +
           screens::oldview(kQ) + screens::kModifyMenu + screens::kModifyChoice +
           screens::modifyprompt(5) + wait + edited(with(kQ, 5, "6.1")) + screens::kModifyAnother +
           screens::kModifyExit,
       kP1 + bytes(makerecord("Q2", with(kQ, 5, "6.1")))},
      {"list: at each read", &viewrecord, "   ", "",
       kClear + screens::kListHeader + wait + screens::kListMore + screens::listview(kP) +
           screens::kListMore + screens::listview(kQ),
       kP1 + kQ2},
      {"search: at each read", &searchrecord, " ", "SOMEONE\nq2\nn\n",
       kClear + screens::kSearchHeader + screens::kSearchName + screens::kSearchCode + kClear +
           screens::kSearchResults + wait + "\n" + screens::fullview(kQ) + "\n" +
           screens::kSearchAgain,
       kP1 + kQ2},
      {"delete: at the first question, which opens the register for update, and at the change",
       &deleterecord, "zint  ", "SOMEONE\nP1\nn\n",
       kClear + screens::kDeleteHeader + screens::kDeleteAsk + screens::kDeleteGranted +
           screens::kDeleteName + wait + screens::kDeleteCode + wait + screens::kDeleted +
           screens::kDeleteAnother + screens::kDeleteExit,
       kQ2},
  };
  for (const sys::OpenFiles files : {sys::OpenFiles::replaceable, sys::OpenFiles::pinned})
    for (const Wait& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(files == sys::OpenFiles::pinned ? "locked, then opened" : "opened, then locked");
      writefile(store::kDataFile, kP1 + kQ2);
      testsupport::Run run;
      {
        HeldUntilTold held;
        sys::Scope scope(held.table(), files);
        run = rundialogue(c.keys, c.input, c.body);
      }
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.status, -1);
      EXPECT_EQ(readfile(store::kDataFile), c.after);
    }
}

}  // namespace
