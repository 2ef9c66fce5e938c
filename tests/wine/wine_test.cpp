// The win32 and win64 programs under wine, driven through a pseudo-terminal as an operator would:
// each command once, the keys and standard input of the Windows console device, the settings tool,
// the data file shared with the Linux build, and the DLLs each .exe needs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "wine/winerun.h"

namespace {

using wine::Session;
using wine::WorkDir;

#define TRY(expr)                         \
  do {                                    \
    testing::AssertionResult r_ = (expr); \
    if (!r_) return r_;                   \
  } while (0)

// A convict as typed: the code and the 17 fields in display order, name first.
struct Convict {
  std::string code;
  std::vector<std::string> fields;
};

// Where each field lies in a record, display order; the code is at 0, 10 bytes wide. Written out
// here, so the bytes are checked against the file format rather than the program's own type.
struct Place {
  std::size_t offset, width;
};
const Place kPlaces[17] = {{10, 30},  {46, 10},  {40, 6},   {56, 20},  {76, 20},  {96, 20},
                           {116, 20}, {136, 40}, {176, 20}, {196, 20}, {216, 20}, {236, 50},
                           {286, 20}, {306, 20}, {326, 20}, {346, 20}, {366, 20}};

std::string stored(const Convict& c) {
  std::string r(386, '\0');
  r.replace(0, c.code.size(), c.code);
  for (int i = 0; i < 17; ++i) r.replace(kPlaces[i].offset, c.fields[i].size(), c.fields[i]);
  return r;
}

// The add prompts in the order they are asked, with the display index of the field each fills.
struct Ask {
  const char* prompt;
  int field;
};
const Ask kAdd[17] = {{"ENTER NAME OF CONVICT: ", 0},
                      {"ENTER SEX: ", 1},
                      {"ENTER AGE: ", 2},
                      {"ENTER WEIGHT: ", 3},
                      {"ENTER HEIGHT(FT): ", 4},
                      {"ENTER HAIRCOLOR: ", 5},
                      {"ENTER EYECOLOR: ", 6},
                      {"ENTER FACE DETAILS: ", 8},
                      {"ENTER CRIME: ", 7},
                      {"ENTER COURT: ", 9},
                      {"ACT(under which convicted): ", 10},
                      {"ENTER CONVICTION: ", 11},
                      {"COMPLETE ADDRESS OF POLICE STATION: ", 12},
                      {"ENTER POLICE NUMBER: ", 13},
                      {"ENTER EMERGENCY CONTACT: ", 14},
                      {"ENTER RELATION OF EMERGENCY CONTACT WITH CONVICT: ", 15},
                      {"ENTER DATE OF ARREST: ", 16}};

const char* const kListLabels[17] = {"\nCONVICT'S NAME IS: ",
                                     "\nCONVICT'S SEX IS: ",
                                     "\nCONVICT'S AGE IS: ",
                                     "\nCONVICT'S WEIGHT IS: ",
                                     "\nCONVICT'S HEIGHT IS: ",
                                     "\nCONVICT'S HAIRCOLOR IS: ",
                                     "\nCONVICT'S EYECOLOR IS: ",
                                     "\nCONVICT'S CRIME IS: ",
                                     "\nFACE DETAILS: ",
                                     "\nCOURT IS: ",
                                     "\nACT: ",
                                     "\nCONVICT'S CONVICTION IS: ",
                                     "\nADDRESS OF POLICE STATION: ",
                                     "\nPOLICE NUMBER: ",
                                     "\nCONVICT'S EMERGENCY CONTACT IS: ",
                                     "\nRELATION OF EMERGENCY CONTACT WITH CONVICT IS: ",
                                     "\nARRESTED DATE: "};

std::string listview(const Convict& c) {
  std::string s;
  for (int i = 0; i < 17; ++i) s += kListLabels[i] + c.fields[i];
  return s;
}

const Convict kRavi = {
    "A12",
    {"RAVI KUMAR", "MALE", "34", "70 KG", "5.8", "BLACK", "BROWN", "THEFT OF A BICYCLE",
     "SCAR ON LEFT CHEEK", "DISTRICT COURT", "IPC 379", "TWO YEARS RIGOROUS IMPRISONMENT",
     "MG ROAD STATION", "FIR 1021/2023", "9876543210", "BROTHER", "05-01-2023"}};
// Empty fields, blanks inside a text, and a code of nine characters.
const Convict kMeena = {"B77XYZ123",
                        {"  MEENA  DEVI", "", "29", "", "", "", "", "FORGERY", "", "", "", "", "",
                         "", "", "", "12-11-2022"}};

testing::AssertionResult line(Session& s, const std::string& prompt, const std::string& text) {
  TRY(s.expect(prompt));
  s.sendline(text);
  return testing::AssertionSuccess();
}

testing::AssertionResult key(Session& s, const std::string& prompt, const std::string& k) {
  TRY(s.expect(prompt));
  s.send(k);
  return testing::AssertionSuccess();
}

// Masked entry, one key at a time: each '*' shows that the key was taken.
testing::AssertionResult masked(Session& s, const std::string& keys) {
  for (char c : keys) {
    s.send(std::string(1, c));
    TRY(s.expect("*"));
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult signin(Session& s, const std::string& name = "kobu",
                                const std::string& password = "zint") {
  TRY(line(s, "ENTER USERNAME:-", name));
  TRY(s.expect("ENTER PASSWORD:-"));
  TRY(masked(s, password));
  s.send("\r");
  TRY(s.expect("WELCOME TO VARDOCK !! YOUR LOGIN IS SUCCESSFUL"));
  return key(s, "Press any key to continue...", " ");
}

testing::AssertionResult choose(Session& s, const std::string& choice) {
  return line(s, "=> ENTER YOUR CHOICE:", choice);
}

testing::AssertionResult add(Session& s, const std::vector<Convict>& convicts) {
  TRY(choose(s, "1"));
  TRY(s.expect("- ADD RECORDS -"));
  TRY(line(s, "ENTER FIRST NAME OF CONVICT(To Check whether record exists or not):", "SOMEONE"));
  for (std::size_t k = 0; k < convicts.size(); ++k) {
    const Convict& c = convicts[k];
    TRY(line(s, "ENTER CONVICT CODE(To check whether it matches or not):", c.code));
    for (const Ask& a : kAdd) TRY(line(s, a.prompt, c.fields[a.field]));
    TRY(s.expect("\nYOUR RECORD IS ADDED...\n"));
    TRY(key(s, "ADD ANOTHER RECORD...(Y/N)", k + 1 < convicts.size() ? "y" : "n"));
  }
  return key(s, "PRESS ANY KEY TO EXIT...", " ");
}

// The list command, checking that each record shows exactly its list view.
testing::AssertionResult list(Session& s, const std::vector<Convict>& expected) {
  TRY(choose(s, "4"));
  TRY(s.expect("- LIST RECORDS -"));
  for (const Convict& c : expected) {
    TRY(s.expect("::PRESS ENTER TO VIEW MORE RECORDS!::\n"));
    const std::string last = std::string(kListLabels[16]) + c.fields[16];
    TRY(s.expect(last));
    std::string shown = s.before() + wine::screentext(last);
    if (shown != wine::screentext(listview(c)))
      return testing::AssertionFailure() << "record " << c.code << " listed as\n"
                                         << testing::PrintToString(shown) << "\ninstead of\n"
                                         << testing::PrintToString(wine::screentext(listview(c)));
    s.send(" ");
  }
  s.send(" ");  // the pause after the last record
  return s.expect("::MAIN MENU::");
}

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
  WorkDir dir;
  Session s = Session::windows(build(), dir.path());
  ASSERT_TRUE(signin(s));
  EXPECT_TRUE(dir.exists("vardock.conf")) << "the first start makes the settings file";

  ASSERT_TRUE(add(s, {kRavi}));
  ASSERT_EQ(dir.read("filename"), stored(kRavi));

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
  ASSERT_EQ(dir.read("filename"), stored(changed));

  ASSERT_TRUE(choose(s, "5"));
  ASSERT_TRUE(s.expect("- DELETE RECORDS -"));
  ASSERT_TRUE(s.expect("ENTER PASSWORD\n"));
  ASSERT_TRUE(masked(s, "zint"));
  ASSERT_TRUE(s.expect("*ACCESS GRANTED*"));
  ASSERT_TRUE(line(s, "ENTER THE NAME OF CONVICT TO BE DELETED:", "RAVI"));
  ASSERT_TRUE(line(s, "ENTER THE ID OF RECORD TO BE DELETED:", "A12"));
  ASSERT_TRUE(key(s, "DELETED SUCCESFULLY...", " "));
  ASSERT_TRUE(line(s, "DO YOU LIKE TO DELETE ANOTHER RECORD.(Y/N):", "n"));
  ASSERT_TRUE(key(s, "PRESS ANY KEY TO EXIT...", " "));
  ASSERT_TRUE(s.expect("::MAIN MENU::"));
  EXPECT_TRUE(dir.exists("filename"));
  EXPECT_EQ(dir.read("filename"), "");
  EXPECT_FALSE(dir.exists("temp")) << "the scratch file replaced the data file";

  ASSERT_TRUE(leave(s));
}

// The same dialogue here and on Linux x64 leaves the same bytes, and each build lists what another
// wrote, the settings file that another made included.
TEST_P(Windows, SharesTheDataFileWithTheOtherBuilds) {
  WINE_REQUIRE(build());
  WINE_REQUIRE(other());
  WorkDir windir;
  WorkDir linuxdir;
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
  ASSERT_EQ(windir.read("filename"), stored(kRavi) + stored(kMeena));
  ASSERT_EQ(windir.read("filename"), linuxdir.read("filename"));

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
  EXPECT_EQ(windir.read("filename"), stored(kRavi) + stored(kMeena)) << "listing changes nothing";
}

// On the Windows console an arrow key arrives as two codes, 224 and the key's own, one per key
// read: the pause after the sign-in takes the first, the farewell's pause the second, so the
// program ends without another key.
TEST_P(Windows, ArrowKeyIsTwoKeyReads) {
  WINE_REQUIRE(build());
  WorkDir dir;
  Session s = Session::windows(build(), dir.path());
  ASSERT_TRUE(line(s, "ENTER USERNAME:-", "kobu"));
  ASSERT_TRUE(s.expect("ENTER PASSWORD:-"));
  ASSERT_TRUE(masked(s, "zint"));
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
  WorkDir dir;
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
    ASSERT_TRUE(masked(t, "s3cret"));
    t.send("\r");
    ASSERT_TRUE(t.expect("Type it again:"));
    ASSERT_TRUE(masked(t, "s3cret"));
    t.send("\r");
    ASSERT_TRUE(t.expect("vardock-passwd: operator password changed in vardock.conf"));
    ASSERT_TRUE(e2e::exited_with(t.wait(), 0));
  }
  std::string conf = dir.read("vardock.conf");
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

// Each .exe needs only Windows' own DLLs and msvcrt.dll: libstdc++, libgcc, libgcrypt and
// libgpg-error are linked in.
TEST_P(Windows, ImportsOnlyWindowsDlls) {
  const std::set<std::string> system = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "user32.dll",
                                        "ws2_32.dll"};
  const std::string triple = build() == "win32" ? "i686-w64-mingw32" : "x86_64-w64-mingw32";
  const std::string format = build() == "win32" ? "pei-i386" : "pei-x86-64";
  for (const char* program : {"vardock", "vardock-passwd"}) {
    std::string path = wine::exe(build(), program);
    if (access(path.c_str(), R_OK) != 0) {
      if (wine::skipping()) GTEST_SKIP() << "VARDOCK_SKIP_WINE=1: " << path << " is missing";
      FAIL() << path << " is missing: build it with `cmake --preset " << build()
             << " && cmake --build --preset " << build() << "`";
    }
    std::string dump;
    ASSERT_EQ(wine::run({triple + "-objdump", "-p", path}, dump), 0) << dump;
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
    EXPECT_TRUE(dlls.count("msvcrt.dll")) << path;
    for (const std::string& dll : dlls)
      EXPECT_TRUE(system.count(dll)) << path << " imports " << dll;
  }
}

INSTANTIATE_TEST_SUITE_P(Wine, Windows, testing::Values("win32", "win64"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
