// Every program that makes or replaces a file in a station gives it the station's owner and
// group (the file it replaces, else the station directory's), so that a register or settings
// file made by root stay ones that the station's account can open. Run as root (as CI is): the
// station directory belongs to another account.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "adminrun.h"
#include "e2esupport.h"

namespace {

using e2e::admin;
using e2e::Ran;
using e2e::TempDir;

constexpr unsigned kStation = 65534;  // the station's account and group
constexpr unsigned kOther = 1234;     // another account, owner of a file that is replaced

struct Owner {
  unsigned uid = 0, gid = 0;
  int mode = -1;
  bool operator==(const Owner& o) const { return uid == o.uid && gid == o.gid && mode == o.mode; }
};

std::ostream& operator<<(std::ostream& os, const Owner& o) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(o.mode));
  return os << o.uid << ":" << o.gid << " mode " << mode;
}

Owner ownerof(const std::string& path) {
  struct stat st;
  Owner o;
  if (lstat(path.c_str(), &st) != 0) return o;
  o.uid = st.st_uid;
  o.gid = st.st_gid;
  o.mode = static_cast<int>(st.st_mode & 07777);
  return o;
}

// A station directory that the station's account owns, mode 0700, as the README sets one up.
class Owners : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run in a station of another account";
    ASSERT_EQ(chown(dir_.path().c_str(), kStation, kStation), 0);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  void writeas(const std::string& name, const std::string& bytes, unsigned uid, int mode) {
    e2e::writefile(file(name), bytes);
    ASSERT_EQ(chown(file(name).c_str(), uid, uid), 0);
    ASSERT_EQ(chmod(file(name).c_str(), static_cast<mode_t>(mode)), 0);
  }
  TempDir dir_{"vardock-owners"};
};

const Owner kStations{kStation, kStation, 0600};

TEST_F(Owners, VardocksFirstAddAndItsSettingsAreTheStations) {
  e2e::Pty p = e2e::Pty::spawn(e2e::thisbuild(), {}, dir_.path());
  ASSERT_TRUE(e2e::signin(p));
  ASSERT_TRUE(e2e::startadding(p, "SOMEONE"));
  ASSERT_TRUE(e2e::add(p, {"A12", std::vector<std::string>(17, "X")}, "n"));
  ASSERT_TRUE(e2e::endadding(p));
  ASSERT_TRUE(e2e::leave(p));
  EXPECT_EQ(ownerof(file("filename")), kStations);
  EXPECT_EQ(ownerof(file("vardock.conf")), kStations);
  // And root goes on working with settings that the station's account owns.
  Ran passwd = e2e::runprogram(e2e::passwdbin(), {"name"}, dir_.path(), "chief\n");
  EXPECT_EQ(passwd.status, 0) << passwd.err;
  EXPECT_EQ(ownerof(file("vardock.conf")), kStations);
}

TEST_F(Owners, VardockPasswdMakesTheStationsSettings) {
  Ran passwd = e2e::runprogram(e2e::passwdbin(), {"name"}, dir_.path(), "chief\n");
  ASSERT_EQ(passwd.status, 0) << passwd.err;
  EXPECT_EQ(ownerof(file("vardock.conf")), kStations);
}

TEST_F(Owners, EveryFileTheAdminToolMakesInTheStation) {
  const std::string reg = e2e::record("A12", {"RAVI"}) + e2e::record("B7", {"MEENA"});
  // A restore replaces a register of the station's, mode 0640: kept, and so is the copy of it.
  writeas("filename", reg, kStation, 0640);
  writeas("src", e2e::record("Z9", {"ZED"}), 0, 0600);
  Ran restore = admin(dir_.path(), {"restore", "src"});
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(ownerof(file("filename")), (Owner{kStation, kStation, 0640}));
  EXPECT_EQ(ownerof(file("filename.before-restore")), kStations);

  // A restore, an import and --repair's piece where there is no file to take them from.
  struct Making {
    const char* what;
    std::vector<std::string> args;
    std::string made;
    std::string before;  // the register before, "" for none
  };
  const std::vector<Making> makings = {
      {"restore into a station without a register", {"restore", "src"}, "filename", ""},
      {"import into a station without a register", {"import", "--csv", "in.csv"}, "filename", ""},
      {"check --repair's piece", {"check", "--repair"}, "filename.piece-772", reg + "xyz"},
      {"a backup inside the station", {"backup", "copy"}, "copy", reg},
      {"an export inside the station", {"export", "--csv", "copy.csv"}, "copy.csv", reg},
  };
  for (const Making& m : makings) {
    SCOPED_TRACE(m.what);
    for (const char* name :
         {"filename", "filename.before-restore", "copy", "copy.csv", "filename.piece-772"})
      unlink(file(name).c_str());
    if (!m.before.empty()) writeas("filename", m.before, kStation, 0600);
    e2e::writefile(file("in.csv"), e2e::kCsvHeader + "C3,SITA" + std::string(16, ',') + "\r\n");
    Ran r = admin(dir_.path(), m.args);
    EXPECT_LE(r.status, 1) << e2e::describe(m.args, r);
    EXPECT_EQ(ownerof(file(m.made)), kStations);
    if (!m.before.empty()) {
      EXPECT_EQ(ownerof(file("filename")), kStations);
    }
  }

  // A file that a backup replaces keeps its owner; one made outside the station is root's own.
  writeas("filename", reg, kStation, 0600);
  writeas("copy", "older", kOther, 0644);
  ASSERT_EQ(admin(dir_.path(), {"backup", "copy"}).status, 0);
  EXPECT_EQ(ownerof(file("copy")), (Owner{kOther, kOther, 0600}));
  TempDir elsewhere("vardock-owners");
  ASSERT_EQ(chown(elsewhere.path().c_str(), kOther, kOther), 0);
  ASSERT_EQ(admin(dir_.path(), {"backup", elsewhere.file("copy")}).status, 0);
  EXPECT_EQ(ownerof(elsewhere.file("copy")), (Owner{0, 0, 0600}));
}

TEST_F(Owners, ADeleteByRootKeepsTheRegistersOwner) {
  writeas("filename", e2e::record("A12", {"RAVI"}) + e2e::record("B7", {"MEENA"}), kStation, 0640);
  e2e::Pty p = e2e::Pty::spawn(e2e::thisbuild(), {}, dir_.path());
  ASSERT_TRUE(e2e::signin(p));
  ASSERT_TRUE(e2e::opendelete(p));
  ASSERT_TRUE(e2e::askdelete(p, "A12"));
  ASSERT_TRUE(p.expect("DELETED SUCCESFULLY..."));
  ASSERT_TRUE(e2e::another(p, "n"));
  ASSERT_TRUE(e2e::key(p, "PRESS ANY KEY TO EXIT...", " "));
  ASSERT_TRUE(e2e::leave(p));
  EXPECT_EQ(ownerof(file("filename")), (Owner{kStation, kStation, 0640}));
  EXPECT_EQ(e2e::readfile(file("filename")), e2e::record("B7", {"MEENA"}));
}

}  // namespace
