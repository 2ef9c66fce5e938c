// Sessions of different builds on one register at once, through the station's lock file: the
// Linux program adding while a Windows program under wine deletes, and the reverse, round after
// round with the add's last answer sent at varied moments inside the delete; and two Windows
// sessions that reach the station through two drive letters. After every round the register holds
// exactly what the operators were told.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/adminrun.h"
#include "e2e/e2esupport.h"
#include "wine/winerun.h"

namespace {

using e2e::Convict;
using e2e::line;
using e2e::TempDir;
using wine::Session;

constexpr std::size_t kRecords = 50000;
constexpr int kRounds = 4;
// When the add's last answer follows the delete's code, in milliseconds, round by round.
constexpr int kGaps[kRounds] = {0, 20, 60, 150};

std::string code(std::size_t k) {
  return "K" + std::to_string(100000 + k);
}

// Every field its tag (five characters at most: the narrowest field holds five).
Convict convict(const std::string& c, const std::string& tag) {
  return Convict{c, std::vector<std::string>(17, tag)};
}

testing::AssertionResult signin(Session& s) {
  TRY(line(s, "ENTER USERNAME:-", "kobu"));
  TRY(s.expect("ENTER PASSWORD:-"));
  TRY(e2e::typemasked(s, "zint"));
  s.send("\r");
  TRY(s.expect("WELCOME TO VARDOCK !! YOUR LOGIN IS SUCCESSFUL"));
  return e2e::key(s, "Press any key to continue...", " ");
}

// From the main menu to the delete's code question.
testing::AssertionResult opendelete(Session& s) {
  TRY(e2e::choose(s, "5"));
  TRY(s.expect("ENTER PASSWORD\n"));
  TRY(e2e::typemasked(s, "zint"));
  return line(s, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE");
}

// An add cycle answered up to its last question, which is left open.
testing::AssertionResult fillbutlast(Session& s, const Convict& c) {
  TRY(line(s, "ENTER CONVICT CODE(To check whether it matches or not): ", c.code));
  for (int i = 0; i + 1 < screens::kFields; ++i)
    TRY(line(s, e2e::addprompt(i), c.fields[static_cast<std::size_t>(screens::kAddOrder[i] - 1)]));
  return s.expect(e2e::addprompt(screens::kFields - 1));
}

std::string lastanswer(const Convict& c) {
  return c.fields[static_cast<std::size_t>(screens::kAddOrder[screens::kFields - 1] - 1)];
}

testing::AssertionResult holds(const std::string& path, const std::vector<std::string>& model) {
  std::string want;
  for (const std::string& r : model) want += r;
  const std::string got = e2e::readfile(path);
  if (got == want) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "the register holds " << got.size() / e2e::kRecordSize << " records and "
         << got.size() % e2e::kRecordSize << " bytes; " << model.size() << " were told";
}

class WineSessions : public testing::TestWithParam<std::string> {
 protected:
  const std::string& build() const { return GetParam(); }
};

// Round after round one session deletes a record while the other adds one, the Linux program on
// one side and the Windows one under wine on the other, then the other way round. Both are told
// done every time, and the register then holds the added record and not the deleted one.
TEST_P(WineSessions, LinuxAndWindowsAddAndDeleteAtOnce) {
  WINE_REQUIRE(build());
  for (const bool windeletes : {true, false}) {
    SCOPED_TRACE(windeletes ? build() + " deletes, Linux adds"
                            : "Linux deletes, " + build() + " adds");
    TempDir dir("vardock-wine-sessions");
    std::vector<std::string> model;
    std::string bytes;
    for (std::size_t k = 0; k < kRecords; ++k) {
      model.push_back(e2e::record(convict(code(k), std::to_string(k))));
      bytes += model.back();
    }
    e2e::writefile(dir.file("filename"), bytes);
    Session deleter =
        windeletes ? Session::windows(build(), dir.path()) : Session::native(dir.path());
    Session adder =
        windeletes ? Session::native(dir.path()) : Session::windows(build(), dir.path());
    ASSERT_TRUE(signin(deleter));
    ASSERT_TRUE(signin(adder));
    ASSERT_TRUE(opendelete(deleter));
    ASSERT_TRUE(e2e::choose(adder, "1"));
    ASSERT_TRUE(line(
        adder, "ENTER FIRST NAME OF CONVICT(To Check whether record exists or not):", "SOMEONE"));
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::size_t victim = model.size() / 2 + static_cast<std::size_t>(round);
      const std::string gone = model[victim].substr(0, model[victim].find('\0'));
      const Convict fresh = convict("N" + std::to_string(round), "NEW" + std::to_string(round));
      ASSERT_TRUE(fillbutlast(adder, fresh));
      ASSERT_TRUE(deleter.expect("ENTER THE ID OF RECORD TO BE DELETED:"));
      deleter.sendline(gone);
      std::this_thread::sleep_for(std::chrono::milliseconds(kGaps[round]));
      adder.sendline(lastanswer(fresh));
      ASSERT_TRUE(deleter.expect("DELETED SUCCESFULLY...", 120)) << deleter.screen();
      ASSERT_TRUE(adder.expect("YOUR RECORD IS ADDED...", 120)) << adder.screen();
      model.erase(model.begin() + static_cast<long>(victim));
      model.push_back(e2e::record(fresh));
      ASSERT_TRUE(e2e::key(adder, "ADD ANOTHER RECORD...(Y/N) \t", "y"));
      deleter.send(" ");
      ASSERT_TRUE(line(deleter, "DO YOU LIKE TO DELETE ANOTHER RECORD.(Y/N):", "y"));
      ASSERT_TRUE(line(deleter, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
      // Both have given every lock back: what they were told is what the file holds.
      ASSERT_TRUE(holds(dir.file("filename"), model));
    }
  }
}

// Two Windows sessions on one station that one reaches as Y:\ (a drive letter of its own) and the
// other as Z:\ (wine's drive of the whole file system): a delete in the first and an import by
// vardock-admin.exe in the second at once, several times. The lock is on the lock file itself,
// whatever name it is reached by, so nothing told as done is lost.
TEST_P(WineSessions, TwoDriveLettersShareTheLock) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-wine-drives");
  ASSERT_NE(wine::prefixdir(), "");
  const std::string drive = wine::prefixdir() + "/dosdevices/y:";
  std::error_code ec;
  std::filesystem::remove(drive, ec);
  std::filesystem::create_directory_symlink(dir.path(), drive, ec);
  ASSERT_FALSE(ec) << ec.message();
  // The working directory is the station: wine names it by the drive whose root it is, Y:.
  std::string where;
  ASSERT_EQ(wine::runwine({"cmd", "/c", "cd"}, dir.path(), where), 0) << where;
  ASSERT_EQ(where.rfind("Y:\\", 0), 0u) << where;
  std::vector<std::string> model;
  std::string bytes;
  // Large enough that the delete is still at work when the tool, slower to start under wine, comes.
  for (std::size_t k = 0; k < 4 * kRecords; ++k) {
    model.push_back(e2e::record(convict(code(k), std::to_string(k))));
    bytes += model.back();
  }
  e2e::writefile(dir.file("filename"), bytes);
  Session deleter = Session::windows(build(), dir.path());
  ASSERT_TRUE(signin(deleter));
  ASSERT_TRUE(opendelete(deleter));
  const std::string zpath = "Z:" + std::string(dir.path());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t victim = model.size() / 2 + static_cast<std::size_t>(round);
    const std::string gone = model[victim].substr(0, model[victim].find('\0'));
    const std::string added = "I" + std::to_string(round);
    e2e::writefile(dir.file("rows.csv"),
                   e2e::kCsvHeader + added + ",IMPORTED " + added + ",,,,,,,,,,,,,,,,\r\n");
    ASSERT_TRUE(deleter.expect("ENTER THE ID OF RECORD TO BE DELETED:"));
    deleter.sendline(gone);
    std::string out;
    std::string zdir = zpath;
    for (char& c : zdir)
      if (c == '/') c = '\\';
    const int status = wine::runwine(
        {wine::exe(build(), "vardock-admin"), "-C", zdir, "import", "--csv", zdir + "\\rows.csv"},
        "/", out, 120);
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(deleter.expect("DELETED SUCCESFULLY...", 120)) << deleter.screen();
    model.erase(model.begin() + static_cast<long>(victim));
    model.push_back(e2e::record(added, {"IMPORTED " + added}));
    deleter.send(" ");
    ASSERT_TRUE(line(deleter, "DO YOU LIKE TO DELETE ANOTHER RECORD.(Y/N):", "y"));
    ASSERT_TRUE(line(deleter, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
    ASSERT_TRUE(holds(dir.file("filename"), model));
  }
  std::filesystem::remove(drive, ec);
}

INSTANTIATE_TEST_SUITE_P(Wine, WineSessions, testing::Values("win32", "win64"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
