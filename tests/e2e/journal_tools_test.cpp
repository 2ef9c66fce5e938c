// The journal's tools over the entries that vardock itself writes: an add, a modify and a delete
// made at the terminal, then verify, history, undelete, erase and rotate on them, and a change
// made to the register by another program found.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "adminrun.h"
#include "e2esupport.h"
#include "journalfixture.h"
#include "support/quicksettings.h"
#include "support/screens.h"

namespace {

using e2e::admin;
using e2e::contains;
using e2e::holding;
using e2e::onterminal;
using e2e::Pty;
using e2e::Ran;
using e2e::record;
using e2e::TempDir;

const std::vector<std::string> kOlaf = {"OLAF",     "MALE", "41", "", "", "", "", "", "",
                                        "BURGLARY", "",     "",   "", "", "", "", ""};

// Signs in and adds OLAF (C3); with `change`, renames him and deletes him too.
void session(const TempDir& dir, const std::string& code, bool change) {
  Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path());
  ASSERT_TRUE(e2e::signin(p));
  ASSERT_TRUE(e2e::startadding(p, "X"));
  ASSERT_TRUE(e2e::add(p, {code, kOlaf}, "n"));
  ASSERT_TRUE(e2e::endadding(p));
  if (change) {
    ASSERT_TRUE(e2e::choose(p, "3"));
    ASSERT_TRUE(p.expect(onterminal(screens::kModifyName)));
    p.sendline("X");
    ASSERT_TRUE(p.expect(onterminal(screens::kModifyCode)));
    p.sendline(code);
    ASSERT_TRUE(p.expect(onterminal(screens::kModifyMenu + screens::kModifyChoice)));
    p.sendline("1");
    ASSERT_TRUE(p.expect(onterminal(screens::modifyprompt(1))));
    p.sendline("OLAF KARLSEN");
    ASSERT_TRUE(p.expect(onterminal(screens::kModifyAnother)));
    p.sendline("n");
    ASSERT_TRUE(p.expect(screens::kModifyExit));
    ASSERT_TRUE(e2e::awaitkeymode(p));
    p.send("\r");
    ASSERT_TRUE(e2e::opendelete(p));
    ASSERT_TRUE(e2e::askdelete(p, code));
    ASSERT_TRUE(p.expect("DELETED SUCCESFULLY..."));
    ASSERT_TRUE(e2e::another(p, "n"));
    ASSERT_TRUE(e2e::key(p, "PRESS ANY KEY TO EXIT...", " "));
  }
  ASSERT_TRUE(e2e::leave(p));
}

TEST(JournalTools, OverVardocksOwnEntries) {
  TempDir dir("vardock-journal-tools");
  const std::string two = record("A1", {"RAVI", "MALE", "34"}) + record("B2", {"MEENA", "FEMALE"});
  e2e::writefile(dir.file("filename"), two);
  e2e::writefile(dir.file("vardock.conf"), testsupport::quicksettings());
  chmod(dir.file("vardock.conf").c_str(), 0600);
  ASSERT_EQ(admin(dir.path(), {"journal", "on"}).status, 0);
  session(dir, "C3", true);
  ASSERT_EQ(e2e::readfile(dir.file("filename")), two);

  Ran v = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(v.status, 0) << v.out;
  Ran h = admin(dir.path(), {"history", "C3"});
  EXPECT_EQ(h.lines().size(), 3u) << h.out;
  EXPECT_TRUE(contains(h.out, "kobu  add  C3  -  -> \"OLAF\"")) << h.out;
  EXPECT_TRUE(contains(h.out, "kobu  modify  C3  1 name  \"OLAF\" -> \"OLAF KARLSEN\"")) << h.out;
  EXPECT_TRUE(contains(h.out, "kobu  delete  C3  -  \"OLAF KARLSEN\" ->")) << h.out;

  // Put back as it was deleted, and the chain still agrees with the register.
  Ran u = admin(dir.path(), {"undelete", "C3"});
  ASSERT_EQ(u.status, 0) << u.err;
  std::vector<std::string> renamed = kOlaf;
  renamed[0] = "OLAF KARLSEN";
  EXPECT_EQ(e2e::readfile(dir.file("filename")), two + record("C3", renamed));
  EXPECT_EQ(admin(dir.path(), {"journal", "verify"}).status, 0);

  // Rotated, then a session writes on in the new file; erased across both files.
  Ran rot = admin(dir.path(), {"journal", "rotate"});
  ASSERT_EQ(rot.status, 0) << rot.err;
  session(dir, "D4", false);
  Ran v2 = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(v2.status, 0) << v2.out;
  EXPECT_TRUE(contains(v2.out, "in 2 files")) << v2.out;
  Ran e = admin(dir.path(), {"erase", "C3", "--reason", "court order"});
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(holding(dir, "KARLSEN"), std::vector<std::string>{});
  EXPECT_EQ(admin(dir.path(), {"journal", "verify"}).status, 0);
  // D4 (OLAF too, by name) is another person's record: it stays.
  EXPECT_EQ(e2e::readfile(dir.file("filename")), two + record("D4", kOlaf));

  // MEENA's age set by an editor: found; no entry since the rotation touched her record, so the
  // journal can say only that it changed after the rotation's starting point.
  std::string edited = e2e::readfile(dir.file("filename"));
  edited[e2e::kRecordSize + 40] = '9';
  e2e::writefile(dir.file("filename"), edited);
  Ran o = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_TRUE(contains(o.out, "changed outside after entry 11")) << o.out;
}

}  // namespace
