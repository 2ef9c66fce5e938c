/*
 * Drives the settings code from the file down to the sign-in. The file tests write vardock.conf in
 * a scratch directory, load, save or change it, and then look at the directory again for content,
 * mode, inode and leftovers; a refusal must leave what was there. The parsing tests hand text
 * straight to parsesettings and compare what formatsettings writes back. The check tests build
 * Settings in memory, with cheap hashes, and try names and passwords against them. System calls
 * are replaced through a scoped sys::Table only where a file's owner has to be simulated.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "settings/passwordhash.h"
#include "support/testsupport.h"
#include "sys/sys.h"

namespace settings {
namespace {

using testsupport::listing;
using testsupport::readfile;
using testsupport::writefile;

// Cheap hashes for the tables that only exercise the comparisons.
constexpr Argon2Cost kCheap = {256, 1, 1};

// Well-formed Argon2id strings in the usual layout: algorithm, version, cost, salt, digest. The
// two share a salt but differ in memory cost and digest, so a value stored under the wrong setting
// shows. Tests compare them as text and check no password against them.
const char kHashA[] =
    "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc";
const char kHashB[] =
    "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR/uIPnA4rEsF5h7TKyQwu9U1bMCHGi/4";

// Each test runs in a fresh, empty working directory, with a umask that lets a mode show.
class SettingsFile : public testsupport::InTempDir {
 protected:
  // Loads the settings where that must fail; returns the reason given.
  static std::string refusal() {
    // EXPECT_FALSE rather than ASSERT_FALSE, because a fatal assertion can be used only in a
    // function returning void. A load that wrongly succeeds is therefore recorded as a failure,
    // and the caller still gets whatever error holds.
    Settings s;
    std::string error;
    EXPECT_FALSE(loadsettings(s, error));
    return error;
  }

  // Under 022 a file created as 0666 comes out as 0644, so a 0600 seen by a test was asked for by
  // the code and not produced by a strict umask of the account running the tests. The same mask is
  // why tests that need group or other write bits call chmod.
  testsupport::UmaskScope mask_{022};
};

TEST_F(SettingsFile, AbsentFileIsCreatedPrivateWithHashesOnly) {
  Settings s;
  std::string error;
  ASSERT_TRUE(loadsettings(s, error)) << error;
  EXPECT_EQ(error, "");

  struct stat st;
  // lstat looks at the name itself, so a symbolic link to a regular file would not pass. The mask
  // 07777 below also takes in the set-uid, set-gid and sticky bits.
  ASSERT_EQ(lstat(kSettingsFile, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(listing(), std::vector<std::string>{"vardock.conf"});  // no temporary file left

  const std::string text = readfile(kSettingsFile);
  EXPECT_NE(text.find("\noperator name = kobu\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("zint"), std::string::npos) << text;
  EXPECT_NE(text.find("\noperator password = " + s.accounts[0].passwordhash + "\n"),
            std::string::npos);
  EXPECT_NE(text.find("\ndelete password = " + s.deletehash + "\n"), std::string::npos);

  Phc op, del;
  ASSERT_TRUE(parsephc(s.accounts[0].passwordhash, op));
  ASSERT_TRUE(parsephc(s.deletehash, del));
  EXPECT_EQ(op.cost.memorykib, kArgon2Cost.memorykib);
  EXPECT_EQ(op.cost.passes, kArgon2Cost.passes);
  EXPECT_EQ(op.cost.lanes, kArgon2Cost.lanes);
  // Both passwords are the same word at first, so the salts are compared: with a shared salt the
  // two hashes would be equal, and the file would show that the passwords are.
  EXPECT_NE(std::string(op.salt, op.salt + op.saltlen),
            std::string(del.salt, del.salt + del.saltlen));

  EXPECT_TRUE(checkoperator(s, "kobu", 4, "zint", 4));
  EXPECT_TRUE(checkdelete(s, "zint", 4));

  // A present file is only read.
  Settings again;
  // The second load may not write. A replacement by rename would change the inode, a rewrite in
  // place the modification time, which is compared to the nanosecond because both loads can fall
  // within one second.
  ASSERT_TRUE(loadsettings(again, error)) << error;
  struct stat st2;
  ASSERT_EQ(lstat(kSettingsFile, &st2), 0);
  EXPECT_EQ(st2.st_ino, st.st_ino);
  EXPECT_EQ(st2.st_mtim.tv_sec, st.st_mtim.tv_sec);
  EXPECT_EQ(st2.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  EXPECT_EQ(readfile(kSettingsFile), text);
  EXPECT_EQ(again.accounts[0].name, "kobu");
  EXPECT_EQ(again.accounts[0].passwordhash, s.accounts[0].passwordhash);
  EXPECT_EQ(again.deletehash, s.deletehash);
}

TEST_F(SettingsFile, WellFormedVariantsAreRead) {
  const std::string a = kHashA, b = kHashB;
  // The variants cover settings in another order, blanks around keys and values, a last line
  // without a newline, CRLF ends, and a UTF-8 byte order mark before a setting or a comment. Each
  // must give the same three values.
  const std::string files[] = {
      "operator name = chief\noperator password = " + a + "\ndelete password = " + b + "\n",
      "# comment\n\n  \t\ndelete password=" + b +
          "\n   # indented comment\noperator password\t=\t" + a + "  \n  operator name   =   chief",
      "operator name = chief\r\noperator password = " + a + "\r\ndelete password = " + b + "\r\n",
      "\xef\xbb\xbfoperator name = chief\r\noperator password = " + a +
          "\r\ndelete password = " + b + "\r\n",
      "\xef\xbb\xbf# comment\noperator name = chief\noperator password = " + a +
          "\ndelete password = " + b + "\n",
  };
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    writefile(kSettingsFile, f, 0644);
    Settings s;
    std::string error;
    ASSERT_TRUE(loadsettings(s, error)) << error;
    EXPECT_EQ(s.accounts[0].name, "chief");
    EXPECT_EQ(s.accounts[0].passwordhash, a);
    EXPECT_EQ(s.deletehash, b);
    EXPECT_EQ(readfile(kSettingsFile), f);
  }
}

struct Broken {
  std::string text;
  // Lines count from 1, comments and blank lines included. A setting that is missing is reported
  // one past the last line: three lines without a delete password give 4, and an empty file gives
  // 1.
  int line;
  const char* says;  // part of the reason
};

TEST_F(SettingsFile, MalformedFileNamesTheLineAndIsLeftAlone) {
  const std::string a = kHashA, b = kHashB;
  const std::string op = "operator password = " + a + "\n";
  const std::string del = "delete password = " + b + "\n";
  const Broken cases[] = {
      {"operator name kobu\n" + op + del, 1, "key = value"},
      {"operator name = kobu\noperator passwort = " + a + "\n" + del, 2, "unknown setting"},
      {"Operator name = kobu\n" + op + del, 1, "unknown setting"},
      {"operator  name = kobu\n" + op + del, 1, "unknown setting"},
      {"operator name = kobu\n" + op + "operator name = kobu\n" + del, 3, "second time"},
      {"operator name = kobu\n" + op + del + op, 4, "second time"},
      {"operator name = kobu\n" + op + "delete password = " + b.substr(0, 50) + "\n", 3,
       "delete password"},
      {"operator name = kobu\noperator password = $argon2i" + a.substr(9) + "\n" + del, 2,
       "operator password"},
      {"operator name = kobu\noperator password = $argon2id$v=19$m=4194304,t=2,p=1$c29tZXNhbHQ$" +
           a.substr(a.rfind('$') + 1) + "\n" + del,
       2, "operator password"},
      {"operator name = kobu\n" + op + "delete password =\n", 3, "delete password"},
      {"operator name = kobu\n" + op + "# no delete password\n", 4, "delete password"},
      {"", 1, "operator name"},
      {"operator name = ko bu\n" + op + del, 1, "operator name"},
      {"operator name = kobukobuko\n" + op + del, 1, "operator name"},
      {"operator name =\n" + op + del, 1, "operator name"},
      {"# settings\n\n   \noperator name kobu\n" + op + del, 4, "key = value"},
      {"operator name = kobu\r\nkobu\r\n" + op + del, 2, "key = value"},
      {std::string("operator name = ko\0bu\n", 22) + op + del, 1, "operator name"},
      {"operator name = kobu\roperator password = " + a + "\rdelete password = " + b + "\r", 1,
       "carriage return alone"},
      {"operator name = kobu\n" + op + "delete password = " + b + "\r# old\r", 3,
       "carriage return alone"},
      {"\xef\xbb\xbf\xef\xbb\xbfoperator name = kobu\n" + op + del, 1, "unknown setting"},
      {"\xef\xbboperator name = kobu\n" + op + del, 1, "unknown setting"},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.text);
    writefile(kSettingsFile, c.text, 0644);
    ASSERT_EQ(chmod(kSettingsFile, 0644), 0);
    struct stat before;
    ASSERT_EQ(stat(kSettingsFile, &before), 0);

    const std::string error = refusal();
    const std::string where = "vardock.conf, line " + std::to_string(c.line) + ": ";
    EXPECT_EQ(error.compare(0, where.size(), where), 0) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // Nothing of a value is shown.
    for (const char* secret : {"kobu", "c29tZXNhbHQ", "CTFh", "nf65", "ko bu"}) {
      // The fragments are the operator's name, the salt and the start of each digest, so a message
      // that quoted a value from these texts would be caught.
      EXPECT_EQ(error.find(secret), std::string::npos) << error;
    }

    struct stat after;
    ASSERT_EQ(stat(kSettingsFile, &after), 0);
    EXPECT_EQ(readfile(kSettingsFile), c.text);
    // Rewriting the same text would pass the content check; the inode and the time of modification
    // give it away.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(listing(), std::vector<std::string>{"vardock.conf"});
  }
}

TEST_F(SettingsFile, UnreadableFileIsReportedAndLeftAlone) {
  // A directory exists under the name but has no text to parse, so the reason starts with the
  // file's name and carries no line number.
  ASSERT_EQ(mkdir(kSettingsFile, 0700), 0);
  const std::string error = refusal();
  EXPECT_EQ(error.rfind("vardock.conf: ", 0), 0u) << error;
  struct stat st;
  ASSERT_EQ(stat(kSettingsFile, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(listing(), std::vector<std::string>{"vardock.conf"});
}

// A FIFO has no writer, so a blocking open would hold the program before the sign-in for ever.
TEST_F(SettingsFile, FifoInTheFilesPlaceIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(kSettingsFile, 0600), 0);
  const std::string error = refusal();
  EXPECT_EQ(error, "vardock.conf: is not a regular file");
  struct stat st;
  ASSERT_EQ(lstat(kSettingsFile, &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(SettingsFile, OversizedFileIsRefusedUnread) {
  // Read in full, this would be one long comment and the refusal would name a line, as for a
  // missing operator name. The prefix "vardock.conf: " without a line shows that the size decided.
  std::string text(70000, '#');
  writefile(kSettingsFile, text, 0644);
  const std::string error = refusal();
  EXPECT_EQ(error.rfind("vardock.conf: ", 0), 0u) << error;
  EXPECT_EQ(readfile(kSettingsFile), text);
}

// Creating must never replace a name that exists, even one whose target is missing.
TEST_F(SettingsFile, DanglingLinkIsNotReplaced) {
  // To a call that follows links the name looks absent, which is the state in which loading
  // creates the file. The listing then shows that the target was not made either.
  ASSERT_EQ(symlink("elsewhere", kSettingsFile), 0);
  const std::string error = refusal();
  EXPECT_EQ(error.rfind("vardock.conf: ", 0), 0u) << error;
  struct stat st;
  ASSERT_EQ(lstat(kSettingsFile, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(listing(), std::vector<std::string>{"vardock.conf"});
}

TEST_F(SettingsFile, SaveReplacesTheFileWithMode0600) {
  const std::string old = "operator name = kobu\noperator password = " + std::string(kHashA) +
                          "\ndelete password = " + kHashB + "\n";
  writefile(kSettingsFile, old, 0644);
  ASSERT_EQ(chmod(kSettingsFile, 0644), 0);
  struct stat before;
  ASSERT_EQ(stat(kSettingsFile, &before), 0);

  Settings s;
  std::string error;
  ASSERT_TRUE(loadsettings(s, error)) << error;
  ASSERT_TRUE(setname(s, "chief", 5));
  ASSERT_TRUE(savesettings(s, error)) << error;

  struct stat after;
  ASSERT_EQ(stat(kSettingsFile, &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place, not rewritten
  EXPECT_EQ(listing(), std::vector<std::string>{"vardock.conf"});
  Settings back;
  ASSERT_TRUE(loadsettings(back, error)) << error;
  EXPECT_EQ(back.accounts[0].name, "chief");
  EXPECT_EQ(back.accounts[0].passwordhash, kHashA);
  EXPECT_EQ(back.deletehash, kHashB);
}

// Valid text, so that a refusal in the file tests that use it can come only from the file's mode,
// owner or type.
const std::string kWellFormed = "operator name = kobu\noperator password = " + std::string(kHashA) +
                                "\ndelete password = " + kHashB + "\n";

// Whoever can write the settings can set the passwords: a file that the group or every account can
// write is refused with one line naming the file, its mode and what is wrong, and left as it is. A
// file others can only read is allowed.
TEST_F(SettingsFile, FileOthersCanWriteIsRefusedAsUnsafe) {
  // 0666 and 0602 are put down to every account, 0660 and 0620 to the group: the wider right is
  // the one reported when both bits are set.
  struct Case {
    int mode;
    const char* says;  // empty: read
  };
  const Case cases[] = {
      {0600, ""},
      {0644, ""},
      {0640, ""},
      {0660, "its group can write to it (mode 0660)"},
      {0620, "its group can write to it (mode 0620)"},
      {0666, "every account can write to it (mode 0666)"},
      {0602, "every account can write to it (mode 0602)"},
      {0400, ""},  // last: a file nobody may write cannot be written again by a test either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    writefile(kSettingsFile, kWellFormed, c.mode);
    // chmod is not subject to the umask. Creation under 022 would turn 0666 into 0644 and 0660
    // into 0640, and the refusals would not be tested.
    ASSERT_EQ(chmod(kSettingsFile, static_cast<mode_t>(c.mode)), 0);
    Settings s;
    std::string error;
    const bool read = loadsettings(s, error);
    if (*c.says == '\0') {
      EXPECT_TRUE(read) << error;
      EXPECT_EQ(s.accounts[0].passwordhash, kHashA);
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(error, std::string("vardock.conf: unsafe settings file: ") + c.says +
                           ", and whoever can write it can set the passwords; keep it mode 0600 "
                           "and owned by the account that runs vardock");
      Settings checked;
      EXPECT_TRUE(readsettings(checked, error, nullptr, kSettingsFile, Unsafe::read))
          << "a check reads it all the same: " << error;
    }
    EXPECT_EQ(readfile(kSettingsFile), kWellFormed);
    EXPECT_EQ(testsupport::filemode(kSettingsFile), c.mode);
  }
}

// The owner, through the system-call table: this account and root may own the file, no other.
TEST_F(SettingsFile, FileOwnedByAnotherAccountIsRefusedAsUnsafe) {
  writefile(kSettingsFile, kWellFormed, 0600);
  struct Case {
    // owner is the uid that fstat will report, self the effective uid of the program. The rule is
    // owner == self or owner == 0, so 1000 may read root's file while root refuses one owned by
    // 1000.
    unsigned long owner, self;
    bool read;
  };
  // Static, because the lambdas below capture nothing and a local with static storage can be named
  // without a capture.
  static Case now;
  for (const Case& c : {Case{1000, 1000, true}, Case{0, 1000, true}, Case{0, 0, true},
                        Case{65534, 1000, false}, Case{1000, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.owner) + " " + std::to_string(c.self));
    now = c;
    sys::Table table = sys::real();
    // The real fstat runs first and just the uid is changed, so type, size and mode stay those of
    // the file and cannot cause the refusal.
    table.fstat = [](int fd, sys::FileStat* st) {
      const int r = sys::real().fstat(fd, st);
      st->uid = static_cast<unsigned>(now.owner);
      return r;
    };
    table.geteuid = [] { return static_cast<unsigned>(now.self); };
    sys::Scope scope(table);
    Settings s;
    std::string error;
    EXPECT_EQ(loadsettings(s, error), c.read) << error;
    if (!c.read) {
      EXPECT_EQ(error, "vardock.conf: unsafe settings file: it belongs to another account (uid " +
                           std::to_string(c.owner) + ") than this one (uid " +
                           std::to_string(c.self) +
                           ") or root, and whoever can write it can set the passwords; keep it "
                           "mode 0600 and owned by the account that runs vardock");
    }
  }
  EXPECT_EQ(readfile(kSettingsFile), kWellFormed);
}

// For real, where the test may give the file away: root chowns it to nobody.
TEST_F(SettingsFile, FileGivenToNobodyIsRefusedWhenRootRunsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  writefile(kSettingsFile, kWellFormed, 0600);
  ASSERT_EQ(chown(kSettingsFile, 65534, 65534), 0);
  const std::string error = refusal();
  EXPECT_NE(error.find("it belongs to another account (uid 65534) than this one (uid 0)"),
            std::string::npos)
      << error;
  struct stat st;
  ASSERT_EQ(stat(kSettingsFile, &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(readfile(kSettingsFile), kWellFormed);
}

// A vardock.conf that is a symbolic link (to a file several stations share, say, or to nothing) is
// refused by every read and every change, as a link in the register's place is: the link stays,
// the file it names is neither read nor written, and no temporary file is left on either side.
TEST_F(SettingsFile, ASymbolicLinkIsRefusedByEveryReadAndChange) {
  // The name differs from the one in kWellFormed, so a save that went through a link would show in
  // the target's text. The second argument of parsesettings is the label used in its messages.
  Settings changed;
  {
    std::string error;
    ASSERT_TRUE(parsesettings(kWellFormed, "x", changed, error)) << error;
    ASSERT_TRUE(setname(changed, "chief", 5));
  }
  struct Step {
    const char* what;
    bool (*run)(const Settings& s, std::string& error);
  };
  const Step steps[] = {
      {"load",
       [](const Settings&, std::string& e) {
         Settings s;
         return loadsettings(s, e);
       }},
      {"read",
       [](const Settings&, std::string& e) {
         Settings s;
         // absent starts out true, so readsettings has to clear it. A link to a missing target
         // must not pass for an absent file, because an absent file is one that may be created;
         // either result counts as getting through.
         bool absent = true;
         const bool read = readsettings(s, e, &absent);
         return read || absent;
       }},
      {"read an unsafe one too",
       [](const Settings&, std::string& e) {
         Settings s;
         return readsettings(s, e, nullptr, kSettingsFile, Unsafe::read);
       }},
      {"save", [](const Settings& s, std::string& e) { return savesettings(s, e); }},
      {"locked change",
       [](const Settings& s, std::string& e) { return savesetting(Setting::name, s, e); }},
  };
  ASSERT_EQ(mkdir("shared", 0700), 0);
  // One target exists and the other does not: following the first would read or overwrite a shared
  // file, following the second would create one.
  for (const char* target : {"shared/stations.conf", "shared/nothing"}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.what) + " through a link to " + target);
      // unlink removes the link and not what it points to, so the target is removed and written
      // separately. Each step then starts from the same state whatever the one before did.
      unlink(kSettingsFile);
      unlink("shared/stations.conf");
      writefile("shared/stations.conf", kWellFormed, 0600);
      ASSERT_EQ(symlink(target, kSettingsFile), 0);
      std::string error;
      EXPECT_FALSE(step.run(changed, error));
      EXPECT_EQ(error, screens::kSettingsLink);
      // readlink adds no terminating NUL. The zeroed buffer with one byte held back supplies it.
      char link[64] = {};
      ASSERT_GT(readlink(kSettingsFile, link, sizeof link - 1), 0) << "the link is left a link";
      EXPECT_STREQ(link, target);
      EXPECT_EQ(readfile("shared/stations.conf"), kWellFormed);
      EXPECT_EQ(listing(), (std::vector<std::string>{"shared", "vardock.conf"}));
      EXPECT_EQ(listing("shared"), std::vector<std::string>{"stations.conf"})
          << "nothing made through the link, no temporary file left";
    }
  }
  // Made absent, where only a file may be made, never through a link that appears meanwhile.
  unlink(kSettingsFile);
  ASSERT_EQ(symlink("shared/nothing", kSettingsFile), 0);
  std::string error;
  bool appeared = false;
  EXPECT_FALSE(createsettings(changed, error, kSettingsFile, &appeared));
  EXPECT_TRUE(appeared);
  EXPECT_EQ(listing("shared"), std::vector<std::string>{"stations.conf"});
}

TEST(SettingForms, SettersKeepTheForms) {
  Settings s;
  s.accounts.emplace_back();
  s.accounts[0].name = "kobu";
  s.accounts[0].passwordhash = kHashA;
  s.deletehash = kHashB;
  const struct {
    // Lengths are passed apart from the text, so "a\0b" with 3 really tests a NUL inside the name.
    // Ten characters are one too many, since nine are accepted below.
    const char* text;
    std::size_t n;
  } names[] = {{"", 0}, {"a b", 3}, {"ab\t", 3}, {"abcdefghij", 10}, {"a\0b", 3}, {"ab\r", 3}};
  for (const auto& c : names) EXPECT_FALSE(setname(s, c.text, c.n)) << c.text;
  // An empty operator password is refused and so is one of 11 characters, while 10 pass below; a
  // delete password has exactly 4. A refused setter leaves the old value, which the comparisons
  // after these calls check.
  EXPECT_FALSE(setpassword(s, "", 0));
  EXPECT_FALSE(setpassword(s, "abcdefghijk", 11));
  EXPECT_FALSE(setdeletepassword(s, "abc", 3));
  EXPECT_FALSE(setdeletepassword(s, "abcde", 5));
  EXPECT_EQ(s.accounts[0].name, "kobu");
  EXPECT_EQ(s.accounts[0].passwordhash, kHashA);
  EXPECT_EQ(s.deletehash, kHashB);

  ASSERT_TRUE(setname(s, "abcdefghi", 9));
  ASSERT_TRUE(setpassword(s, "abcdefghij", 10));
  // Enter counts as a key, so \r may be the fourth. The password is folded before hashing, and
  // checkdelete folds what is typed, which is how the two meet.
  ASSERT_TRUE(setdeletepassword(s, "ZiN\r", 4));
  EXPECT_TRUE(checkoperator(s, "abcdefghi", 9, "abcdefghij", 10));
  EXPECT_TRUE(checkdelete(s, "zin\r", 4));
  EXPECT_EQ(verifypassword(s.deletehash, "zin\r", 4), Verdict::match);  // stored lower-cased
}

struct Attempt {
  const char* name;
  std::size_t namelen;
  const char* pw;
  std::size_t pwlen;
  bool signsin;
};

TEST(CheckOperator, ComparesNameAndPasswordExactly) {
  Settings s;
  s.accounts.emplace_back();
  s.accounts[0].name = "kobu";
  ASSERT_TRUE(hashpassword("zint", 4, kCheap, s.accounts[0].passwordhash));
  // Refused rows try a changed letter, another case, a character less or more, a NUL at the end,
  // nothing typed, or name and password swapped. The name given with length 5 must not be cut at
  // its NUL and taken for the operator.
  const Attempt cases[] = {
      {"kobu", 4, "zint", 4, true},
      {"kobx", 4, "zint", 4, false},
      {"Kobu", 4, "zint", 4, false},
      {"KOBU", 4, "zint", 4, false},
      {"kob", 3, "zint", 4, false},
      {"kobuk", 5, "zint", 4, false},
      {"kobukobuko", 10, "zint", 4, false},
      {"kobu\0", 5, "zint", 4, false},
      {"", 0, "zint", 4, false},
      {nullptr, 0, "zint", 4, false},
      {"kobu", 4, "zinT", 4, false},
      {"kobu", 4, "zin", 3, false},
      {"kobu", 4, "zint\b", 5, false},
      {"kobu", 4, "", 0, false},
      {"kobu", 4, nullptr, 0, false},
      {"zint", 4, "kobu", 4, false},
  };
  for (const Attempt& c : cases) {
    EXPECT_EQ(checkoperator(s, c.name, c.namelen, c.pw, c.pwlen), c.signsin)
        << (c.name ? std::string(c.name, c.namelen) : "(null)") << " / "
        << (c.pw ? std::string(c.pw, c.pwlen) : "(null)");
  }
}

TEST(CheckOperator, SettingsOutsideTheirFormNeverMatch) {
  Settings s;
  s.accounts.emplace_back();
  // Assigned directly, past setname, which refuses such a name. The typed name and password are
  // the right ones, so it is the form that makes checkoperator refuse.
  s.accounts[0].name = "ko bu";
  ASSERT_TRUE(hashpassword("zint", 4, kCheap, s.accounts[0].passwordhash));
  EXPECT_FALSE(checkoperator(s, "ko bu", 5, "zint", 4));
  s.accounts[0].name = "kobukobuko";
  EXPECT_FALSE(checkoperator(s, "kobukobuko", 10, "zint", 4));
  EXPECT_FALSE(checkoperator(s, "kobukobuk", 9, "zint", 4));  // its first nine characters
  s.accounts[0].name = "kobu";
  // hashpassword takes 11 characters, so the hash does match what is typed; the limit of 10 for an
  // operator password has to be applied by the check.
  ASSERT_TRUE(hashpassword("abcdefghijk", 11, kCheap, s.accounts[0].passwordhash));
  EXPECT_FALSE(checkoperator(s, "kobu", 4, "abcdefghijk", 11));
  s.accounts[0].passwordhash = "not a hash";
  EXPECT_FALSE(checkoperator(s, "kobu", 4, "zint", 4));
}

TEST(CheckDelete, FourKeysIgnoringAsciiCase) {
  Settings s;
  ASSERT_TRUE(hashpassword("zint", 4, kCheap, s.deletehash));
  const struct {
    const char* keys;
    std::size_t n;
    bool granted;
  } cases[] = {
      {"zint", 4, true},   {"ZINT", 4, true},   {"ZiNt", 4, true},   {"zinx", 4, false},
      {"zin\r", 4, false}, {"zin", 3, false},   {"zintz", 5, false}, {"", 0, false},
      {nullptr, 0, false}, {"zin\b", 4, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkdelete(s, c.keys, c.n), c.granted) << (c.keys ? c.keys : "(null)") << " " << c.n;
  }

  // Only ASCII letters are folded; Enter is a key like any other.
  ASSERT_TRUE(hashpassword("\xe9t\xe9\r", 4, kCheap, s.deletehash));
  EXPECT_TRUE(checkdelete(s, "\xe9T\xe9\r", 4));
  EXPECT_FALSE(checkdelete(s, "\xc9t\xc9\r", 4));
  // A stored delete password of another length never matches.
  ASSERT_TRUE(hashpassword("zin", 3, kCheap, s.deletehash));
  // The right keys, three of them: the length is checked apart from the hash.
  EXPECT_FALSE(checkdelete(s, "zin", 3));
}

}  // namespace
}  // namespace settings

namespace settings {
namespace {

const std::string kOp = std::string("operator password = ") + kHashA + "\n";
const std::string kDel = std::string("delete password = ") + kHashB + "\n";

// A file of the single-operator form, as every earlier build wrote it, is one unlocked supervisor,
// and nothing the program does on it short of a change rewrites it.
TEST_F(SettingsFile, OneOperatorFileIsOneSupervisorLeftByteForByte) {
  const std::string today =
      "# vardock settings: change them with vardock-passwd. The passwords are Argon2id hashes.\n"
      "operator name = kobu\n" +
      kOp + kDel;
  // Settings out of order, CRLF ends and extra blanks: formatsettings would not write a file this
  // way, so any rewriting would show in its bytes.
  const std::string edited = "# edited by hand\r\n  operator name =  chief \r\n" + kDel + kOp;
  for (const std::string& text : {today, edited}) {
    writefile(kSettingsFile, text);
    Settings s;
    std::string error;
    ASSERT_TRUE(loadsettings(s, error)) << error;
    ASSERT_EQ(s.accounts.size(), 1u);
    EXPECT_EQ(s.accounts[0].role, "supervisor");
    EXPECT_FALSE(s.accounts[0].locked);
    EXPECT_EQ(readfile(kSettingsFile), text) << "read, never rewritten";
  }
  // Written again unchanged, the program's own form gives the same bytes: an older build reads it.
  Settings s;
  std::string error;
  ASSERT_TRUE(parsesettings(today, "t", s, error)) << error;
  // today is exactly what formatsettings gives for one unlocked supervisor, its heading comment
  // included; role and lock are left out because they have their default values.
  EXPECT_EQ(formatsettings(s), today);
}

TEST_F(SettingsFile, AccountsRoundTripAndOnlyThenTakeTheNewForm) {
  Settings s;
  std::string error;
  ASSERT_TRUE(parsesettings("operator name = kobu\n" + kOp + kDel, "t", s, error)) << error;
  Account clerk;
  clerk.name = "rita";
  clerk.role = "clerk";
  clerk.passwordhash = kHashB;
  // A copy of the clerk, so it has the same hash; name, role and lock are what tell the two apart.
  // The name has nine characters, the longest allowed.
  Account locked = clerk;
  locked.name = "olaf9abcd";
  locked.role = "reader";
  locked.locked = true;
  s.accounts.push_back(clerk);
  s.accounts.push_back(locked);
  // The first account is written with the operator lines and not as an account line, so a role
  // other than supervisor brings in an "operator role" line.
  s.accounts[0].role = "reader";
  const std::string text = formatsettings(s);
  EXPECT_NE(text.find("\noperator role = reader\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("\naccount = rita clerk unlocked ") + kHashB + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(std::string("\naccount = olaf9abcd reader locked ") + kHashB + "\n"),
            std::string::npos)
      << text;
  Settings back;
  ASSERT_TRUE(parsesettings(text, "t", back, error)) << error;
  ASSERT_EQ(back.accounts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.accounts[i].name, s.accounts[i].name);
    EXPECT_EQ(back.accounts[i].role, s.accounts[i].role);
    EXPECT_EQ(back.accounts[i].locked, s.accounts[i].locked);
    EXPECT_EQ(back.accounts[i].passwordhash, s.accounts[i].passwordhash);
  }
  EXPECT_EQ(formatsettings(back), text);
}

TEST_F(SettingsFile, MalformedAccountLinesNameTheLine) {
  const std::string head = "operator name = kobu\n" + kOp + kDel;
  const std::string b = kHashB;
  const struct {
    std::string text;
    std::size_t line;
    const char* why;
  } cases[] = {
      {head + "account = rita clerk " + b + "\n", 4, "NAME ROLE unlocked|locked"},
      {head + "account = ritaritari clerk unlocked " + b + "\n", 4, "1 to 9 characters"},
      {head + "account = rita clerk frozen " + b + "\n", 4, "\"unlocked\" or \"locked\""},
      {head + "account = rita clerk locked $argon2i" + b.substr(9) + "\n", 4, "valid $argon2id"},
      {head + "operator locked = maybe\n", 4, "\"yes\" or \"no\""},
      {head + "operator role = chief clerk\n", 4, "one word"},
      {head + "operator role = clerk\noperator role = clerk\n", 5, "second time"},
  };
  for (const auto& c : cases) {
    Settings s;
    std::string error;
    EXPECT_FALSE(parsesettings(c.text, "vardock.conf", s, error)) << c.text;
    EXPECT_NE(error.find("vardock.conf, line " + std::to_string(c.line) + ": "), std::string::npos)
        << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

// The name typed picks the account; a name that is no account, one given twice, a locked account
// and an unknown role are refused like a wrong password.
TEST(CheckOperator, NamePicksTheAccountAndItsRole) {
  Settings s;
  // Passwords differ between accounts so that a row can try one account's password on another. One
  // name is held by two accounts with different passwords, and neither may sign in with it.
  const struct {
    const char* name;
    const char* pw;
    const char* role;
    bool locked;
  } accounts[] = {{"kobu", "zint", "supervisor", false}, {"rita", "rose", "reader", false},
                  {"carl", "coal", "clerk", false},      {"olaf", "oak", "clerk", true},
                  {"gina", "gold", "chief", false},      {"twin", "one", "clerk", false},
                  {"twin", "two", "reader", false}};
  for (const auto& a : accounts) {
    Account account;
    account.name = a.name;
    account.role = a.role;
    account.locked = a.locked;
    ASSERT_TRUE(hashpassword(a.pw, std::strlen(a.pw), kCheap, account.passwordhash));
    s.accounts.push_back(account);
  }
  const struct {
    const char* name;
    const char* pw;
    bool signsin;
    Role role;
  } cases[] = {
      {"kobu", "zint", true, Role::supervisor}, {"rita", "rose", true, Role::reader},
      {"carl", "coal", true, Role::clerk},      {"rita", "zint", false, Role::reader},
      {"carl", "rose", false, Role::reader},    {"olaf", "oak", false, Role::reader},
      {"gina", "gold", false, Role::reader},    {"twin", "one", false, Role::reader},
      {"twin", "two", false, Role::reader},     {"nobody", "zint", false, Role::reader},
      {"Rita", "rose", false, Role::reader},
  };
  for (const auto& c : cases) {
    // The starting name "unset" shows that a refused sign-in leaves who as it was.
    Operator who{"unset", Role::reader};
    EXPECT_EQ(checkoperator(s, c.name, std::strlen(c.name), c.pw, std::strlen(c.pw), nullptr, &who),
              c.signsin)
        << c.name << " / " << c.pw;
    EXPECT_EQ(who.name, c.signsin ? c.name : "unset") << c.name;
    if (c.signsin) {
      EXPECT_EQ(who.role, c.role) << c.name;
    }
  }
}

TEST(RoleRights, EachAllowsWhatTheOneBeforeAllowsAndMore) {
  const struct {
    Role role;
    // allowed[choice - 1] belongs to the choice, as choices count from 1. A reader has 2, 4 and 6,
    // a clerk adds 1 and 3, and 5 is left to the supervisor.
    bool allowed[6];  // choices 1 to 6
  } cases[] = {{Role::reader, {false, true, false, true, false, true}},
               {Role::clerk, {true, true, true, true, false, true}},
               {Role::supervisor, {true, true, true, true, true, true}}};
  for (const auto& c : cases)
    for (int choice = 1; choice <= 6; ++choice)
      EXPECT_EQ(allows(c.role, choice), c.allowed[choice - 1]) << rolename(c.role) << " " << choice;
}

// The journal's line: read in each of its forms, written back only when on, refused otherwise.
TEST(JournalSetting, FormsAreReadAndOffLeavesNoLine) {
  const std::string base =
      "# vardock settings: change them with vardock-passwd. The passwords are Argon2id hashes.\n"
      "operator name = kobu\n" +
      kOp + kDel;
  struct Case {
    const char* line;
    bool parses;
    store::JournalMode mode;
    const char* written;  // what formatsettings writes for it
  };
  const Case cases[] = {
      {"journal = on\n", true, store::JournalMode::changes, "journal = on\n"},
      {"journal = on reads\n", true, store::JournalMode::reads, "journal = on reads\n"},
      {"  journal =   on \t reads \r\n", true, store::JournalMode::reads, "journal = on reads\n"},
      {"journal = off\n", true, store::JournalMode::off, ""},
      {"", true, store::JournalMode::off, ""},
      {"journal = yes\n", false, store::JournalMode::off, ""},
      {"journal = on writes\n", false, store::JournalMode::off, ""},
      {"journal = reads\n", false, store::JournalMode::off, ""},
      {"journal =\n", false, store::JournalMode::off, ""},
      {"journal = on\njournal = on\n", false, store::JournalMode::off, ""},
      {"Journal = on\n", false, store::JournalMode::off, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Settings s;
    std::string error;
    ASSERT_EQ(parsesettings(base + c.line, "vardock.conf", s, error), c.parses) << error;
    if (!c.parses) {
      EXPECT_NE(error.find("journal"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(s.journal, c.mode);
    // The whole text is compared, so the line has to come last, in one spelling: "on \t reads "
    // with its CRLF comes back as "journal = on reads".
    EXPECT_EQ(formatsettings(s), base + c.written);
  }
}

TEST_F(SettingsFile, AChangeOfAnotherSettingKeepsTheJournalLine) {
  const std::string text = "operator name = kobu\n" + kOp + kDel + "journal = on reads\n";
  writefile(kSettingsFile, text);
  Settings given;
  std::string error;
  ASSERT_TRUE(readsettings(given, error)) << error;
  ASSERT_TRUE(setname(given, "chief", 5));
  ASSERT_TRUE(savesetting(Setting::name, given, error)) << error;
  Settings after;
  ASSERT_TRUE(readsettings(after, error)) << error;
  EXPECT_EQ(after.accounts[0].name, "chief");
  EXPECT_EQ(after.journal, store::JournalMode::reads);
}

}  // namespace
}  // namespace settings

namespace settings {
namespace {

// The declared encoding is one line of its own, read in any case and written only when set: a file
// without it keeps its bytes, and a change of another setting keeps the line.
TEST_F(SettingsFile, EncodingLineRoundTripsAndIsWrittenOnlyWhenSet) {
  const std::string head = "operator name = kobu\n" + kOp + kDel;
  const struct {
    const char* line;
    // This is what the line must be read as, and written is the form it is saved in: utf-8 and
    // UTF8 both come back as "encoding = utf-8", and none as no line, like a file without one.
    store::Encoding is;
    const char* written;
  } cases[] = {
      {"encoding = utf-8\n", store::Encoding::utf8, "encoding = utf-8\n"},
      {"encoding=UTF8\n", store::Encoding::utf8, "encoding = utf-8\n"},
      {"  encoding =\tCP850 \r\n", store::Encoding::cp850, "encoding = cp850\n"},
      {"encoding = cp437\n", store::Encoding::cp437, "encoding = cp437\n"},
      {"encoding = cp1252\n", store::Encoding::cp1252, "encoding = cp1252\n"},
      {"encoding = none\n", store::Encoding::none, ""},
      {"", store::Encoding::none, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Settings s;
    std::string error;
    ASSERT_TRUE(parsesettings(head + c.line, "t", s, error)) << error;
    EXPECT_EQ(s.encoding, c.is);
    const std::string text = formatsettings(s);
    const std::size_t at = text.find("encoding");
    // substr throws when given npos, so a text without the word is turned into an empty string
    // first. Otherwise the rest of the text from there is compared, which also requires the line
    // to be the last.
    EXPECT_EQ(at == std::string::npos ? std::string() : text.substr(at), c.written) << text;
    Settings back;
    ASSERT_TRUE(parsesettings(text, "t", back, error)) << error;
    EXPECT_EQ(back.encoding, c.is);
  }

  writefile(kSettingsFile, head + "encoding = cp850\n");
  // from is given nothing but the new password. A file without a name or a delete password would
  // not load, so the load below shows that savesetting kept these from the file, as it did the
  // encoding.
  Settings from;
  ASSERT_TRUE(setpassword(from, "secret", 6));
  std::string error;
  ASSERT_TRUE(savesetting(Setting::password, from, error)) << error;
  Settings s;
  ASSERT_TRUE(loadsettings(s, error)) << error;
  EXPECT_EQ(s.encoding, store::Encoding::cp850);
  EXPECT_EQ(s.accounts[0].passwordhash, from.accounts[0].passwordhash);
}

TEST_F(SettingsFile, MalformedEncodingLinesNameTheLine) {
  const std::string head = "operator name = kobu\n" + kOp + kDel;
  const struct {
    std::string text;
    // A repeat is reported where it occurs: with the first encoding line on 1 and a comment on 2,
    // the second is at 3, before the required settings are even reached. The value "none" counts
    // as the setting being given.
    std::size_t line;
    const char* why;
  } cases[] = {
      {head + "encoding = latin1\n", 4, "\"utf-8\", \"cp437\", \"cp850\", \"cp1252\" or \"none\""},
      {head + "encoding =\n", 4, "\"utf-8\""},
      {head + "encoding = utf-8 cp850\n", 4, "\"utf-8\""},
      {head + "encoding = utf-8\nencoding = utf-8\n", 5, "second time"},
      {"encoding = utf-8\n# a comment\nencoding = none\n" + head, 3, "second time"},
      {head + "Encoding = utf-8\n", 4, "unknown setting"},
  };
  for (const auto& c : cases) {
    Settings s;
    std::string error;
    EXPECT_FALSE(parsesettings(c.text, "vardock.conf", s, error)) << c.text;
    EXPECT_NE(error.find("vardock.conf, line " + std::to_string(c.line) + ": "), std::string::npos)
        << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace settings
