// The delete command: the delete password, then removals by code through the scratch file, with the
// exact transcript and the data file's bytes before and after.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commands/commands.h"
#include "settings/settings.h"
#include "store/datafile.h"
#include "support/quicksettings.h"
#include "support/screens.h"
#include "support/testsupport.h"
#include "sys/sys.h"

namespace {

using testsupport::bytes;
using testsupport::exists;
using testsupport::filemode;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::rundialogue;
using testsupport::writefile;

using screens::kClear;
const std::string kHeader = kClear + screens::kDeleteHeader;

const std::string kCycle =
    screens::kDeleteName + screens::kDeleteCode + screens::kDeleted + screens::kDeleteAnother;
const std::string kNoMatchCycle =
    screens::kDeleteName + screens::kDeleteCode + screens::kDeleteNoMatch + screens::kDeleteAnother;
const std::string kFailedCycle =
    screens::kDeleteName + screens::kDeleteCode + screens::kDeleteFailed + screens::kDeleteAnother;
const std::string kOpened = kHeader + screens::kDeleteAsk + screens::kDeleteGranted;

// Records with a name each, so that two records under one code can be told apart.
const std::string kA1 = bytes(makerecord("A1", {"ANNA ONE", "F", "31"}));
const std::string kB2 = bytes(makerecord("B2", {"BORIS TWO", "M", "42"}));
const std::string kC3 = bytes(makerecord("C3", {"CLARA THREE", "F", "53"}));
const std::string kX9a = bytes(makerecord("X9", {"XAVER FIRST"}));
const std::string kX9b = bytes(makerecord("X9", {"XAVER SECOND"}));
const std::string kUpper = bytes(makerecord("AB1", {"UPPER"}));
const std::string kLower = bytes(makerecord("ab1", {"LOWER"}));
const std::string kNine = bytes(makerecord("ABCDEFGHI", {"NINE CHARS"}));
// A code of ten characters filling its field, with no NUL: left so by something else than vardock.
const std::string kTen = [] {
  std::string r = bytes(makerecord("ABCDEFGHI", {"TEN CHARS"}));
  r[9] = 'J';
  return r;
}();
// The first 385 bytes of a record: a trailing piece that must never be matched or copied.
const std::string kPiece = bytes(makerecord("Z7", {"PIECE"})).substr(0, 385);

// The initial settings, hashed once for the whole run: every hash takes a noticeable time.
const std::string& initialconf() {
  static const std::string text = [] {
    settings::Settings s;
    if (!settings::initialsettings(s)) ADD_FAILURE() << "initial settings could not be made";
    return settings::formatsettings(s);
  }();
  return text;
}

class DeleteRecord : public testsupport::InTempDir {
 protected:
  void SetUp() override { writefile(settings::kSettingsFile, initialconf()); }
};

struct Removal {
  const char* what;
  std::string password;  // the four keys
  std::string before;
  std::string code;  // the code line as typed
  std::string after;
  int mode = 0600;
  bool staletemp = false;  // a "temp" left by an earlier run
};

TEST_F(DeleteRecord, RemovesEveryRecordWhoseCodeIsTheWholeTypedCode) {
  const std::string nine = "ABCDEFGHI";
  const std::vector<Removal> cases = {
      {"one of three, order kept", "zint", kA1 + kB2 + kC3, "B2", kA1 + kC3},
      {"first of three", "zint", kA1 + kB2 + kC3, "A1", kB2 + kC3},
      {"last of three", "zint", kA1 + kB2 + kC3, "C3", kA1 + kB2},
      {"a code stored twice", "zint", kX9a + kA1 + kX9b + kB2, "X9", kA1 + kB2},
      {"lower case leaves upper case", "zint", kUpper + kLower, "ab1", kUpper},
      {"upper case leaves lower case", "zint", kLower + kUpper, "AB1", kLower},
      {"the only record", "zint", kA1, "A1", ""},
      {"no record has the code", "zint", kA1 + kB2, "Z7", kA1 + kB2},
      {"771 bytes, the piece never matched", "zint", kA1 + kPiece, "Z7", kA1 + kPiece},
      {"771 bytes, the record deleted", "zint", kA1 + kPiece, "A1", ""},
      {"an empty file", "zint", "", "A1", ""},
      {"an empty code", "zint", kA1, "", kA1},
      {"a blank after the code", "zint", kA1, "A1 ", kA1},
      {"a code of 10 characters", "zint", kNine, nine + "J", kNine},
      {"a code of 15 characters", "zint", kNine, nine + "JKLMNO", kNine},
      {"a code of 10 characters beside a stored one without its NUL", "zint", kA1 + kTen,
       nine + "J", kA1 + kTen},
      {"a code longer than its buffer", "zint", kNine, nine + std::string(40, 'X'), kNine},
      {"nine characters match", "zint", kA1 + kNine, nine, kA1},
      {"password in capitals", "ZINT", kA1 + kB2, "A1", kB2},
      {"password in mixed case", "zInT", kA1 + kB2, "B2", kA1},
      {"the data file's mode kept", "zint", kA1 + kB2, "A1", kB2, 0640},
      {"a stale temp file", "zint", kA1 + kB2, "B2", kA1, 0600, true},
  };
  for (const Removal& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(store::kDataFile, c.before, c.mode);
    if (c.staletemp) writefile(store::kScratchFile, "left by an earlier run", 0644);
    // A delete that drops nothing says so and does not rewrite the register: the same file.
    const bool drops = c.after != c.before;
    const ino_t inode = testsupport::inode(store::kDataFile);
    const std::string input = "SOMEONE\n" + c.code + "\nn\n";
    testsupport::Run run = rundialogue(c.password + "  ", input, &deleterecord);
    EXPECT_EQ(run.out, kOpened + (drops ? kCycle : kNoMatchCycle) + screens::kDeleteExit);
    EXPECT_EQ(testsupport::inode(store::kDataFile) == inode, !drops);
    EXPECT_EQ(run.status, -1);
    EXPECT_FALSE(run.endofinput);
    EXPECT_EQ(run.keysleft, 0u);
    ASSERT_TRUE(exists(store::kDataFile));  // even when no record is left
    EXPECT_EQ(readfile(store::kDataFile), c.after);
    EXPECT_EQ(filemode(store::kDataFile), c.mode);
    EXPECT_FALSE(exists(store::kScratchFile));
  }
}

TEST_F(DeleteRecord, WrongPasswordEndsTheProgramAtOnce) {
  struct Wrong {
    const char* what;
    std::string keys;  // the four that are taken
    std::string more;  // keys typed after them, never read
  };
  const std::vector<Wrong> cases = {
      {"three letters and Enter", "zin\r", "t "},
      {"Backspace is a key, not an erase", "zin\x7f", "t "},
      {"one wrong letter", "zinc", " "},
      {"a right password one key late", "\rzin", "t "},
  };
  const std::string input = "SOMEONE\nA1\nn\n";
  for (const Wrong& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(store::kDataFile, kA1 + kB2);
    testsupport::Run run = rundialogue(c.keys + c.more, input, &deleterecord);
    EXPECT_EQ(run.out, kHeader + screens::kDeleteAsk + screens::kDeleteRefused);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.endofinput);
    EXPECT_EQ(run.keysleft, c.more.size());  // no key pause
    EXPECT_EQ(run.inputleft, input.size());  // standard input never read
    EXPECT_EQ(readfile(store::kDataFile), kA1 + kB2);
    EXPECT_FALSE(exists(store::kScratchFile));
  }
}

TEST_F(DeleteRecord, LaterCyclesAskNameAndCodeAgainWithoutThePassword) {
  writefile(store::kDataFile, kA1 + kB2 + kC3 + kX9a);
  // 'yes' answers yes; what follows the 'y' is dropped before the next name is read.
  testsupport::Run run =
      rundialogue("zint    ", "first\nA1\nyes\nsecond\nC3\nY\nthird\nNONE\nno\n", &deleterecord);
  EXPECT_EQ(run.out, kOpened + kCycle + kCycle + kNoMatchCycle + screens::kDeleteExit);
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.keysleft, 0u);
  EXPECT_EQ(readfile(store::kDataFile), kB2 + kX9a);
  EXPECT_FALSE(exists(store::kScratchFile));
}

TEST_F(DeleteRecord, NoDataFileGoesBackAndCreatesNothing) {
  testsupport::Run run = rundialogue("zint x", "SOMEONE\nA1\n", &deleterecord);
  EXPECT_EQ(run.out, kOpened + screens::kDeleteName + screens::kDeleteNoFile);
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.keysleft, 1u);
  EXPECT_FALSE(exists(store::kDataFile));
  EXPECT_FALSE(exists(store::kScratchFile));
}

TEST_F(DeleteRecord, NoScratchFileGoesBackAndLeavesEverythingAsItWas) {
  struct Blocker {
    const char* what;
    void (*make)();
    bool symlink;
  };
  const std::vector<Blocker> cases = {
      {"a directory named temp", [] { ASSERT_EQ(mkdir(store::kScratchFile, 0700), 0); }, false},
      {"temp a symbolic link to a file",
       [] {
         writefile("elsewhere", "not to be touched");
         ASSERT_EQ(symlink("elsewhere", store::kScratchFile), 0);
       },
       true},
      {"temp a dangling symbolic link",
       [] { ASSERT_EQ(symlink("nowhere", store::kScratchFile), 0); }, true},
  };
  for (const Blocker& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    writefile(settings::kSettingsFile, initialconf());
    writefile(store::kDataFile, kA1 + kB2 + kC3);
    c.make();
    testsupport::Run run = rundialogue("zint x", "SOMEONE\nA1\n", &deleterecord);
    EXPECT_EQ(run.out, kOpened + screens::kDeleteName + screens::kDeleteNoScratch);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.keysleft, 1u);
    EXPECT_EQ(readfile(store::kDataFile), kA1 + kB2 + kC3);
    struct stat st;
    ASSERT_EQ(lstat(store::kScratchFile, &st), 0);  // the operator's own, so not removed
    EXPECT_EQ(S_ISLNK(st.st_mode), c.symlink);
    if (exists("elsewhere")) {
      EXPECT_EQ(readfile("elsewhere"), "not to be touched");
    }
    EXPECT_FALSE(exists("nowhere"));
  }
}

// A stale temp that is a hard link, to the register itself or to another file: the delete
// removes that name and works on a fresh scratch file of its own, so neither file is emptied
// through the link.
TEST_F(DeleteRecord, StaleTempHardLinkedToAFileIsReplacedNotWrittenThrough) {
  struct Link {
    const char* what;
    const char* target;
  };
  const Link cases[] = {
      {"temp a hard link to filename", store::kDataFile},
      {"temp a hard link to another file", "elsewhere"},
  };
  for (const Link& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    writefile(settings::kSettingsFile, initialconf());
    writefile(store::kDataFile, kA1 + kB2 + kC3, 0640);
    writefile("elsewhere", "not to be touched");
    ASSERT_EQ(link(c.target, store::kScratchFile), 0);
    testsupport::Run run = rundialogue("zint  ", "SOMEONE\nB2\nn\n", &deleterecord);
    EXPECT_EQ(run.out, kOpened + kCycle + screens::kDeleteExit);
    EXPECT_EQ(readfile(store::kDataFile), kA1 + kC3);
    EXPECT_EQ(filemode(store::kDataFile), 0640);
    EXPECT_EQ(readfile("elsewhere"), "not to be touched");
    EXPECT_FALSE(exists(store::kScratchFile));
  }
}

// Calls of one kind fail while `faults` is above zero, each failure counting it down.
int faults = 0;

bool fault() {
  if (faults <= 0) return false;
  --faults;
  return true;
}

sys::Table faulty(const char* which) {
  sys::Table s = sys::real();
  const std::string w = which;
  if (w == "write")
    s.write = [](int fd, const void* p, std::size_t n) -> long {
      if (!fault()) return sys::real().write(fd, p, n);
      errno = ENOSPC;
      return -1;
    };
  if (w == "short write")
    s.write = [](int fd, const void* p, std::size_t n) -> long {
      if (!fault()) return sys::real().write(fd, p, n);
      return 0;
    };
  if (w == "fsync")
    s.fsync = [](int fd) {
      if (!fault()) return sys::real().fsync(fd);
      errno = EIO;
      return -1;
    };
  if (w == "rename")
    s.rename = [](const char* from, const char* to) {
      if (!fault()) return sys::real().rename(from, to);
      errno = EIO;
      return -1;
    };
  return s;
}

TEST_F(DeleteRecord, FailedReplaceIsToldAndLosesNothing) {
  for (const char* which : {"write", "short write", "fsync", "rename"}) {
    SCOPED_TRACE(which);
    const sys::Table table = faulty(which);
    sys::Scope scope(table);
    {
      // Every attempt fails: both removals are refused and the file stays byte for byte.
      writefile(store::kDataFile, kA1 + kB2 + kC3, 0640);
      faults = 1000;
      testsupport::Run run = rundialogue("zint   x", "one\nB2\ny\ntwo\nA1\nn\n", &deleterecord);
      EXPECT_EQ(run.out, kOpened + kFailedCycle + kFailedCycle + screens::kDeleteExit);
      EXPECT_EQ(run.keysleft, 1u);
      EXPECT_EQ(readfile(store::kDataFile), kA1 + kB2 + kC3);
      EXPECT_EQ(filemode(store::kDataFile), 0640);
      EXPECT_FALSE(exists(store::kScratchFile));
    }
    {
      // One failure: the next cycle works on the file that the failure left untouched.
      writefile(store::kDataFile, kA1 + kB2 + kC3);
      faults = 1;
      testsupport::Run run = rundialogue("zint   ", "one\nB2\ny\ntwo\nC3\nn\n", &deleterecord);
      EXPECT_EQ(run.out, kOpened + kFailedCycle + kCycle + screens::kDeleteExit);
      EXPECT_EQ(faults, 0);
      EXPECT_EQ(readfile(store::kDataFile), kA1 + kB2);
      EXPECT_FALSE(exists(store::kScratchFile));
    }
  }
  faults = 0;
}

TEST_F(DeleteRecord, UnreadableSettingsAreToldAndNeverTakenForAWrongPassword) {
  struct Broken {
    const char* what;
    void (*make)();
    const char* says;  // the reason, where the case has its own
  };
  // A link, even to good settings, is refused as in the register's place; a dangling one is not
  // taken for an absent file.
  const std::vector<Broken> cases = {
      {"not a settings file", [] { writefile(settings::kSettingsFile, "this is no setting\n"); },
       nullptr},
      {"a directory", [] { ASSERT_EQ(mkdir(settings::kSettingsFile, 0700), 0); }, nullptr},
      {"a symbolic link to good settings",
       [] {
         writefile("shared.conf", testsupport::quicksettings());
         ASSERT_EQ(symlink("shared.conf", settings::kSettingsFile), 0);
       },
       screens::kSettingsLink},
      {"a dangling symbolic link",
       [] { ASSERT_EQ(symlink("nothing.conf", settings::kSettingsFile), 0); },
       screens::kSettingsLink},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    writefile(store::kDataFile, kA1);
    c.make();
    const std::string conf = readfile(settings::kSettingsFile);
    const std::vector<std::string> before = testsupport::listing();
    auto islink = [] {
      struct stat st;
      return lstat(settings::kSettingsFile, &st) == 0 && S_ISLNK(st.st_mode);
    };
    const bool link = islink();
    settings::Settings s;
    std::string error;
    ASSERT_FALSE(settings::loadsettings(s, error));
    ASSERT_FALSE(error.empty());
    if (c.says) {
      EXPECT_EQ(error, c.says);
    }
    testsupport::Run run = rundialogue(" zint", "SOMEONE\nA1\nn\n", &deleterecord);
    EXPECT_EQ(run.out,
              kHeader + "\nTHE SETTINGS CANNOT BE READ: " + error + "\nPRESS ANY KEY TO GO BACK.");
    EXPECT_EQ(run.status, -1);  // back to the menu, the program goes on
    EXPECT_EQ(run.keysleft, 4u);
    EXPECT_EQ(readfile(store::kDataFile), kA1);
    EXPECT_EQ(readfile(settings::kSettingsFile), conf);
    EXPECT_EQ(testsupport::listing(), before) << "nothing made, replaced or left behind";
    EXPECT_EQ(islink(), link);
  }
}

TEST(DeleteRecordFirstRun, CreatesTheSettingsWithTheInitialDeletePassword) {
  testsupport::TempDir dir;
  writefile(store::kDataFile, kA1 + kB2);
  ASSERT_FALSE(exists(settings::kSettingsFile));
  testsupport::Run run = rundialogue("zint  ", "SOMEONE\nA1\nn\n", &deleterecord);
  EXPECT_EQ(run.out, kOpened + kCycle + screens::kDeleteExit);
  EXPECT_EQ(readfile(store::kDataFile), kB2);
  EXPECT_EQ(filemode(settings::kSettingsFile), 0600);
}

// The whole program: choice 5 from the menu, two removals, back to the menu, and a second choice
// of 5 that asks the password again and ends the program when it is wrong.
TEST_F(DeleteRecord, FromTheMenuThePasswordIsAskedEachTime) {
  writefile(store::kDataFile, kA1 + kB2 + kC3);
  // The Enter alone at the question means no.
  const std::string input = testsupport::kSignInInput + "5\nfirst\nA1\ny\nsecond\nC3\n\n5\n6\n";
  const std::string keys = testsupport::kSignInKeys + "zint   " + "zin\r" + " ";
  testsupport::Run run = testsupport::runprogram(keys, input);
  EXPECT_EQ(run.out, testsupport::kSignInOutput + screens::kBanner + screens::kMainMenu + kOpened +
                         kCycle + kCycle + screens::kDeleteExit + kClear + screens::kMainMenu +
                         kHeader + screens::kDeleteAsk + screens::kDeleteRefused);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.keysleft, 1u);
  EXPECT_EQ(readfile(store::kDataFile), kB2);
  EXPECT_FALSE(exists(store::kScratchFile));
}

}  // namespace
