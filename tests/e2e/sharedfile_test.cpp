// The 32-bit and the 64-bit program share one data file: what either adds, the other lists field
// for field, and the same dialogue leaves the same bytes whichever build ran it. Both real
// binaries run under a terminal, driven as an operator would drive them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pty.h"

#ifndef VARDOCK_BUILD_ROOT
#error "VARDOCK_BUILD_ROOT must name the directory holding the build trees"
#endif

namespace {

using e2e::Pty;

const std::string kX86 = VARDOCK_BUILD_ROOT "/x86/vardock";
const std::string kX64 = VARDOCK_BUILD_ROOT "/x64/vardock";

#define TRY(expr)                         \
  do {                                    \
    testing::AssertionResult r_ = (expr); \
    if (!r_) return r_;                   \
  } while (0)

class WorkDir {
 public:
  WorkDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vardock-shared-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~WorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& path() const { return path_; }
  std::string read(const char* name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
};

// A convict as typed: the code and the 17 fields in display order, name first.
struct Convict {
  std::string code;
  std::vector<std::string> fields;
};

// Where each field lies in a record, display order; the code is at 0, 10 bytes wide. Written out
// here so that the bytes are checked against the file format, not against the program's own type.
struct Place {
  std::size_t offset, width;
};
const Place kCode = {0, 10};
const Place kPlaces[17] = {{10, 30},  {46, 10},  {40, 6},   {56, 20},  {76, 20},  {96, 20},
                           {116, 20}, {136, 40}, {176, 20}, {196, 20}, {216, 20}, {236, 50},
                           {286, 20}, {306, 20}, {326, 20}, {346, 20}, {366, 20}};

// The record as the program stores it: each text, its NUL, and zero bytes to the field's end.
std::string stored(const Convict& c) {
  std::string r(386, '\0');
  r.replace(kCode.offset, c.code.size(), c.code);
  for (int i = 0; i < 17; ++i) r.replace(kPlaces[i].offset, c.fields[i].size(), c.fields[i]);
  return r;
}

// The add prompts (without their leading newline and tab), in the order they are asked, with the
// display index of the field each one fills.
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
// Full capacity in every field, and a code of nine characters.
const Convict kFull = {
    "ABCDEFGHI",
    {std::string(29, 'N'), std::string(9, 'G'), std::string(5, 'A'), std::string(19, 'W'),
     std::string(19, 'H'), std::string(19, 'C'), std::string(19, 'E'), std::string(39, 'X'),
     std::string(19, 'D'), std::string(19, 'O'), std::string(19, 'T'), std::string(49, 'P'),
     std::string(19, 'S'), std::string(19, 'F'), std::string(19, 'K'), std::string(19, 'R'),
     std::string(19, 'Y')}};
// Empty fields and blanks inside a text.
const Convict kSparse = {"a12",
                         {"  MEENA  DEVI", "", "29", "", "", "", "", "FORGERY", "", "", "", "", "",
                          "", "", "", "12-11-2022"}};

// Waits for each prompt before answering it, as an operator reads before typing.
testing::AssertionResult line(Pty& p, const std::string& prompt, const std::string& text) {
  TRY(p.expect(prompt));
  p.sendline(text);
  return testing::AssertionSuccess();
}

testing::AssertionResult key(Pty& p, const std::string& prompt, const std::string& k) {
  TRY(p.expect(prompt));
  p.send(k);
  return testing::AssertionSuccess();
}

testing::AssertionResult signin(Pty& p) {
  TRY(line(p, "ENTER USERNAME:-", "kobu"));
  TRY(p.expect("ENTER PASSWORD:-"));
  for (char c : std::string("zint")) {
    p.send(std::string(1, c));
    TRY(p.expect("*"));  // shown once the key is taken, so the next one is read as a key too
  }
  p.send("\r");
  TRY(key(p, "Press any key to continue...", " "));
  return testing::AssertionSuccess();
}

testing::AssertionResult choose(Pty& p, const std::string& choice) {
  return line(p, "=> ENTER YOUR CHOICE:", choice);
}

// One cycle of the add command that adds c, from the code prompt to the Y/N answer.
testing::AssertionResult add(Pty& p, const Convict& c, const std::string& another) {
  TRY(line(p, "ENTER CONVICT CODE(To check whether it matches or not): ", c.code));
  for (const Ask& a : kAdd) TRY(line(p, a.prompt, c.fields[a.field]));
  TRY(p.expect("\r\nYOUR RECORD IS ADDED...\r\n"));
  return key(p, "ADD ANOTHER RECORD...(Y/N) \t", another);
}

testing::AssertionResult startadding(Pty& p) {
  TRY(choose(p, "1"));
  return line(p, "ENTER FIRST NAME OF CONVICT(To Check whether record exists or not): ", "SOMEONE");
}

testing::AssertionResult endadding(Pty& p) {
  return key(p, "PRESS ANY KEY TO EXIT...", " ");
}

testing::AssertionResult leave(Pty& p) {
  TRY(choose(p, "6"));
  TRY(key(p, "THANK YOU FOR USING THIS SOFTWARE", " "));
  e2e::Status s = p.wait();
  return e2e::exited_with(s, 0);
}

// The list command, checking that it shows exactly `expected`, one record after another.
testing::AssertionResult list(Pty& p, const std::vector<Convict>& expected) {
  TRY(choose(p, "4"));
  TRY(p.expect("- LIST RECORDS -"));
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const Convict& c = expected[k];
    TRY(p.expect("::PRESS ENTER TO VIEW MORE RECORDS!::\r\n"));
    const std::string last = std::string(kListLabels[16] + 1) + c.fields[16];
    TRY(p.expect(last));
    std::string shown = Pty::normalise(p.before() + last);
    if (shown != listview(c))
      return testing::AssertionFailure() << "record " << c.code << " listed as\n"
                                         << shown << "\ninstead of\n"
                                         << listview(c);
    // After the last record the list ends in a pause that writes nothing, so there is no text to
    // wait for: its key goes in the same write, while the terminal is still in key mode.
    p.send(k + 1 < expected.size() ? " " : "  ");
  }
  if (expected.empty()) p.send(" ");
  // Nothing after the last record but the menu's own screen.
  TRY(p.expect("::MAIN MENU::"));
  std::string between = Pty::normalise(p.before());
  if (between != "\x1b[H\x1b[2J\x1b[3J\n\n\t\t")
    return testing::AssertionFailure()
           << "after the last record: " << testing::PrintToString(between);
  return testing::AssertionSuccess();
}

class SharedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    for (const std::string& bin : {kX86, kX64})
      if (access(bin.c_str(), X_OK) != 0) missing += "\n  " + bin;
    if (missing.empty()) return;
    const char* skip = getenv("VARDOCK_SKIP_CROSS");
    if (skip != nullptr && std::string(skip) == "1")
      GTEST_SKIP() << "VARDOCK_SKIP_CROSS=1 and a build is missing:" << missing;
    FAIL() << "these tests need both builds, and these are missing:" << missing
           << "\nbuild them with `cmake --preset x86 && cmake --build --preset x86` (and the same"
              " for x64), or set VARDOCK_SKIP_CROSS=1 to skip them";
  }
};

void addbyoneandlistbytheother(const std::string& writer, const std::string& reader) {
  WorkDir dir;
  {
    Pty p = Pty::spawn(writer, {}, dir.path());
    ASSERT_TRUE(signin(p));
    ASSERT_TRUE(startadding(p));
    ASSERT_TRUE(add(p, kRavi, "y"));
    ASSERT_TRUE(add(p, kFull, "n"));
    ASSERT_TRUE(endadding(p));
    ASSERT_TRUE(leave(p));
  }
  ASSERT_EQ(dir.read("filename"), stored(kRavi) + stored(kFull));
  {
    Pty p = Pty::spawn(reader, {}, dir.path());
    ASSERT_TRUE(signin(p));
    ASSERT_TRUE(list(p, {kRavi, kFull}));
    ASSERT_TRUE(leave(p));
  }
  EXPECT_EQ(dir.read("filename"), stored(kRavi) + stored(kFull)) << "listing changes nothing";
}

TEST_F(SharedFile, AddedBy32BitListedBy64Bit) {
  addbyoneandlistbytheother(kX86, kX64);
}

TEST_F(SharedFile, AddedBy64BitListedBy32Bit) {
  addbyoneandlistbytheother(kX64, kX86);
}

// Adds, a refused duplicate and a refused long code, all in one command.
struct Outcome {
  std::string file;
  std::string transcript;
};

Outcome rundialogue(const std::string& bin, testing::AssertionResult& ok) {
  WorkDir dir;
  Pty p = Pty::spawn(bin, {}, dir.path());
  ok = [&]() -> testing::AssertionResult {
    TRY(signin(p));
    TRY(startadding(p));
    TRY(add(p, kRavi, "y"));
    TRY(line(p, "ENTER CONVICT CODE(To check whether it matches or not): ", "ABCDEFGHIJ"));
    TRY(p.expect("THE CONVICT CODE IS TOO LONG: AT MOST 9 CHARACTERS. TRY AGAIN."));
    TRY(line(p, "ENTER CONVICT CODE(To check whether it matches or not): ", "A12"));
    TRY(p.expect("THE RECORD ALREADY EXISTS."));
    TRY(key(p, "ADD ANOTHER RECORD...(Y/N) \t", "Y"));
    TRY(add(p, kSparse, "y"));
    TRY(add(p, kFull, "\r"));
    TRY(endadding(p));
    return leave(p);
  }();
  return {dir.read("filename"), Pty::normalise(p.transcript())};
}

TEST_F(SharedFile, SameDialogueSameBytesOnBothBuilds) {
  testing::AssertionResult ok86 = testing::AssertionSuccess();
  testing::AssertionResult ok64 = testing::AssertionSuccess();
  Outcome x86 = rundialogue(kX86, ok86);
  ASSERT_TRUE(ok86) << "32-bit build";
  Outcome x64 = rundialogue(kX64, ok64);
  ASSERT_TRUE(ok64) << "64-bit build";
  EXPECT_EQ(x86.file, stored(kRavi) + stored(kSparse) + stored(kFull));
  EXPECT_EQ(x86.file, x64.file);
  EXPECT_EQ(x86.transcript, x64.transcript) << "the two builds must behave alike";
}

}  // namespace
