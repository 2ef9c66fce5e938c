// The win32 and win64 programs under wine, driven through a pseudo-terminal as an operator would:
// each command once, the keys and standard input of the Windows console device, the settings tool,
// the data file shared with the Linux build, and the DLLs each .exe needs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/adminrun.h"
#include "e2e/e2esupport.h"
#include "support/quicksettings.h"
#include "wine/winerun.h"

namespace {

using e2e::choose;
using e2e::Convict;
using e2e::key;
using e2e::line;
using e2e::record;
using e2e::TempDir;
using e2e::typemasked;
using wine::Session;

const Convict kRavi = {
    "A12",
    {"RAVI KUMAR", "MALE", "34", "70 KG", "5.8", "BLACK", "BROWN", "THEFT OF A BICYCLE",
     "SCAR ON LEFT CHEEK", "DISTRICT COURT", "IPC 379", "TWO YEARS RIGOROUS IMPRISONMENT",
     "MG ROAD STATION", "FIR 1021/2023", "9876543210", "BROTHER", "05-01-2023"}};
// Empty fields, blanks inside a text, and a code of nine characters.
const Convict kMeena = {"B77XYZ123",
                        {"  MEENA  DEVI", "", "29", "", "", "", "", "FORGERY", "", "", "", "", "",
                         "", "", "", "12-11-2022"}};

testing::AssertionResult signin(Session& s, const std::string& name = "kobu",
                                const std::string& password = "zint") {
  TRY(line(s, "ENTER USERNAME:-", name));
  TRY(s.expect("ENTER PASSWORD:-"));
  TRY(typemasked(s, password));
  s.send("\r");
  TRY(s.expect("WELCOME TO VARDOCK !! YOUR LOGIN IS SUCCESSFUL"));
  return key(s, "Press any key to continue...", " ");
}

testing::AssertionResult add(Session& s, const std::vector<Convict>& convicts) {
  TRY(choose(s, "1"));
  TRY(s.expect("- ADD RECORDS -"));
  TRY(line(s, "ENTER FIRST NAME OF CONVICT(To Check whether record exists or not):", "SOMEONE"));
  for (std::size_t k = 0; k < convicts.size(); ++k)
    TRY(e2e::add(s, convicts[k], k + 1 < convicts.size() ? "y" : "n"));
  return e2e::endadding(s);
}

// Masked entry after a prompt that ends in a blank: expect() leaves a trailing blank unmatched, so
// the first '*' is looked for together with it.
testing::AssertionResult typemaskedafterblank(Session& s, const std::string& keys) {
  if (keys.empty()) return testing::AssertionFailure() << "no keys to type";
  s.send(keys.substr(0, 1));
  TRY(s.expect(" *"));
  if (!s.before().empty())
    return testing::AssertionFailure() << "a masked key was echoed: " << s.before();
  return typemasked(s, keys.substr(1));
}

// The list command, checking that each record shows exactly its list view.
testing::AssertionResult list(Session& s, const std::vector<Convict>& expected) {
  TRY(choose(s, "4"));
  TRY(s.expect("- LIST RECORDS -"));
  for (const Convict& c : expected) {
    TRY(s.expect("::PRESS ENTER TO VIEW MORE RECORDS!::\n"));
    const std::string last = std::string(screens::kListLabels[16]) + c.fields[16];
    TRY(s.expect(last));
    const std::string shown = s.before() + wine::screentext(last);
    const std::string view = wine::screentext(screens::listview(c.fields));
    if (shown != view)
      return testing::AssertionFailure() << "record " << c.code << " listed as\n"
                                         << testing::PrintToString(shown) << "\ninstead of\n"
                                         << testing::PrintToString(view);
    s.send(" ");
  }
  s.send(" ");  // the pause after the last record
  return s.expect("::MAIN MENU::");
}

// Not e2e::leave: wine's console keeps the terminal in its own key mode, so there is no restored
// terminal to check.
testing::AssertionResult leave(Session& s) {
  TRY(choose(s, "6"));
  TRY(key(s, "THANK YOU FOR USING THIS SOFTWARE", " "));
  return e2e::exited_with(s.wait(), 0);
}

class Windows : public testing::TestWithParam<std::string> {
 protected:
  const std::string& build() const { return GetParam(); }
  // The other Windows build.
  std::string other() const { return build() == "win32" ? "win64" : "win32"; }
};

// Every command once on one build, with the data file's bytes after each change.
TEST_P(Windows, EveryCommandOnce) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-win");
  Session s = Session::windows(build(), dir.path());
  ASSERT_TRUE(signin(s));
  EXPECT_TRUE(e2e::exists(dir.file("vardock.conf"))) << "the first start makes the settings file";

  ASSERT_TRUE(add(s, {kRavi}));
  ASSERT_EQ(e2e::readfile(dir.file("filename")), record(kRavi));

  ASSERT_TRUE(list(s, {kRavi}));

  // The code in another case: the search ignores it.
  ASSERT_TRUE(choose(s, "2"));
  ASSERT_TRUE(line(s, "ENTER THE PRISONER NAME TO BE SEARCHED:", "RAVI"));
  ASSERT_TRUE(line(s, "ENTER CONVICT CODE:", "a12"));
  ASSERT_TRUE(s.expect("THE WHOLE RECORD IS:"));
  ASSERT_TRUE(s.expect("\nCONVICT'S NAME IS: RAVI KUMAR\nCONVICT'S GENDER IS: MALE\n"));
  ASSERT_TRUE(s.expect("\nPRISONER'S CONVICTION IS: TWO YEARS RIGOROUS IMPRISONMENT\n"));
  ASSERT_TRUE(s.expect("\nARRESTED DATE: 05-01-2023\n"));
  ASSERT_TRUE(line(s, "WOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):", "n"));
  s.send(" ");
  ASSERT_TRUE(s.expect("::MAIN MENU::"));

  Convict changed = kRavi;
  changed.fields[16] = "01-02-2024";
  ASSERT_TRUE(choose(s, "3"));
  ASSERT_TRUE(line(s, "ENTER THE CONVICT'S' NAME TO BE EDITED:", "RAVI"));
  ASSERT_TRUE(line(s, "ENTER ID:", "A12"));
  ASSERT_TRUE(s.expect("YOUR OLD RECORD WAS AS:"));
  ASSERT_TRUE(s.expect("\nCONVICT'S NAME: RAVI KUMAR\n"));
  ASSERT_TRUE(s.expect("19.GO BACK TO MAIN MENU."));
  ASSERT_TRUE(line(s, "ENTER YOUR CHOICE:", "17"));
  ASSERT_TRUE(line(s, "ENTER THE NEW DATA:\nARRESTED DATE:", changed.fields[16]));
  ASSERT_TRUE(s.expect("EDITING COMPLETED..."));
  ASSERT_TRUE(s.expect("\nARRESTED DATE: 01-02-2024"));
  ASSERT_TRUE(line(s, "WOULD YOU LIKE TO EDIT ANOTHER RECORD.(Y/N)", "n"));
  ASSERT_TRUE(key(s, "PRESS ENTER TO EXIT EDITING MENU.", "\r"));
  ASSERT_TRUE(s.expect("::MAIN MENU::"));
  ASSERT_EQ(e2e::readfile(dir.file("filename")), record(changed));

  ASSERT_TRUE(choose(s, "5"));
  ASSERT_TRUE(s.expect("- DELETE RECORDS -"));
  ASSERT_TRUE(s.expect("ENTER PASSWORD\n"));
  ASSERT_TRUE(typemasked(s, "zint"));
  ASSERT_TRUE(s.expect("*ACCESS GRANTED*"));
  ASSERT_TRUE(line(s, "ENTER THE NAME OF CONVICT TO BE DELETED:", "RAVI"));
  ASSERT_TRUE(line(s, "ENTER THE ID OF RECORD TO BE DELETED:", "A12"));
  ASSERT_TRUE(key(s, "DELETED SUCCESFULLY...", " "));
  ASSERT_TRUE(line(s, "DO YOU LIKE TO DELETE ANOTHER RECORD.(Y/N):", "n"));
  ASSERT_TRUE(key(s, "PRESS ANY KEY TO EXIT...", " "));
  ASSERT_TRUE(s.expect("::MAIN MENU::"));
  EXPECT_TRUE(e2e::exists(dir.file("filename")));
  EXPECT_EQ(e2e::readfile(dir.file("filename")), "");
  EXPECT_FALSE(e2e::exists(dir.file("temp"))) << "the scratch file replaced the data file";

  ASSERT_TRUE(leave(s));
}

// The same dialogue here and on Linux x64 leaves the same bytes, and each build lists what another
// wrote, the settings file that another made included.
TEST_P(Windows, SharesTheDataFileWithTheOtherBuilds) {
  WINE_REQUIRE(build());
  WINE_REQUIRE(other());
  TempDir windir("vardock-win");
  TempDir linuxdir("vardock-win");
  {
    Session s = Session::windows(build(), windir.path());
    ASSERT_TRUE(signin(s));
    ASSERT_TRUE(add(s, {kRavi, kMeena}));
    ASSERT_TRUE(leave(s));
  }
  {
    Session s = Session::native(linuxdir.path());
    ASSERT_TRUE(signin(s));
    ASSERT_TRUE(add(s, {kRavi, kMeena}));
    ASSERT_TRUE(leave(s));
  }
  ASSERT_EQ(e2e::readfile(windir.file("filename")), record(kRavi) + record(kMeena));
  ASSERT_EQ(e2e::readfile(windir.file("filename")), e2e::readfile(linuxdir.file("filename")));

  {
    SCOPED_TRACE("Linux x64 lists what " + build() + " wrote");
    Session s = Session::native(windir.path());
    ASSERT_TRUE(signin(s));
    ASSERT_TRUE(list(s, {kRavi, kMeena}));
    ASSERT_TRUE(leave(s));
  }
  {
    SCOPED_TRACE(build() + " lists what Linux x64 wrote");
    Session s = Session::windows(build(), linuxdir.path());
    ASSERT_TRUE(signin(s));
    ASSERT_TRUE(list(s, {kRavi, kMeena}));
    ASSERT_TRUE(leave(s));
  }
  {
    SCOPED_TRACE(other() + " lists what " + build() + " wrote");
    Session s = Session::windows(other(), windir.path());
    ASSERT_TRUE(signin(s));
    ASSERT_TRUE(list(s, {kRavi, kMeena}));
    ASSERT_TRUE(leave(s));
  }
  EXPECT_EQ(e2e::readfile(windir.file("filename")), record(kRavi) + record(kMeena))
      << "listing changes nothing";
}

// Two sessions of this build on one register: a delete while the other session waits in the list
// at its key (Windows renames over no file that is open, so the waiting list must hold none),
// then two adds whose last answers arrive together. Both operators are told what the register
// then holds.
TEST_P(Windows, TwoSessionsShareOneRegister) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-win");
  std::vector<Convict> register_;
  std::string bytes;
  for (int k = 0; k < 30; ++k) {
    const std::string n = std::to_string(k);
    register_.push_back({"K" + n,
                         {"CONVICT " + n, "M", n, "", "", "", "", "", "", "", "", "", "", "", "",
                          "", "DATE " + n}});
    bytes += record(register_.back());
  }
  e2e::writefile(dir.file("filename"), bytes);
  Session lister = Session::windows(build(), dir.path());
  ASSERT_TRUE(signin(lister));
  Session deleter = Session::windows(build(), dir.path());
  ASSERT_TRUE(signin(deleter));

  ASSERT_TRUE(choose(lister, "4"));
  ASSERT_TRUE(lister.expect("::PRESS ENTER TO VIEW MORE RECORDS!::"));
  ASSERT_TRUE(lister.expect("ARRESTED DATE: DATE 0"));
  ASSERT_TRUE(choose(deleter, "5"));
  ASSERT_TRUE(deleter.expect("ENTER PASSWORD\n"));
  ASSERT_TRUE(typemasked(deleter, "zint"));
  ASSERT_TRUE(line(deleter, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
  ASSERT_TRUE(line(deleter, "ENTER THE ID OF RECORD TO BE DELETED:", "K3"));
  ASSERT_TRUE(deleter.expect("DELETED SUCCESFULLY...", 30)) << deleter.screen();
  std::string kept;
  for (std::size_t k = 0; k < register_.size(); ++k)
    if (k != 3) kept += record(register_[k]);
  ASSERT_EQ(e2e::readfile(dir.file("filename")), kept);
  // The list goes on as it stood, every record whole, and back to the menu.
  lister.send(" ");
  ASSERT_TRUE(
      lister.expect("\nCONVICT'S NAME IS: CONVICT 1\nCONVICT'S SEX IS: M\nCONVICT'S AGE IS: 1\n"));
  lister.send(std::string(register_.size(), ' '));
  ASSERT_TRUE(lister.expect("::MAIN MENU::"));
  deleter.send(" ");
  ASSERT_TRUE(line(deleter, "DO YOU LIKE TO DELETE ANOTHER RECORD.(Y/N):", "n"));
  ASSERT_TRUE(key(deleter, "PRESS ANY KEY TO EXIT...", " "));

  const Convict one = {"NEW1", {"FIRST ADDED", "F", "41"}};
  const Convict two = {"NEW2", {"SECOND ADDED", "M", "52"}};
  for (Session* s : {&lister, &deleter}) {
    const Convict& c = s == &lister ? one : two;
    ASSERT_TRUE(choose(*s, "1"));
    ASSERT_TRUE(
        line(*s, "ENTER FIRST NAME OF CONVICT(To Check whether record exists or not):", "SOMEONE"));
    ASSERT_TRUE(line(*s, "ENTER CONVICT CODE(To check whether it matches or not): ", c.code));
    for (int i = 0; i + 1 < screens::kFields; ++i) {
      const std::size_t f = static_cast<std::size_t>(screens::kAddOrder[i] - 1);
      ASSERT_TRUE(line(*s, e2e::addprompt(i), f < c.fields.size() ? c.fields[f] : ""));
    }
    ASSERT_TRUE(s->expect(e2e::addprompt(screens::kFields - 1)));
  }
  lister.sendline("");
  deleter.sendline("");
  ASSERT_TRUE(lister.expect("YOUR RECORD IS ADDED..."));
  ASSERT_TRUE(deleter.expect("YOUR RECORD IS ADDED..."));
  const std::string after = e2e::readfile(dir.file("filename"));
  EXPECT_TRUE(after == kept + record(one) + record(two) ||
              after == kept + record(two) + record(one))
      << "the register holds " << after.size() / e2e::kRecordSize << " records and "
      << after.size() % e2e::kRecordSize << " bytes";
  for (Session* s : {&lister, &deleter}) {
    ASSERT_TRUE(key(*s, "ADD ANOTHER RECORD...(Y/N)", "n"));
    ASSERT_TRUE(e2e::endadding(*s));
    ASSERT_TRUE(leave(*s));
  }
}

// A delete ended at any moment of its copy, by Ctrl-C (the console's control handler runs), a
// hang-up of its terminal or SIGKILL (no handler runs at all: the process is gone at once), leaves
// no scratch file, and the register all old or exactly the kept records. The moments are shares of
// the time a whole delete took.
TEST_P(Windows, EndedDeleteLeavesNoTemp) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-win");
  constexpr std::size_t kRecords = 200000;  // 77 MB
  std::string current;
  current.reserve(kRecords * e2e::kRecordSize);
  for (std::size_t k = 0; k < kRecords; ++k)
    current += record("K" + std::to_string(k), {"CONVICT " + std::to_string(k)});
  e2e::writefile(dir.file("filename"), current);
  auto without = [](const std::string& bytes, std::size_t k) {
    return bytes.substr(0, k * e2e::kRecordSize) + bytes.substr((k + 1) * e2e::kRecordSize);
  };
  std::vector<std::size_t> left(kRecords);  // the number in each remaining record's code
  for (std::size_t k = 0; k < kRecords; ++k) left[k] = k;
  auto opendelete = [&](Session& s, std::size_t at) {
    TRY(signin(s));
    TRY(choose(s, "5"));
    TRY(s.expect("ENTER PASSWORD\n"));
    TRY(typemasked(s, "zint"));
    TRY(line(s, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
    return line(s, "ENTER THE ID OF RECORD TO BE DELETED:", "K" + std::to_string(left[at]));
  };
  double took = 0;
  {
    Session s = Session::windows(build(), dir.path());
    ASSERT_TRUE(opendelete(s, 7));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.expect("DELETED SUCCESFULLY...", 120));
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    current = without(current, 7);
    left.erase(left.begin() + 7);
    ASSERT_EQ(e2e::readfile(dir.file("filename")), current);
    s.kill(SIGKILL);
    s.wait();
  }
  std::printf("[ delete   ] %zu records deleted from in %.2f s\n", kRecords, took);
  struct Ending {
    const char* how;
    double share;  // of `took`, after the code's Enter
  };
  const Ending endings[] = {{"ctrl-c", 0},    {"ctrl-c", 0.05}, {"ctrl-c", 0.3},
                            {"ctrl-c", 0.7},  {"ctrl-c", 1.2},  {"sigkill", 0.1},
                            {"sigkill", 0.5}, {"sighup", 0.2},  {"sighup", 0.6}};
  std::size_t k = 1000;
  int midway = 0;  // endings that found the scratch file there, half written
  for (const Ending& e : endings) {
    SCOPED_TRACE(std::string(e.how) + " at " + std::to_string(e.share));
    Session s = Session::windows(build(), dir.path());
    k += 9973;
    const std::size_t at = k % left.size();
    ASSERT_TRUE(opendelete(s, at));
    std::this_thread::sleep_for(std::chrono::duration<double>(e.share * took));
    if (e2e::exists(dir.file("temp"))) ++midway;
    if (std::string(e.how) == "ctrl-c")
      s.send("\x03");
    else
      s.kill(std::string(e.how) == "sigkill" ? SIGKILL : SIGHUP);
    s.wait(60);
    // The wine server closes a killed process's handles a moment after it is reaped.
    for (int i = 0; i < 50 && e2e::exists(dir.file("temp")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(e2e::exists(dir.file("temp"))) << "a scratch file was left behind";
    const std::string after = e2e::readfile(dir.file("filename"));
    const std::string next = without(current, at);
    ASSERT_TRUE(after == current || after == next)
        << "the register is neither old nor kept: " << after.size() << " bytes";
    if (after == next) left.erase(left.begin() + static_cast<long>(at));
    current = after;
  }
  std::printf("[ delete   ] %d of %zu endings came while the scratch file was there\n", midway,
              std::size(endings));
  EXPECT_GE(midway, 3) << "too few endings fell inside the copy to show anything";
}

// The files whose name ends in ".tmp" in `dir`: the temporary files of atomic replaces.
std::vector<std::string> temporaries(const TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
  }
  return found;
}

// vardock-admin.exe's backup, export and restore and vardock-passwd.exe's change, each ended by
// Ctrl-C or SIGKILL at several moments of its work, leave no temporary file, and the register and
// the settings as they were or as the run left them whole.
TEST_P(Windows, EndedToolRunsLeaveNoTemporaryFile) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-win");
  std::string data;
  for (std::size_t k = 0; k < 200000; ++k)
    data += record("K" + std::to_string(k), {"CONVICT " + std::to_string(k)});
  e2e::writefile(dir.file("filename"), data);
  e2e::writefile(dir.file("copy"), data.substr(0, 150000 * e2e::kRecordSize));
  struct Run {
    std::vector<std::string> args;
    const char* program;
  };
  const Run runs[] = {{{"backup", "out"}, "vardock-admin"},
                      {{"export", "--csv", "out.csv"}, "vardock-admin"},
                      {{"restore", "copy"}, "vardock-admin"},
                      {{"password"}, "vardock-passwd"}};
  auto wait_for_temporaries_to_go = [&] {
    // The wine server closes a killed process's handles a moment after it is reaped.
    for (int i = 0; i < 50 && !temporaries(dir).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  auto start = [&](const Run& r) {
    if (std::string(r.program) == "vardock-passwd") {
      Session t = Session::windows(build(), dir.path(), r.args, r.program, e2e::Input::pipe);
      t.write_stdin("s3cret\ns3cret\n");
      return t;
    }
    return Session::windows(build(), dir.path(), r.args, r.program);
  };
  int midway = 0;
  for (const Run& r : runs) {
    // How long a whole run takes, then endings at shares of that.
    double took;
    {
      const auto begun = std::chrono::steady_clock::now();
      Session t = start(r);
      ASSERT_TRUE(e2e::exited_with(t.wait(120), 0)) << t.screen();
      took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    }
    std::remove(dir.file("filename.before-restore").c_str());
    for (double share : {0.2, 0.5, 0.8}) {
      for (bool ctrlc : {true, false}) {
        SCOPED_TRACE(std::string(r.program) + " " + r.args[0] + (ctrlc ? ", ctrl-c" : ", kill") +
                     " at " + std::to_string(share));
        e2e::writefile(dir.file("filename"), data);
        Session t = start(r);
        if (std::string(r.program) == "vardock-admin") {
          // Most of a run is wine starting it: the ending comes once the temporary file is there,
          // early or late in its writing.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (temporaries(dir).empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          std::this_thread::sleep_for(std::chrono::duration<double>(share * 0.1));
        } else {
          std::this_thread::sleep_for(std::chrono::duration<double>(share * took));
        }
        if (!temporaries(dir).empty()) ++midway;
        if (ctrlc)
          t.send("\x03");
        else
          t.kill(SIGKILL);
        t.wait(60);
        wait_for_temporaries_to_go();
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
        const std::string after = e2e::readfile(dir.file("filename"));
        EXPECT_TRUE(after == data || after == e2e::readfile(dir.file("copy")))
            << "the register is neither old nor restored: " << after.size() << " bytes";
        if (std::string(r.program) == "vardock-passwd") {
          const std::string settings = e2e::readfile(dir.file("vardock.conf"));
          EXPECT_NE(settings.find("\noperator password = $argon2id$"), std::string::npos)
              << settings;
          EXPECT_NE(settings.find("\ndelete password = $argon2id$"), std::string::npos) << settings;
        }
        std::remove(dir.file("filename.before-restore").c_str());
      }
    }
  }
  std::printf("[ tools    ] %d of 24 endings came while a temporary file was there\n", midway);
  EXPECT_GE(midway, 6) << "too few endings fell inside the work to show anything";
}

// A directory in the register's place is told in the same words by this build and by Linux x64,
// for the list (a read), the add and the delete (changes).
TEST_P(Windows, DirectoryInTheRegistersPlaceToldAsOnLinux) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-win");
  ASSERT_EQ(::mkdir(dir.file("filename").c_str(), 0700), 0);
  // What each command says of the register, on one build: the line after "THE REGISTER CANNOT".
  auto told = [&](Session s) {
    std::vector<std::string> lines;
    auto reason = [&]() -> testing::AssertionResult {
      TRY(s.expect("THE REGISTER CANNOT BE"));
      TRY(s.expect("\n"));
      lines.push_back(s.before());
      return testing::AssertionSuccess();
    };
    EXPECT_TRUE(signin(s));
    EXPECT_TRUE(choose(s, "4"));
    EXPECT_TRUE(reason());
    s.send(" ");
    EXPECT_TRUE(choose(s, "1"));
    EXPECT_TRUE(
        line(s, "ENTER FIRST NAME OF CONVICT(To Check whether record exists or not):", "X"));
    EXPECT_TRUE(reason());
    s.send(" ");
    EXPECT_TRUE(choose(s, "5"));
    EXPECT_TRUE(s.expect("ENTER PASSWORD\n"));
    EXPECT_TRUE(typemasked(s, "zint"));
    EXPECT_TRUE(line(s, "ENTER THE NAME OF CONVICT TO BE DELETED:", "X"));
    EXPECT_TRUE(reason());
    s.kill(SIGKILL);
    s.wait();
    return lines;
  };
  const std::vector<std::string> onlinux = told(Session::native(dir.path()));
  ASSERT_EQ(onlinux.size(), 3u);
  EXPECT_EQ(onlinux[0], " READ: filename is not a regular file");
  EXPECT_EQ(told(Session::windows(build(), dir.path())), onlinux);
}

// A station folder and file names outside every ANSI code page: vardock-admin.exe takes them on
// its command line, vardock.exe and vardock-passwd.exe work inside that folder.
TEST_P(Windows, NamesOutsideTheAnsiCodePage) {
  WINE_REQUIRE(build());
  TempDir base("vardock-win");
  const std::string station =
      base.file("\u092a\u0941\u0932\u093f\u0938 \u0938\u094d\u091f\u0947\u0936\u0928");
  ASSERT_EQ(::mkdir(station.c_str(), 0700), 0);
  std::string winpath = "Z:" + station;
  std::replace(winpath.begin(), winpath.end(), '/', '\\');
  e2e::writefile(station + "/filename", record(kRavi));
  auto tool = [&](const std::vector<std::string>& args) {
    Session t = Session::windows(build(), base.path(), args, "vardock-admin");
    e2e::Status status = t.wait(120);
    return std::make_pair(status, t.screen());
  };
  auto [listed, shown] = tool({"-C", winpath, "list"});
  EXPECT_TRUE(e2e::exited_with(listed, 0)) << shown;
  EXPECT_NE(shown.find("1 record"), std::string::npos) << shown;
  const std::string copy = "\u092a\u094d\u0930\u0924\u093f";  // a name of its own, too
  auto [backedup, printed] = tool({"-C", winpath, "backup", copy});
  EXPECT_TRUE(e2e::exited_with(backedup, 0)) << printed;
  EXPECT_EQ(e2e::readfile(station + "/" + copy), record(kRavi));
  {
    Session t = Session::windows(build(), station, {"name"}, "vardock-passwd", e2e::Input::pipe);
    t.write_stdin("sergei\n");
    t.close_stdin();
    EXPECT_TRUE(t.expect("vardock-passwd: operator name changed in vardock.conf"));
    EXPECT_TRUE(e2e::exited_with(t.wait(), 0));
  }
  Session s = Session::windows(build(), station);
  ASSERT_TRUE(signin(s, "sergei"));
  ASSERT_TRUE(add(s, {kMeena}));
  ASSERT_TRUE(list(s, {kRavi, kMeena}));
  ASSERT_TRUE(leave(s));
  EXPECT_EQ(e2e::readfile(station + "/filename"), record(kRavi) + record(kMeena));
}

// Letters with accents typed at the console are stored in its code page (437 under wine) and
// shown back as they were typed, in the same session and the next.
TEST_P(Windows, AccentedLettersShowAsTyped) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-win");
  const Convict typed = {"J1",
                         {"Jos\u00e9 \u00d1\u00fa\u00f1ez", "M", "", "", "", "", "", "", "", "", "",
                          "", "", "", "", "", "Se\u00f1or"}};
  Convict stored = typed;
  stored.fields[0] =
      "Jos\x82 \xa5\xa3\xa4"
      "ez";
  stored.fields[16] = "Se\xa4or";
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session == 0 ? "the session that added it" : "the next session");
    Session s = Session::windows(build(), dir.path());
    ASSERT_TRUE(signin(s));
    if (session == 0) {
      ASSERT_TRUE(add(s, {typed}));
    }
    ASSERT_TRUE(list(s, {typed}));
    ASSERT_TRUE(leave(s));
    ASSERT_EQ(e2e::readfile(dir.file("filename")), record(stored));
  }
}

// Every byte of the three code pages, and a few texts, convert on this build as on Linux: the
// register reads the same on every build.
TEST_P(Windows, CodePagesConvertAsOnLinux) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-win");
  std::string linux, windows;
  ASSERT_EQ(wine::run({ENCODINGTABLE_BIN}, linux), 0) << linux;
  ASSERT_EQ(wine::runwine({wine::exe(build(), "encodingtable")}, dir.path(), windows), 0)
      << windows;
  windows.erase(std::remove(windows.begin(), windows.end(), '\r'), windows.end());
  // Not two empty outputs: a byte of each kind is there.
  for (const char* line : {"cp850 82 c3a9 82\n", "cp437 e3 cf80 e3\n", "cp1252 80 e282ac 80\n",
                           "cp1252 81 - -\n", "utf-8 c3 - -\n"})
    EXPECT_NE(linux.find(line), std::string::npos) << line;
  EXPECT_EQ(windows, linux);
}

// "José Ñúñez" typed at the console of a station declared utf-8 is stored as UTF-8, the bytes the
// Linux build stores for the same typing in a UTF-8 terminal, and listed back as typed on both.
TEST_P(Windows, DeclaredUtf8StationStoresWhatLinuxStores) {
  WINE_REQUIRE(build());
  const Convict typed = {"J1",
                         {"Jos\u00e9 \u00d1\u00fa\u00f1ez", "M", "", "", "", "", "", "", "", "", "",
                          "", "", "", "", "", "Se\u00f1or"}};
  TempDir windir("vardock-win"), linuxdir("vardock-win");
  for (const TempDir* d : {&windir, &linuxdir})
    e2e::writefile(d->file("vardock.conf"), testsupport::quicksettings() + "encoding = utf-8\n");
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session == 0 ? "the session that added it" : "the next session");
    Session s = Session::windows(build(), windir.path());
    ASSERT_TRUE(signin(s));
    if (session == 0) {
      ASSERT_TRUE(add(s, {typed}));
    }
    ASSERT_TRUE(list(s, {typed}));
    ASSERT_TRUE(leave(s));
    ASSERT_EQ(e2e::readfile(windir.file("filename")), record(typed));
  }
  Session s = Session::native(linuxdir.path(), {"LC_ALL=C.UTF-8", "LC_CTYPE", "LANG"});
  ASSERT_TRUE(signin(s));
  ASSERT_TRUE(add(s, {typed}));
  ASSERT_TRUE(list(s, {typed}));
  ASSERT_TRUE(leave(s));
  EXPECT_EQ(e2e::readfile(linuxdir.file("filename")), e2e::readfile(windir.file("filename")));
}

// A station declared cp850, whose letters are not all the console's (437 under wine): "€" is
// refused with the line that says so and asked again, "ø" stored as cp850's byte and shown back,
// and an erase takes back a whole character.
TEST_P(Windows, DeclaredCodePageRefusesWhatItCannotHold) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-win");
  e2e::writefile(dir.file("vardock.conf"), testsupport::quicksettings() + "encoding = cp850\n");
  Convict typed = {"S1", std::vector<std::string>(17, "")};
  typed.fields[0] = "S\u00f8ren";
  typed.fields[1] = "M";
  Session s = Session::windows(build(), dir.path());
  ASSERT_TRUE(signin(s));
  ASSERT_TRUE(choose(s, "1"));
  ASSERT_TRUE(line(s, "ENTER FIRST NAME OF CONVICT(To Check whether record exists or not):", "X"));
  ASSERT_TRUE(line(s, "ENTER CONVICT CODE(To check whether it matches or not):", "S1"));
  ASSERT_TRUE(line(s, "ENTER NAME OF CONVICT:", "5 \u20ac"));
  ASSERT_TRUE(s.expect(screens::unheld("\u20ac") + screens::kAddPrompts[0]));
  // An "é" typed after it and erased leaves nothing of it behind.
  s.send(typed.fields[0] + "\u00e9\x7f");
  s.sendline("");
  for (int i = 1; i < screens::kFields; ++i)
    ASSERT_TRUE(line(s, e2e::addprompt(i), i == 1 ? "M" : ""));
  ASSERT_TRUE(s.expect("YOUR RECORD IS ADDED..."));
  ASSERT_TRUE(key(s, "ADD ANOTHER RECORD...(Y/N)", "n"));
  ASSERT_TRUE(e2e::endadding(s));
  ASSERT_TRUE(list(s, {typed}));
  ASSERT_TRUE(leave(s));
  EXPECT_EQ(e2e::readfile(dir.file("filename")), record("S1", {"S\x9bren", "M"}));
}

// libgcrypt's own lines (the entropy gatherer's "diskperf -y" note, the secure memory's "Oops")
// never reach the console: every settings change, and each vardock-admin subcommand that hashes
// or makes a random file name.
TEST_P(Windows, NoLineOfTheCryptoLibraryReachesTheConsole) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-win");
  // A piece after the last record, for check --repair to cut off.
  e2e::writefile(dir.file("filename"), record(kRavi) + record(kMeena) + "PIECE");
  auto clean = [](const std::string& screen) -> testing::AssertionResult {
    for (const char* word : {"diskperf", "Oops", "NOTE", "secure memory", "gcrypt", "gpg"})
      if (screen.find(word) != std::string::npos)
        return testing::AssertionFailure() << "the library's \"" << word << "\" in\n" << screen;
    return testing::AssertionSuccess();
  };
  {
    Session t = Session::windows(build(), dir.path(), {"name"}, "vardock-passwd", e2e::Input::pipe);
    t.write_stdin("sergei\n");
    t.close_stdin();
    EXPECT_TRUE(t.expect("vardock-passwd: operator name changed in vardock.conf"));
    EXPECT_TRUE(e2e::exited_with(t.wait(), 0));
    EXPECT_TRUE(clean(t.screen()));
  }
  {
    Session t = Session::windows(build(), dir.path(), {"password"}, "vardock-passwd");
    EXPECT_TRUE(t.expect("New operator password:"));
    EXPECT_TRUE(typemaskedafterblank(t, "s3cret"));
    t.send("\r");
    EXPECT_TRUE(t.expect("Type it again:"));
    EXPECT_TRUE(typemaskedafterblank(t, "s3cret"));
    t.send("\r");
    EXPECT_TRUE(t.expect("vardock-passwd: operator password changed in vardock.conf"));
    EXPECT_TRUE(e2e::exited_with(t.wait(), 0));
    EXPECT_TRUE(clean(t.screen()));
  }
  const std::vector<std::vector<std::string>> runs = {{"check", "--repair"},
                                                      {"export", "--csv", "out.csv"},
                                                      {"export", "--json", "out.json"},
                                                      {"backup", "copy"},
                                                      {"restore", "copy"},
                                                      {"check"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE("vardock-admin " + args[0] + (args.size() > 1 ? " " + args[1] : ""));
    Session t = Session::windows(build(), dir.path(), args, "vardock-admin");
    e2e::Status status = t.wait(120);
    EXPECT_FALSE(status.timed_out) << t.screen();
    EXPECT_TRUE(clean(t.screen()));
  }
  EXPECT_EQ(e2e::readfile(dir.file("filename")), record(kRavi) + record(kMeena));
}

// On the Windows console an arrow key arrives as two codes, 224 and the key's own, one per key
// read: the pause after the sign-in takes the first, the farewell's pause the second, so the
// program ends without another key.
TEST_P(Windows, ArrowKeyIsTwoKeyReads) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-win");
  Session s = Session::windows(build(), dir.path());
  ASSERT_TRUE(line(s, "ENTER USERNAME:-", "kobu"));
  ASSERT_TRUE(s.expect("ENTER PASSWORD:-"));
  ASSERT_TRUE(typemasked(s, "zint"));
  s.send("\r");
  ASSERT_TRUE(key(s, "Press any key to continue...", "\x1b[A"));  // Up, as xterm sends it
  ASSERT_TRUE(choose(s, "6"));
  ASSERT_TRUE(s.expect("THANK YOU FOR USING THIS SOFTWARE"));
  EXPECT_TRUE(e2e::exited_with(s.wait(20), 0));
}

// vardock-passwd.exe sets a name from standard input and a password by masked entry on the
// console; the program of this build and the Linux one both sign in with them.
TEST_P(Windows, PasswdToolSettingsSignInEverywhere) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-win");
  {
    Session t = Session::windows(build(), dir.path(), {"name"}, "vardock-passwd", e2e::Input::pipe);
    t.write_stdin("sergei\n");
    t.close_stdin();
    ASSERT_TRUE(t.expect("vardock-passwd: operator name changed in vardock.conf"));
    ASSERT_TRUE(e2e::exited_with(t.wait(), 0));
  }
  {
    Session t = Session::windows(build(), dir.path(), {"password"}, "vardock-passwd");
    ASSERT_TRUE(t.expect("New operator password:"));
    ASSERT_TRUE(typemaskedafterblank(t, "s3cret"));
    t.send("\r");
    ASSERT_TRUE(t.expect("Type it again:"));
    ASSERT_TRUE(typemaskedafterblank(t, "s3cret"));
    t.send("\r");
    ASSERT_TRUE(t.expect("vardock-passwd: operator password changed in vardock.conf"));
    ASSERT_TRUE(e2e::exited_with(t.wait(), 0));
  }
  std::string conf = e2e::readfile(dir.file("vardock.conf"));
  EXPECT_NE(conf.find("\noperator name = sergei\n"), std::string::npos) << conf;
  EXPECT_EQ(conf.find('\r'), std::string::npos) << "the same bytes as a Linux build writes";
  {
    Session s = Session::windows(build(), dir.path());
    ASSERT_TRUE(signin(s, "sergei", "s3cret"));
    ASSERT_TRUE(leave(s));
  }
  {
    Session s = Session::native(dir.path());
    ASSERT_TRUE(signin(s, "sergei", "s3cret"));
    ASSERT_TRUE(leave(s));
  }
}

// Accounts made by the Windows tool: a reader and a clerk each sign in on the Windows build and on
// Linux's, and each is refused, on a line of its own, what its role does not allow.
TEST_P(Windows, TwoAccountsOfDifferentRolesSignInEverywhere) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-win");
  for (const auto& [name, role, pw] :
       {std::tuple{"rita", "reader", "rose"}, std::tuple{"carl", "clerk", "coal"}}) {
    Session t = Session::windows(build(), dir.path(), {"account", "add", name, "--role", role},
                                 "vardock-passwd", e2e::Input::pipe);
    t.write_stdin(std::string(pw) + "\n" + pw + "\n");
    t.close_stdin();
    ASSERT_TRUE(t.expect(std::string("vardock-passwd: account ") + name + " added (" + role +
                         ") in vardock.conf"));
    ASSERT_TRUE(e2e::exited_with(t.wait(), 0));
  }
  const std::string conf = e2e::readfile(dir.file("vardock.conf"));
  EXPECT_EQ(conf.find('\r'), std::string::npos) << "the same bytes as a Linux build writes";
  const struct {
    const char* name;
    const char* pw;
    const char* choice;
    const char* refusal;
  } cases[] = {{"rita", "rose", "1", "YOUR ACCOUNT MAY NOT ADD RECORDS: A CLERK CAN."},
               {"carl", "coal", "5", "YOUR ACCOUNT MAY NOT DELETE RECORDS: A SUPERVISOR CAN."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool windows : {true, false}) {
      Session s = windows ? Session::windows(build(), dir.path()) : Session::native(dir.path());
      ASSERT_TRUE(signin(s, c.name, c.pw));
      ASSERT_TRUE(choose(s, c.choice));
      ASSERT_TRUE(key(s, c.refusal, " "));
      ASSERT_TRUE(leave(s));
    }
  }
  EXPECT_FALSE(e2e::exists(dir.file("filename"))) << "nothing was opened for a refused choice";
  EXPECT_EQ(e2e::readfile(dir.file("vardock.conf")), conf);
}

// vardock-admin.exe on a register the Linux build wrote: its export is the Linux tool's byte for
// byte, its import of that export into an empty register gives the same records back (with
// --keep-bytes: one record is kept in an 8-bit code page), and its backup is whole with the SHA-256
// it prints.
TEST_P(Windows, AdminExportImportAndBackupRoundTrip) {
  WINE_REQUIRE(build());
  TempDir from("vardock-win");
  TempDir into("vardock-win");
  const Convict latin1 = {"C3", {"JOS\xc9 \xc5SE", "M", "", "", "", "", "", "VOL, \"VIOLENT\""}};
  const std::string data = record(kRavi) + record(kMeena) + record(latin1.code, [&] {
                             std::vector<std::string> f = latin1.fields;
                             f.resize(17);
                             return f;
                           }());
  e2e::writefile(from.file("filename"), data);
  auto tool = [&](const TempDir& dir, const std::vector<std::string>& args) {
    Session t = Session::windows(build(), dir.path(), args, "vardock-admin");
    e2e::Status status = t.wait(120);
    return std::make_pair(status, t.screen());
  };
  auto [exported, shown] = tool(from, {"export", "--csv", "out.csv"});
  ASSERT_TRUE(e2e::exited_with(exported, 0)) << shown;
  e2e::Ran linux = e2e::admin(from.path(), {"export", "--csv"});
  ASSERT_EQ(linux.status, 0) << linux.err;
  EXPECT_EQ(e2e::readfile(from.file("out.csv")), linux.out) << "CRLF and bytes as on Linux";

  e2e::writefile(into.file("in.csv"), e2e::readfile(from.file("out.csv")));
  auto [imported, told] = tool(into, {"import", "--keep-bytes", "--csv", "in.csv"});
  ASSERT_TRUE(e2e::exited_with(imported, 0)) << told;
  EXPECT_NE(told.find("3 records added to filename"), std::string::npos) << told;
  EXPECT_EQ(e2e::readfile(into.file("filename")), data);

  auto [backedup, printed] = tool(into, {"backup", "copy"});
  ASSERT_TRUE(e2e::exited_with(backedup, 0)) << printed;
  EXPECT_EQ(e2e::readfile(into.file("copy")), data);
  std::string sum;
  ASSERT_EQ(wine::run({"sha256sum", into.file("copy")}, sum), 0) << sum;
  EXPECT_NE(printed.find(sum.substr(0, 64) + "  copy"), std::string::npos) << printed;

  auto [found, line] = tool(into, {"find", "--code-nocase", "c3"});
  ASSERT_TRUE(e2e::exited_with(found, 0)) << line;
  EXPECT_NE(line.find("1 of 3 records"), std::string::npos) << line;
}

// vardock-admin.exe recodes a register kept in cp850 as the Linux tool does, byte for byte, keeps
// the old one, declares utf-8, and then neither its check nor the Linux one finds anything of it.
TEST_P(Windows, RecodeAsOnLinux) {
  WINE_REQUIRE(build());
  // "José Ñúñez" and "ø" in cp850, then in UTF-8 (an 'e' after a hex escape starts a literal of
  // its own).
  const std::string jose = std::string("Jos\x82 \xa5\xa3\xa4") + "ez";
  const std::string joseutf8 = std::string("Jos\xc3\xa9 \xc3\x91\xc3\xba\xc3\xb1") + "ez";
  const std::string old = record("A12", {"RAVI"}) + record("J\x82", {jose, "", "", "", "", "\x9b"});
  const std::string recoded =
      record("A12", {"RAVI"}) + record("J\xc3\xa9", {joseutf8, "", "", "", "", "\xc3\xb8"});
  TempDir dir("vardock-win");
  e2e::writefile(dir.file("filename"), old);
  ASSERT_EQ(e2e::runprogram(e2e::passwdbin(), {"name"}, dir.path(), "kobu\n").status, 0);
  auto tool = [&](const std::vector<std::string>& args) {
    Session t = Session::windows(build(), dir.path(), args, "vardock-admin");
    e2e::Status status = t.wait(120);
    return std::make_pair(status, t.screen());
  };
  auto [printed, none] = tool({"encoding"});
  ASSERT_TRUE(e2e::exited_with(printed, 0)) << none;
  EXPECT_NE(none.find("none"), std::string::npos) << none;
  auto [refused, why] = tool({"encoding", "utf-8"});
  EXPECT_TRUE(e2e::exited_with(refused, 1)) << why;
  EXPECT_NE(why.find("record 2"), std::string::npos) << why;
  auto [ran, told] = tool({"recode", "--from", "cp850", "--to", "utf-8"});
  ASSERT_TRUE(e2e::exited_with(ran, 0)) << told;
  EXPECT_NE(told.find("2 records recoded from cp850 to utf-8"), std::string::npos) << told;
  EXPECT_EQ(e2e::readfile(dir.file("filename")), recoded);
  std::string kept;
  for (const std::string& name : e2e::entries(dir.path()))
    if (name.rfind("filename.cp850-", 0) == 0) kept = name;
  ASSERT_NE(kept, "");
  EXPECT_EQ(e2e::readfile(dir.file(kept)), old);
  auto [declared, utf8] = tool({"encoding"});
  ASSERT_TRUE(e2e::exited_with(declared, 0)) << utf8;
  EXPECT_NE(utf8.find("utf-8"), std::string::npos) << utf8;
  e2e::Ran linux = e2e::admin(dir.path(), {"encoding"});
  EXPECT_EQ(linux.out, "utf-8\n") << linux.err;
  auto [checked, findings] = tool({"check"});
  EXPECT_EQ(findings.find("filename: record"), std::string::npos) << findings;
  EXPECT_EQ(findings.find("filename.recode"), std::string::npos) << findings;
  e2e::Ran linuxcheck = e2e::admin(dir.path(), {"check"});
  EXPECT_EQ(linuxcheck.out.find("filename: record"), std::string::npos) << linuxcheck.out;
}

// vardock-admin.exe's recode ended by Ctrl-C or a kill at several moments of its work: the register
// is the old one or the whole new one, and vardock.conf declares what it holds; only a kill can
// leave the note between the two, which the Linux tool's check --repair then settles. Ctrl-C leaves
// no copy of the old register unless the register was replaced.
TEST_P(Windows, EndedRecodeLeavesTheRegisterAndItsSettingAgreeing) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-win");
  std::string data, recoded;
  for (std::size_t k = 0; k < 100000; ++k) {
    data += record("K" + std::to_string(k), {"JOS\x90 " + std::to_string(k)});  // É in cp850
    recoded += record("K" + std::to_string(k), {"JOS\xc3\x89 " + std::to_string(k)});
  }
  ASSERT_EQ(e2e::runprogram(e2e::passwdbin(), {"name"}, dir.path(), "kobu\n").status, 0);
  const std::string conf = e2e::readfile(dir.file("vardock.conf"));
  const std::vector<std::string> args = {"recode", "--from", "cp850", "--to", "utf-8"};
  auto kept = [&] {
    std::vector<std::string> found;
    for (const std::string& name : e2e::entries(dir.path()))
      if (name.rfind("filename.cp850-", 0) == 0 && name.compare(name.size() - 4, 4, ".tmp") != 0)
        found.push_back(name);
    return found;
  };
  auto fresh = [&] {
    e2e::writefile(dir.file("filename"), data);
    e2e::writefile(dir.file("vardock.conf"), conf);
    for (const std::string& name : kept()) std::remove(dir.file(name).c_str());
    std::remove(dir.file("filename.recode").c_str());
  };
  fresh();
  {
    Session t = Session::windows(build(), dir.path(), args, "vardock-admin");
    ASSERT_TRUE(e2e::exited_with(t.wait(300), 0)) << t.screen();
    ASSERT_EQ(e2e::readfile(dir.file("filename")), recoded);
  }
  int midway = 0, newones = 0;
  for (double share : {0.0, 0.3, 0.7, 1.0}) {
    for (bool ctrlc : {true, false}) {
      SCOPED_TRACE(std::string(ctrlc ? "ctrl-c" : "kill") + " at " + std::to_string(share));
      for (const std::string& t : temporaries(dir)) std::remove(dir.file(t).c_str());
      fresh();
      Session t = Session::windows(build(), dir.path(), args, "vardock-admin");
      // Once its temporary files are there, early or late in their writing.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (temporaries(dir).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::duration<double>(0.02 + share * 0.3));
      if (!temporaries(dir).empty()) ++midway;
      if (ctrlc)
        t.send("\x03");
      else
        t.kill(SIGKILL);
      t.wait(60);
      for (int i = 0; i < 50 && !temporaries(dir).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // A kill in the moment between a temporary file's making and its mark of removal at its
      // last close leaves it, for check --repair; a Ctrl-C never does.
      if (!ctrlc && !temporaries(dir).empty()) e2e::admin(dir.path(), {"check", "--repair"});
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
      const std::string after = e2e::readfile(dir.file("filename"));
      const bool replaced = after == recoded;
      newones += replaced ? 1 : 0;
      EXPECT_TRUE(replaced || after == data) << "neither old nor new: " << after.size() << " bytes";
      if (e2e::exists(dir.file("filename.recode"))) {
        EXPECT_FALSE(ctrlc) << "a Ctrl-C waits until the setting agrees";
        e2e::Ran repaired = e2e::admin(dir.path(), {"check", "--repair"});
        EXPECT_FALSE(e2e::exists(dir.file("filename.recode"))) << repaired.out;
      }
      EXPECT_EQ(e2e::admin(dir.path(), {"encoding"}).out, replaced ? "utf-8\n" : "none\n");
      if (ctrlc) {
        EXPECT_EQ(kept().size(), replaced ? 1u : 0u);
      }
    }
  }
  std::printf(
      "[ recode   ] %d of 8 endings came while a temporary file was there, %d left the new "
      "register\n",
      midway, newones);
}

// The DLLs an .exe or DLL of this build imports, lower case.
std::set<std::string> imports(const std::string& build, const std::string& path) {
  const std::string triple = build == "win32" ? "i686-w64-mingw32" : "x86_64-w64-mingw32";
  std::string dump;
  EXPECT_EQ(wine::run({triple + "-objdump", "-p", path}, dump), 0) << dump;
  const std::string format = build == "win32" ? "pei-i386" : "pei-x86-64";
  EXPECT_NE(dump.find("file format " + format), std::string::npos) << path;
  std::set<std::string> dlls;
  std::istringstream lines(dump);
  for (std::string l; std::getline(lines, l);) {
    std::size_t at = l.find("DLL Name: ");
    if (at == std::string::npos) continue;
    std::string dll = l.substr(at + 10);
    std::transform(dll.begin(), dll.end(), dll.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    dlls.insert(dll);
  }
  return dlls;
}

// Each .exe needs only Windows' own DLLs, msvcrt.dll and libgcrypt's two DLLs (libstdc++ and
// libgcc are linked in), and those two DLLs are beside it and need nothing else.
TEST_P(Windows, ImportsOnlyWindowsDllsAndLibgcrypts) {
  const std::set<std::string> system = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "user32.dll",
                                        "ws2_32.dll"};
  const std::set<std::string> shipped = {"libgcrypt-20.dll", "libgpg-error-0.dll"};
  for (const char* program : {"vardock", "vardock-passwd", "vardock-admin"}) {
    std::string path = wine::exe(build(), program);
    if (access(path.c_str(), R_OK) != 0) {
      if (wine::skipping()) GTEST_SKIP() << "VARDOCK_SKIP_WINE=1: " << path << " is missing";
      FAIL() << path << " is missing: build it with `cmake --preset " << build()
             << " && cmake --build --preset " << build() << "`";
    }
    const std::set<std::string> dlls = imports(build(), path);
    EXPECT_TRUE(dlls.count("msvcrt.dll")) << path;
    EXPECT_TRUE(dlls.count("libgcrypt-20.dll")) << path << " does not load libgcrypt's DLL";
    for (const std::string& dll : dlls)
      EXPECT_TRUE(system.count(dll) || shipped.count(dll)) << path << " imports " << dll;
  }
  for (const std::string& dll : shipped) {
    const std::string path = VARDOCK_BUILD_ROOT "/" + build() + "/" + dll;
    ASSERT_EQ(access(path.c_str(), R_OK), 0) << path << " is not beside the programs";
    for (const std::string& needed : imports(build(), path))
      EXPECT_TRUE(system.count(needed) || shipped.count(needed)) << path << " imports " << needed;
  }
}

// What the zip holds beside the programs (build/<build>/windoc): text files with CRLF line ends
// only, the README for Windows, the manual pages as text with their WINDOWS sections, and the
// libraries' notice naming both DLLs, their versions, licence and sources, with the licence text.
TEST_P(Windows, ZipTextsAreForWindows) {
  const std::string doc = VARDOCK_BUILD_ROOT "/" + build() + "/windoc/";
  if (access(doc.c_str(), R_OK) != 0) {
    if (wine::skipping()) GTEST_SKIP() << "VARDOCK_SKIP_WINE=1: " << doc << " is missing";
    FAIL() << doc << " is missing: build it with `cmake --preset " << build()
           << " && cmake --build --preset " << build() << "`";
  }
  struct Text {
    const char* name;
    std::vector<std::string> holds;
  };
  const Text texts[] = {
      {"README.txt",
       {"vardock-passwd.exe name", "vardock-admin.exe -C", "filename", "vardock.conf", "cmd",
        "libgcrypt-20.dll"}},
      {"vardock.txt", {"\r\nWINDOWS\r\n", "Ctrl-Break", "VARDOCK(1)"}},
      {"vardock-passwd.txt", {"\r\nWINDOWS\r\n", "VARDOCK-PASSWD(8)"}},
      {"vardock-admin.txt", {"\r\nWINDOWS\r\n", "VARDOCK-ADMIN(8)"}},
      {"THIRD-PARTY.txt",
       {"libgcrypt-20.dll", "libgpg-error-0.dll", "Lesser General Public License", "version 2.1",
        "snapshot.debian.org/package/libgcrypt20/", "snapshot.debian.org/package/libgpg-error/",
        "gnupg.org/ftp/gcrypt/libgcrypt/libgcrypt-1"}},
      {"LICENSE.txt", {"MIT License"}},
      {"licenses/COPYING.LIB.txt", {"GNU LESSER GENERAL PUBLIC LICENSE", "Version 2.1"}},
      {"licenses/libgcrypt-copyright.txt", {"Libgcrypt"}},
      {"licenses/libgpg-error-copyright.txt", {"libgpg-error"}},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.name);
    const std::string text = e2e::readfile(doc + t.name);
    ASSERT_FALSE(text.empty());
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "a bare LF at byte " << at;
    EXPECT_FALSE(std::regex_search(text, std::regex("@[A-Z_]+@"))) << "a field left unfilled";
    for (const std::string& piece : t.holds)
      EXPECT_NE(text.find(piece), std::string::npos) << "lacks " << piece;
  }
}

// One register with its journal on, changed in turn by the Linux build and by this one (vardock's
// add, vardock-admin's import): the entries make one chain across the builds, each chained to the
// one before it and numbered on from it, which both builds' tools verify against the register.
TEST_P(Windows, LinuxAndWindowsChangesMakeOneJournal) {
  WINE_REQUIRE(build());
  TempDir dir("vardock-win");
  const Convict third = {"C3",
                         {"OLAF", "MALE", "41", "", "", "", "", "ARSON", "", "", "", "", "", "", "",
                          "", "01-02-2024"}};
  {
    Session s = Session::native(dir.path());
    ASSERT_TRUE(signin(s));
    ASSERT_TRUE(add(s, {kRavi}));
    ASSERT_TRUE(leave(s));
  }
  const e2e::Ran on = e2e::admin(dir.path(), {"journal", "on"});
  ASSERT_EQ(on.status, 0) << on.err;
  {
    Session s = Session::windows(build(), dir.path());
    ASSERT_TRUE(signin(s));
    ASSERT_TRUE(add(s, {kMeena}));
    ASSERT_TRUE(leave(s));
  }
  {
    Session s = Session::native(dir.path());
    ASSERT_TRUE(signin(s));
    ASSERT_TRUE(add(s, {third}));
    ASSERT_TRUE(leave(s));
  }
  e2e::writefile(dir.file("in.csv"), e2e::kCsvHeader + "D4,DORA" + std::string(16, ',') + "\r\n");
  {
    Session t =
        Session::windows(build(), dir.path(), {"import", "--csv", "in.csv"}, "vardock-admin");
    ASSERT_TRUE(e2e::exited_with(t.wait(120), 0)) << t.screen();
  }
  e2e::writefile(dir.file("in2.csv"), e2e::kCsvHeader + "E5,EMIL" + std::string(16, ',') + "\r\n");
  const e2e::Ran imported = e2e::admin(dir.path(), {"import", "--csv", "in2.csv"});
  ASSERT_EQ(imported.status, 0) << imported.err;

  // The whole lines, in order: each chained to the one before, the programs of both builds.
  const std::string text = e2e::readfile(dir.file("vardock.journal"));
  std::vector<nlohmann::json> entries;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    entries.push_back(nlohmann::json::parse(text.substr(at, nl - at)));
  ASSERT_FALSE(entries.empty());
  std::set<std::string> ops;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const nlohmann::json& e = entries[k];
    ops.insert(e["program"].get<std::string>() + " " + e["op"].get<std::string>());
    if (k == 0) continue;
    EXPECT_EQ(e["prev"], entries[k - 1]["hash"]) << "entry " << k + 1 << " is not chained";
    EXPECT_EQ(e["seq"].get<long long>(), entries[k - 1]["seq"].get<long long>() + 1);
  }
  for (const char* op : {"vardock-admin on", "vardock add", "vardock done", "vardock-admin import",
                         "vardock-admin done"})
    EXPECT_EQ(ops.count(op), 1u) << op << " missing";
  // Windows has no uid: the add written there has none, the one written on Linux has one.
  std::set<bool> adds;
  for (const nlohmann::json& e : entries)
    if (e["op"] == "add") adds.insert(e["uid"].is_null());
  EXPECT_EQ(adds, (std::set<bool>{true, false})) << "the Windows add and the Linux add";

  // Replayed by either build's tool, the chain gives the register as it is.
  const e2e::Ran verified = e2e::admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  Session t = Session::windows(build(), dir.path(), {"journal", "verify"}, "vardock-admin");
  EXPECT_TRUE(e2e::exited_with(t.wait(120), 0)) << t.screen();
}

INSTANTIATE_TEST_SUITE_P(Wine, Windows, testing::Values("win32", "win64"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
