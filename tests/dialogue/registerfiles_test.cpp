// A register that is not what it seems, at every command alike: a symbolic link in its place is
// refused (never followed, never replaced); one that is there but cannot be read, or read but not
// changed, says so with the system's reason, and only a register that is not there at all is
// taken for an empty one. The file behind, and the link itself, are left as they were.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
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

using screens::kClear;
using testsupport::bytes;
using testsupport::exists;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::rundialogue;
using testsupport::writefile;

const std::string kR1 = bytes(makerecord("R1", {"FIRST", "M", "40"}));

// While it lives, opening the register fails with EACCES: every open, or only those that would
// write to it, as for a file of another account, or one of mode 0400.
class Denied {
 public:
  explicit Denied(bool writesonly) {
    writesonly_() = writesonly;
    table_ = sys::real();
    table_.open = [](const char* path, int flags, int mode) {
      const bool writes = (flags & (O_WRONLY | O_RDWR)) != 0;
      if (std::strcmp(path, store::kDataFile) == 0 && (writes || !writesonly_())) {
        errno = EACCES;
        return -1;
      }
      return sys::real().open(path, flags, mode);
    };
    scope_.emplace(table_);
  }

 private:
  static bool& writesonly_() {
    static bool only = false;
    return only;
  }
  sys::Table table_;
  std::optional<sys::Scope> scope_;
};

struct Command {
  const char* name;
  testsupport::Command body;
  std::string keys;
  std::string input;
  // The transcript when the register cannot be read for this reason, or cannot be changed.
  std::string (*cannot)(const std::string& reason);
  bool changes;  // needs the register for writing
};

const Command kCommands[] = {
    {"list", &viewrecord, "  ", "",  // a key for the record it may show, and the last
     [](const std::string& why) {
       return kClear + screens::kListHeader + screens::cannotread("\t\t", why);
     },
     false},
    {"search", &searchrecord, " ", "x\nR1\nn\n",
     [](const std::string& why) {
       return kClear + screens::kSearchHeader + screens::kSearchName + screens::kSearchCode +
              kClear + screens::kSearchResults + screens::cannotread("", why) +
              screens::kSearchAgain;
     },
     false},
    {"modify", &editrecord, " ", "x\nR1\nn\n",
     [](const std::string& why) {
       return kClear + screens::kModifyHeader + screens::kModifyAsk +
              screens::cannotchange("", why) + screens::kModifyTryAgain + screens::kModifyExit;
     },
     true},
    {"add", &addrecord, " ", "x\n",
     [](const std::string& why) {
       return kClear + screens::kAddHeader + screens::kAddFirstName + "\nSYSTEM ERROR..." +
              screens::cannotchange("", why) + "\nPRESS ANY KEY TO EXIT";
     },
     true},
    {"delete", &deleterecord, "zint ", "x\n",
     [](const std::string& why) {
       return kClear + screens::kDeleteHeader + screens::kDeleteAsk + screens::kDeleteGranted +
              screens::kDeleteName + screens::cannotchange("", why) + "\nPRESS ANY KEY TO GO BACK.";
     },
     true},
};

class RegisterFiles : public testsupport::InTempDir {
 protected:
  void SetUp() override { writefile(settings::kSettingsFile, testsupport::quicksettings()); }
};

TEST_F(RegisterFiles, ASymbolicLinkIsRefusedByEveryCommandAndLeftAsItIs) {
  ASSERT_EQ(mkdir("elsewhere", 0700), 0);
  struct Link {
    const char* what;
    const char* target;
    bool real;  // a register is there
  };
  const Link links[] = {
      {"a link to a register on another disk", "elsewhere/register", true},
      {"a dangling link", "elsewhere/nothing", false},
  };
  for (const Link& l : links) {
    unlink(store::kDataFile);
    if (l.real) writefile(l.target, kR1);
    ASSERT_EQ(symlink(l.target, store::kDataFile), 0);
    for (const Command& c : kCommands) {
      SCOPED_TRACE(std::string(l.what) + ", " + c.name);
      testsupport::Run run = rundialogue(c.keys, c.input, c.body);
      EXPECT_EQ(run.out, c.cannot(screens::kSymbolicLink));
      EXPECT_EQ(run.status, -1);
      struct stat st;
      ASSERT_EQ(lstat(store::kDataFile, &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left a link";
      if (l.real) {
        EXPECT_EQ(readfile(l.target), kR1);
      } else {
        EXPECT_FALSE(exists(l.target)) << "nothing is made through a dangling link";
      }
      EXPECT_FALSE(exists(store::kScratchFile));
    }
  }
}

// A register of another account (or of mode 0000) cannot be opened at all; one of mode 0400 can
// be read, not changed. Root passes both checks of the system, so the seam refuses the opens.
TEST_F(RegisterFiles, ARegisterThatCannotBeReadOrChangedSaysWhy) {
  const std::string why = std::strerror(EACCES);
  for (bool writesonly : {false, true}) {
    for (const Command& c : kCommands) {
      SCOPED_TRACE(std::string(writesonly ? "read-only, " : "unreadable, ") + c.name);
      writefile(store::kDataFile, kR1);
      // What the command shows of a register it may read.
      const std::string readable = rundialogue(c.keys, c.input, c.body).out;
      writefile(store::kDataFile, kR1);
      testsupport::Run run;
      {
        Denied denied(writesonly);
        run = rundialogue(c.keys, c.input, c.body);
      }
      EXPECT_EQ(run.out, writesonly && !c.changes ? readable : c.cannot(why));
      EXPECT_EQ(run.status, -1);
      EXPECT_EQ(readfile(store::kDataFile), kR1);
      EXPECT_FALSE(exists(store::kScratchFile));
    }
  }
}

// The replacement a delete makes keeps the register's owner, group and mode, also when the delete
// is run by root for a register of another account.
TEST_F(RegisterFiles, ADeleteKeepsTheOwnerGroupAndModeOfTheRegister) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  const std::string r2 = bytes(makerecord("R2", {"SECOND"}));
  writefile(store::kDataFile, kR1 + r2, 0640);
  const uid_t nobody = 65534;
  const gid_t nogroup = 65534;
  ASSERT_EQ(chown(store::kDataFile, nobody, nogroup), 0);
  testsupport::Run run = rundialogue("zint  ", "x\nR1\nn\n", &deleterecord);
  EXPECT_NE(run.out.find(screens::kDeleted), std::string::npos) << run.out;
  EXPECT_EQ(readfile(store::kDataFile), r2);
  struct stat st;
  ASSERT_EQ(stat(store::kDataFile, &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(st.st_gid, nogroup);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
