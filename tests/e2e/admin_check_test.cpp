// vardock-admin check: each finding alone on a fixture, a clean station, the settings' defaults,
// and --repair, which only ever saves and cuts a trailing piece.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "adminrun.h"
#include "store/fields.h"

namespace {

using e2e::admin;
using e2e::Ran;
using e2e::TempDir;

// One settings file with every credential changed, made once and copied into each station.
const std::string& changedconf() {
  // The lambda runs once, on the first call, and the static string keeps the text after the
  // lambda's own directory has gone out of scope. It uses EXPECT_TRUE because a gtest ASSERT
  // returns without a value and so cannot stand in a lambda that returns one. A failure here is
  // therefore counted against whichever test calls first, and the later callers get the same text
  // without another run.
  static const std::string conf = [] {
    TempDir dir("vardock-admin-check");
    EXPECT_TRUE(e2e::changedsettings(dir.path()));
    return e2e::readfile(dir.file("vardock.conf"));
  }();
  return conf;
}

// Lays out a station in which only the register's bytes can give rise to findings. The settings
// hold no default credentials, and both files are set to 0600 explicitly because check reports a
// file that others can read or change. Without the chmod calls the result would hang on the umask
// of whoever runs the tests. Tests that need another mode or other settings change them after this
// call.
void station(const TempDir& dir, const std::string& data) {
  e2e::writefile(dir.file("filename"), data);
  chmod(dir.file("filename").c_str(), 0600);
  e2e::writefile(dir.file("vardock.conf"), changedconf());
  chmod(dir.file("vardock.conf").c_str(), 0600);
}

// One register and what check must say of it. The count line is left out of findings because the
// loop derives it from their number, so a new case cannot carry a count that disagrees with its
// list.
struct FindingCase {
  const char* what;
  std::string data;
  std::vector<std::string> findings;  // the lines before the count
};

// Each case is a whole register written to a fresh station, and the complete output is compared in
// order, so an extra, missing or misplaced line fails as surely as a wrong one. A record is 386
// bytes, its code in the first 10 and the name in the 30 after them, which is where offset 772
// after two records comes from.
TEST(AdminCheck, EachFindingAloneOnAFixture) {
  const std::string a = e2e::record("A12", {"RAVI"});
  const std::string b = e2e::record("B7", {"MEENA"});
  std::string nonul = e2e::record("C3", {"X"});
  // Fills bytes 10 to 39, the name from end to end, so that no NUL is left to close it. The
  // replacement is as long as what it replaces, which keeps the record at its size and the records
  // after it in step.
  nonul.replace(10, 30, std::string(30, 'N'));  // name: 30 bytes, no NUL
  std::string idnonul = e2e::record("", {"X"});
  // Ten digits fill the code's ten bytes exactly. The finding must then quote all ten and stop
  // there, without running on into the name that follows.
  idnonul.replace(0, 10, "0123456789");
  // Codes in several cases, findings of other kinds between them, and records enough that the
  // findings of one record are told after those of many others were looked at.
  std::string cases4 = e2e::record("ab", {}) + e2e::record("AB", {}) + e2e::record("AB", {}) +
                       e2e::record("Ab", {"", "", "", "", "", "", "", "BELL\x07"}) +
                       e2e::record("ab", {});
  // FINE takes bytes 10 to 13 and its NUL byte 14, so the escape put at byte 30 lies inside the
  // name's 30 bytes but behind the end of its text. This is record 6, and the expected list has no
  // line for it.
  std::string afternul = e2e::record("F1", {"FINE"});
  afternul[10 + 20] = '\x1b';  // after the name's NUL: no part of its text
  cases4 += afternul;
  // These are records 7 to 46, N0 being record 7, so N7 is record 14. The aB after them becomes
  // record 47 and the second N7 record 48, the numbers the expected lines name.
  for (int i = 0; i < 40; ++i) cases4 += e2e::record("N" + std::to_string(i), {});
  cases4 += e2e::record("aB", {}) + e2e::record("N7", {});
  // Repeats more than a megabyte apart, whose codes are read again in reads of their own.
  std::string far;
  // R0 to R5999 become records 1 to 6000, except that i = 2999 stores R1 again as record 3000. The
  // first R1 is record 2, and 2998 records of 386 bytes, some 1.16 million bytes, lie between
  // their starts. R4000 is record 4001, the one that r4000 in record 6001 must be matched with.
  for (int i = 0; i < 6000; ++i) far += e2e::record(i == 2999 ? "R1" : "R" + std::to_string(i), {});
  far += e2e::record("r4000", {}) + e2e::record("R1", {"", "", "", "", "", "", "", "TAB\x01"});
  // The expected lines fix which earlier record is named. An exact repeat wins over one that
  // differs in case: record 3 (AB) points to record 2 and not to record 1 (ab). Where only the
  // case differs the first such record is named, as record 1 is for record 47. Within one record a
  // finding on a field's bytes comes before the one on its code being repeated, as in record 4.
  const std::vector<FindingCase> cases = {
      {"a clean register", a + b, {}},
      {"codes in several cases, in record order",
       cases4,
       {"filename: record 2, code \"AB\": the code differs only in case from record 1 (\"ab\")",
        "filename: record 3, code \"AB\": the same code as record 2",
        "filename: record 4, code \"Ab\": field crime holds a control byte",
        "filename: record 4, code \"Ab\": the code differs only in case from record 1 (\"ab\")",
        "filename: record 5, code \"ab\": the same code as record 1",
        "filename: record 47, code \"aB\": the code differs only in case from record 1 (\"ab\")",
        "filename: record 48, code \"N7\": the same code as record 14"}},
      {"codes stored again far from their first",
       far,
       {"filename: record 3000, code \"R1\": the same code as record 2",
        "filename: record 6001, code \"r4000\": the code differs only in case from record 4001 "
        "(\"R4000\")",
        "filename: record 6002, code \"R1\": field crime holds a control byte",
        "filename: record 6002, code \"R1\": the same code as record 2"}},
      {"an empty register", "", {}},
      {"a trailing piece",
       a + b + std::string(100, 'x'),
       {"filename: a trailing piece of 100 bytes after record 2 (offset 772)"}},
      {"a code stored twice",
       a + b + a,
       {"filename: record 3, code \"A12\": the same code as record 1"}},
      {"codes differing only in case",
       a + b + e2e::record("a12", {"ANIL"}),
       {"filename: record 3, code \"a12\": the code differs only in case from record 1 "
        "(\"A12\")"}},
      {"an empty code",
       a + e2e::record("", {"NOBODY"}),
       {"filename: record 2, code \"\": the code is empty"}},
      {"a field without its NUL",
       a + nonul,
       {"filename: record 2, code \"C3\": field name has no NUL within its 30 bytes"}},
      {"a code without its NUL",
       idnonul,
       {"filename: record 1, code \"0123456789\": field id has no NUL within its 10 bytes"}},
      {"a control byte",
       a + e2e::record("E5", {"EVE", "", "", "", "", "", "", "ROB\x1b[2JBERY"}),
       {"filename: record 2, code \"E5\": field crime holds a control byte"}},
      {"a control byte in the code",
       e2e::record("X\x07", {"BELL"}),
       {"filename: record 1, code \"X?\": field id holds a control byte"}},
  };
  for (const FindingCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("vardock-admin-check");
    station(dir, c.data);
    Ran r = admin(dir.path(), {"check"});
    std::vector<std::string> expected = c.findings;
    expected.push_back(std::to_string(c.findings.size()) +
                       (c.findings.size() == 1 ? " finding" : " findings"));
    // The program's error output is attached to a mismatch, since a check that stopped early would
    // otherwise show only as missing lines.
    EXPECT_EQ(r.lines(), expected) << r.err;
    // Exit status 1 means that there are findings and 0 that there are none; 2 is kept for a file
    // that could not be read or parsed, which a later test covers.
    EXPECT_EQ(r.status, c.findings.empty() ? 0 : 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e::readfile(dir.file("filename")), c.data) << "check alone changes nothing";
  }
}

// One odd byte at each offset past the code, in a field's text or after its NUL: every record
// that holds one is told as one looked at field by field would be, and no other.
TEST(AdminCheck, AnOddByteAtEveryOffsetIsToldAsItsFieldHasIt) {
  // One sort of odd byte and what it must lead to. The sweep below builds a single register per
  // kind, with one record for each offset tried, so each kind costs one run of the program however
  // many offsets there are.
  struct Kind {
    const char* what;
    char byte;
    bool afternul;    // placed after its field's NUL, which ends the text before it
    const char* why;  // the finding of the field, nullptr when there is none
  };
  const std::vector<Kind> kinds = {
      {"a control byte", '\x07', false, "holds a control byte"},
      {"a DEL", '\x7f', false, "holds a control byte"},
      {"a line break", '\n', false, "holds a line break"},
      {"a byte that starts no UTF-8", '\x80', false, "holds bytes that are not UTF-8"},
      {"a byte above it", '\xfe', false, "holds bytes that are not UTF-8"},
      {"a tab", '\t', false, nullptr},
      {"a control byte after the NUL", '\x07', true, nullptr},
      {"a byte above 0x7f after the NUL", '\xc3', true, nullptr},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    std::string data;
    std::vector<std::string> expected;
    long long at = 0;
    for (const store::Field& f : store::kMembers) {
      // The code is skipped because the sweep needs it intact: each record's code is built from
      // its offset, which keeps the codes different and so keeps findings about repeated codes out
      // of the expected list.
      if (f.offset == 0) continue;  // the code: its own cases above
      for (std::size_t o = f.offset; o < f.offset + f.width; ++o) {
        // A byte behind the NUL needs one letter and the NUL before it, so the first usable place
        // is two past the field's start. For the name, at offset 10, that is byte 12: 'a' at 10,
        // the NUL at 11, the odd byte at 12.
        if (k.afternul && o < f.offset + 2) continue;
        const std::string code = "R" + std::to_string(o);
        std::string r = e2e::record(code, {});
        // Letters are written up to here, so that the odd byte is reached as part of the text.
        // Without them the field would begin with a NUL and the byte would lie behind its end. For
        // the kinds placed after the NUL a single letter is enough.
        const std::size_t textend = k.afternul ? f.offset + 1 : o;
        for (std::size_t i = f.offset; i < textend; ++i) r[i] = 'a';
        r[o] = k.byte;
        data += r;
        // Counted before it is used, because check numbers records from 1. After the loops it is
        // also the number of records in this register, which the summary about text that is not
        // UTF-8 quotes.
        ++at;
        const std::string who = "filename: record " + std::to_string(at) + ", code \"" + code +
                                "\": field " + f.name + " ";
        // With the odd byte in the field's last place, letters fill all the bytes before it and no
        // NUL is left. For the name that is byte 39. Such a record gets the line about the missing
        // NUL first and then the one about the byte, if its kind has one; a tab there gives the
        // first line alone.
        const bool full = !k.afternul && o == f.offset + f.width - 1;
        if (full)
          expected.push_back(who + "has no NUL within its " + std::to_string(f.width) + " bytes");
        if (k.why) expected.push_back(who + k.why);
      }
    }
    // Bytes that are not UTF-8 where none is declared: once more for them all, with the command
    // that converts a register kept in a code page.
    if (k.why && std::string(k.why) == "holds bytes that are not UTF-8")
      expected.push_back("filename: text that is not UTF-8 in " + std::to_string(at) +
                         " records (the first: record 1, code \"R10\": field name), and "
                         "vardock.conf declares no encoding: a register kept in a code page is "
                         "converted with vardock-admin recode --from CP --to utf-8 (CP: the one "
                         "of the programs that wrote it, cp437, cp850 or cp1252)");
    // The size is taken before the count line is added, so it counts findings only, the summary
    // about UTF-8 among them.
    expected.push_back(std::to_string(expected.size()) +
                       (expected.size() == 1 ? " finding" : " findings"));
    TempDir dir("vardock-admin-check");
    station(dir, data);
    Ran r = admin(dir.path(), {"check"});
    EXPECT_EQ(r.lines(), expected) << r.err;
    // The count line is now in the list as well, so more than one entry means at least one
    // finding.
    EXPECT_EQ(r.status, expected.size() > 1 ? 1 : 0);
  }
}

// The settings are built by running vardock-passwd and not written by hand, so the stored form
// that check compares with the defaults is the one the real program makes.
struct SettingsCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> passwd;  // vardock-passwd runs: what, input
  std::vector<std::string> findings;
};

// Each credential is judged on its own, and the findings come in the order operator name, operator
// password, delete password, whichever of them were changed.
TEST(AdminCheck, DefaultAndChangedCredentials) {
  const std::string name = "vardock.conf: the operator name is still the installation's default";
  const std::string pw = "vardock.conf: the operator password is still the installation's default";
  const std::string del = "vardock.conf: the delete password is still the installation's default";
  // Even the case as installed runs vardock-passwd once, giving the default name again, because
  // that leaves a settings file behind; with none, check would report it as absent instead. In the
  // last case zint1 shows that a password which merely begins like the default is not taken for
  // it.
  const std::vector<SettingsCase> cases = {
      {"as installed", {{"name", "kobu\n"}}, {name, pw, del}},
      {"name changed", {{"name", "sergei\n"}}, {pw, del}},
      {"passwords changed",
       {{"password", "s3cret\ns3cret\n"}, {"delete", "ZINT\nZINT\n"}},
       {name, del}},  // the delete password is kept in lower case: ZINT is zint
      {"all changed",
       {{"name", "sergei\n"}, {"password", "zint1\nzint1\n"}, {"delete", "abcd\nabcd\n"}},
       {}},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("vardock-admin-check");
    e2e::writefile(dir.file("filename"), e2e::record("A12", {"RAVI"}));
    chmod(dir.file("filename").c_str(), 0600);
    for (const auto& [what, input] : c.passwd)
      ASSERT_EQ(e2e::runprogram(e2e::passwdbin(), {what}, dir.path(), input).status, 0);
    // Read after the vardock-passwd runs and before check, so that the comparison at the end shows
    // whether check itself touched the settings.
    const std::string conf = e2e::readfile(dir.file("vardock.conf"));
    Ran r = admin(dir.path(), {"check"});
    std::vector<std::string> expected = c.findings;
    expected.push_back(std::to_string(c.findings.size()) +
                       (c.findings.size() == 1 ? " finding" : " findings"));
    EXPECT_EQ(r.lines(), expected);
    EXPECT_EQ(r.status, c.findings.empty() ? 0 : 1);
    EXPECT_EQ(r.out.find("zint"), std::string::npos) << "nothing secret is shown";
    EXPECT_EQ(e2e::readfile(dir.file("vardock.conf")), conf);
  }
}

// The accounts: each told by name, never with a secret.
TEST(AdminCheck, AccountsWithDefaultsTwiceUnknownRoleOrNoSupervisor) {
  TempDir dir("vardock-admin-check");
  e2e::writefile(dir.file("filename"), e2e::record("A12", {"RAVI"}));
  chmod(dir.file("filename").c_str(), 0600);
  auto passwd = [&](const std::vector<std::string>& args, const std::string& input) {
    ASSERT_EQ(e2e::runprogram(e2e::passwdbin(), args, dir.path(), input).status, 0) << args[1];
  };
  passwd({"name"}, "sergei\n");
  passwd({"password"}, "s3cret\ns3cret\n");
  passwd({"delete"}, "abcd\nabcd\n");
  // The account is given the installation's default operator password, which makes rita the one
  // finding of the first run. The operator's own three credentials were changed above so that they
  // add no lines.
  passwd({"account", "add", "rita"}, "zint\nzint\n");
  passwd({"account", "add", "olaf", "--role", "reader"}, "oak1\noak1\n");
  const std::string made = e2e::readfile(dir.file("vardock.conf"));
  // Takes everything from olaf's entry to the end of the file, which is that entry alone only
  // because olaf was added last. An account added after him would be copied along with him below.
  const std::string olaf = made.substr(made.find("account = olaf"));
  Ran r = admin(dir.path(), {"check"});
  EXPECT_EQ(r.lines(), (std::vector<std::string>{
                           "vardock.conf: account rita: the password is still the installation's "
                           "default",
                           "1 finding"}));

  // By hand: olaf twice, gina with a role that is none, the only supervisor locked.
  std::string text = made + olaf;
  // Borrows olaf's stored hash, with the line end behind it, so that gina's entry is well formed
  // in everything but the role. The finding is then about the role and not about a line that
  // cannot be parsed.
  text += "account = gina chief unlocked " + olaf.substr(olaf.find("$argon2id"));
  // The lock goes in as a line of its own before the delete password, among the operator's
  // settings. The operator is the station's only supervisor, as neither rita nor olaf is one, so
  // locking that entry leaves nobody who can delete records.
  text.insert(text.find("delete password"), "operator locked = yes\n");
  e2e::writefile(dir.file("vardock.conf"), text);
  chmod(dir.file("vardock.conf").c_str(), 0600);
  r = admin(dir.path(), {"check"});
  // The name olaf stands in the file twice but is told once, so the four findings are rita, olaf,
  // gina and the missing supervisor.
  EXPECT_EQ(r.lines(),
            (std::vector<std::string>{
                "vardock.conf: account rita: the password is still the installation's default",
                std::string("vardock.conf: account olaf: the name is given to another account ") +
                    "too; neither can sign in",
                std::string("vardock.conf: account gina: unknown role chief (reader, clerk or ") +
                    "supervisor); it cannot sign in",
                std::string("vardock.conf: no unlocked supervisor: nobody can delete records ") +
                    "(vardock-passwd account unlock or account role gives the station one)",
                "4 findings"}))
      << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("$argon2"), std::string::npos) << "nothing secret is shown";
  EXPECT_EQ(e2e::readfile(dir.file("vardock.conf")), text) << "check changes nothing";
}

// Four stations, each in a block of its own so that nothing carries over: modes too open, settings
// absent, settings that cannot be parsed, and a register not made yet.
TEST(AdminCheck, ModesOpenToOthersAndMissingOrBrokenSettings) {
  {
    TempDir dir("vardock-admin-check");
    station(dir, e2e::record("A12", {"RAVI"}));
    chmod(dir.file("filename").c_str(), 0644);
    // Mode 0660 opens the file to its group only, while 0644 above opens the register to everyone
    // for reading. Both must be told, so access for the group alone is enough for a finding.
    chmod(dir.file("vardock.conf").c_str(), 0660);
    Ran r = admin(dir.path(), {"check"});
    EXPECT_EQ(r.lines(),
              (std::vector<std::string>{
                  "filename: mode 0644: others than its owner can read or change it (chmod 600 "
                  "filename)",
                  "vardock.conf: mode 0660: others than its owner can read or change it (chmod "
                  "600 vardock.conf)",
                  "2 findings"}));
    EXPECT_EQ(r.status, 1);
  }
  {
    TempDir dir("vardock-admin-check");
    e2e::writefile(dir.file("filename"), e2e::record("A12", {"RAVI"}));
    chmod(dir.file("filename").c_str(), 0600);
    Ran r = admin(dir.path(), {"check"});
    EXPECT_EQ(r.lines(), (std::vector<std::string>{
                             "vardock.conf: absent: vardock creates it with the installation's "
                             "operator name and passwords at its next start",
                             "1 finding"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(e2e::exists(dir.file("vardock.conf"))) << "check never creates the settings";
  }
  {
    TempDir dir("vardock-admin-check");
    station(dir, e2e::record("A12", {"RAVI"}));
    e2e::writefile(dir.file("vardock.conf"), "operator name = two words\n");
    Ran r = admin(dir.path(), {"check"});
    EXPECT_EQ(r.status, 2) << "a file that cannot be read or parsed";
    EXPECT_EQ(r.err,
              "vardock-admin: vardock.conf, line 1: the operator name is not one word of 1 to 9 "
              "characters\n");
    EXPECT_EQ(r.lines(), std::vector<std::string>{"0 findings"});
  }
  {
    TempDir dir("vardock-admin-check");
    e2e::writefile(dir.file("vardock.conf"), changedconf());
    chmod(dir.file("vardock.conf").c_str(), 0600);
    Ran r = admin(dir.path(), {"check"});
    EXPECT_EQ(r.status, 0) << "a station without a register yet is in order";
    EXPECT_EQ(r.err, "");
    // The line about the empty station is a remark and not a finding, which is why the count below
    // it is 0 and the exit status stays 0.
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"filename: the register holds no record yet "
                                                   "(vardock makes it with the first add)",
                                                   "0 findings"}));
  }
}

// For real, where the test may give the files away: root chowns both to nobody. Only the files
// themselves are looked at, never what a link in their place names.
// Run as root (as from cron), check takes the station's account to be the owner of the station
// directory, says so, and tells what that account could not open.
TEST(AdminCheck, FilesTheStationsAccountCannotOpenAreFindings) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  const std::string note =
      "(the station's account is taken to be uid 65534, the owner of the station directory; this "
      "check runs as uid 0)";
  const std::string account =
      "the station's account (uid 65534, the owner of the station directory)";
  // Owners and modes to give the station before check runs. The modes are octal and need their
  // leading 0. The uid serves as the group id too, so a file given to root belongs to root's group
  // as well.
  struct Case {
    const char* what;
    int dirmode;
    unsigned reguid, confuid;
    int regmode, confmode;
    std::vector<std::string> findings;
  };
  // A file root owns with mode 0600 gives two findings, one for the owner and one for the access
  // that the station's account lacks. The register of mode 0400 has the right owner and can be
  // read, so only writing is reported.
  const std::vector<Case> cases = {
      {"all the station's", 0700, 65534, 65534, 0600, 0600, {}},
      {"a register root made",
       0700,
       0,
       65534,
       0600,
       0600,
       {"filename: owned by uid 0, not by " + account,
        "filename: " + account + " cannot read or write it, as vardock must"}},
      {"settings root made",
       0700,
       65534,
       0,
       0600,
       0600,
       {"vardock.conf: owned by uid 0, not by " + account,
        "vardock.conf: " + account + " cannot read or write it, as vardock must"}},
      {"a register of mode 0400",
       0700,
       65534,
       65534,
       0400,
       0600,
       {"filename: " + account + " cannot write it, as vardock must"}},
      {"a station directory open to others",
       0755,
       65534,
       65534,
       0600,
       0600,
       {".: the station directory has mode 0755: others than its owner can reach its files "
        "(chmod 700 ., as advised)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("vardock-admin-check");
    station(dir, e2e::record("A12", {"RAVI"}));
    // The directory is given away first of all because check, run as root, takes the directory's
    // owner for the station's account. If it stayed with root, the files of uid 65534 would be the
    // ones with the wrong owner.
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), static_cast<mode_t>(c.dirmode)), 0);
    ASSERT_EQ(chown(dir.file("filename").c_str(), c.reguid, c.reguid), 0);
    ASSERT_EQ(chmod(dir.file("filename").c_str(), static_cast<mode_t>(c.regmode)), 0);
    ASSERT_EQ(chown(dir.file("vardock.conf").c_str(), c.confuid, c.confuid), 0);
    ASSERT_EQ(chmod(dir.file("vardock.conf").c_str(), static_cast<mode_t>(c.confmode)), 0);
    Ran r = admin(dir.path(), {"check"});
    // The note about whose account is meant comes first in every case, even without findings, and
    // is not counted.
    std::vector<std::string> expected = {note};
    // The directory's finding comes first, before the register's.
    for (const std::string& f : c.findings) expected.push_back(f);
    expected.push_back(c.findings.empty()
                           ? "0 findings"
                           : std::to_string(c.findings.size()) +
                                 (c.findings.size() == 1 ? " finding" : " findings"));
    EXPECT_EQ(r.lines(), expected);
    EXPECT_EQ(r.status, c.findings.empty() ? 0 : 1);
    EXPECT_EQ(r.err, "");
  }
}

// Temporary files that a kill -9 left are told, and removed by --repair (one that a running
// program holds is neither: see admin_signals_test.cpp).
TEST(AdminCheck, TemporaryFilesLeftBehindAreToldAndRepairRemovesThem) {
  TempDir dir("vardock-admin-check");
  station(dir, e2e::record("A12", {"RAVI"}));
  // A leftover is known by its name: the target's name, a dot, twelve hex digits in lower case and
  // .tmp. The last two files miss that form, one having no digits and the other capitals, so they
  // must be neither told nor removed.
  e2e::writefile(dir.file("filename.0a1b2c3d4e5f.tmp"), "half a restore");
  e2e::writefile(dir.file("copy.csv.ffffffffffff.tmp"), "half an export");
  e2e::writefile(dir.file("notes.tmp"), "not one of ours");
  e2e::writefile(dir.file("x.0A1B2C3D4E5F.tmp"), "not our spelling");
  Ran r = admin(dir.path(), {"check"});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> told = {
      "copy.csv.ffffffffffff.tmp: a temporary file that a program stopped before its end left (it "
      "was to become copy.csv)",
      "filename.0a1b2c3d4e5f.tmp: a temporary file that a program stopped before its end left (it "
      "was to become filename)"};
  for (const std::string& t : told) EXPECT_NE(r.out.find(t + "\n"), std::string::npos) << r.out;
  // The line breaks on both sides make this match the whole count line, so that 12 findings would
  // not pass for 2.
  EXPECT_NE(r.out.find("\n2 findings\n"), std::string::npos) << r.out;
  Ran fixed = admin(dir.path(), {"check", "--repair"});
  for (const std::string& t : told)
    EXPECT_NE(fixed.out.find(t + ": removed\n"), std::string::npos) << fixed.out;
  // The listing shows both sides of the repair: the two leftovers are gone, and the register, the
  // settings and the two files with similar names are still there.
  EXPECT_EQ(
      e2e::entries(dir.path()),
      (std::vector<std::string>{"filename", "notes.tmp", "vardock.conf", "x.0A1B2C3D4E5F.tmp"}));
}

TEST(AdminCheck, RepairSavesTheTrailingPieceThenCutsItAndNothingElse) {
  TempDir dir("vardock-admin-check");
  // Both records carry the code A12, so the register has a fault that --repair must leave alone
  // next to one that it mends. Together they take 772 bytes, the offset that the name of the saved
  // piece ends in.
  const std::string whole = e2e::record("A12", {"RAVI"}) + e2e::record("A12", {"TWICE"});
  const std::string piece = "a piece left by a crash, 41 bytes long...";
  station(dir, whole + piece);
  Ran r = admin(dir.path(), {"check", "--repair"});
  // The piece is still reported, with what was done about it, but once saved and cut it no longer
  // counts. The one finding is the repeated code, and it keeps the exit status at 1.
  EXPECT_EQ(r.lines(),
            (std::vector<std::string>{
                "filename: record 2, code \"A12\": the same code as record 1",
                "filename: a trailing piece of 41 bytes after record 2 (offset 772): saved to "
                "filename.piece-772 and cut off",
                "1 finding"}));
  EXPECT_EQ(r.status, 1) << "the duplicate is left for a person to settle";
  EXPECT_EQ(e2e::readfile(dir.file("filename")), whole);
  EXPECT_EQ(e2e::readfile(dir.file("filename.piece-772")), piece);
  EXPECT_EQ(e2e::modeof(dir.file("filename.piece-772")), 0600);
  EXPECT_EQ(e2e::entries(dir.path()),
            (std::vector<std::string>{"filename", "filename.piece-772", "vardock.conf"}));

  // A name that is taken is never written over, and then nothing is cut.
  e2e::writefile(dir.file("filename"), whole + "another piece");
  Ran again = admin(dir.path(), {"check", "--repair"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("(offset 772): not repaired: the piece cannot be saved to "
                           "filename.piece-772: File exists; nothing was cut"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(e2e::readfile(dir.file("filename")), whole + "another piece");
  EXPECT_EQ(e2e::readfile(dir.file("filename.piece-772")), piece);

  // With only a trailing piece, a repair leaves a clean register.
  TempDir only("vardock-admin-check");
  // One record and three bytes more, with no other fault, so the repair leaves nothing to count
  // and the status is 0. The second check also shows that the saved piece lying in the station is
  // not a finding itself.
  station(only, e2e::record("B7", {"MEENA"}) + "xyz");
  Ran clean = admin(only.path(), {"check", "--repair"});
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_EQ(admin(only.path(), {"check"}).lines(), std::vector<std::string>{"0 findings"});
}

}  // namespace
