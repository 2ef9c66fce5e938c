// The 32-bit and the 64-bit program share one data file: what either adds, the other lists field
// for field, and the same dialogue leaves the same bytes whichever build ran it. Both real
// binaries run under a terminal, driven as an operator would drive them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2esupport.h"

namespace {

using e2e::add;
using e2e::choose;
using e2e::Convict;
using e2e::endadding;
using e2e::key;
using e2e::leave;
using e2e::line;
using e2e::Pty;
using e2e::readfile;
using e2e::record;
using e2e::signin;
using e2e::startadding;

const std::string kX86 = e2e::presetbuild("x86");
const std::string kX64 = e2e::presetbuild("x64");

std::string listview(const Convict& c) {
  return screens::listview(c.fields);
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

// The list command, checking that it shows exactly `expected`, one record after another.
testing::AssertionResult list(Pty& p, const std::vector<Convict>& expected) {
  TRY(choose(p, "4"));
  TRY(p.expect("- LIST RECORDS -"));
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const Convict& c = expected[k];
    TRY(p.expect("::PRESS ENTER TO VIEW MORE RECORDS!::\r\n"));
    const std::string last = std::string(screens::kListLabels[16] + 1) + c.fields[16];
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
  if (between != screens::kClear + "\n\n\t\t")
    return testing::AssertionFailure()
           << "after the last record: " << testing::PrintToString(between);
  return testing::AssertionSuccess();
}

class SharedFile : public ::testing::Test {
 protected:
  void SetUp() override { e2e::requirebuilds({kX86, kX64}); }
};

void addbyoneandlistbytheother(const std::string& writer, const std::string& reader) {
  e2e::TempDir dir("vardock-shared");
  {
    Pty p = Pty::spawn(writer, {}, dir.path());
    ASSERT_TRUE(signin(p));
    ASSERT_TRUE(startadding(p, "SOMEONE"));
    ASSERT_TRUE(add(p, kRavi, "y"));
    ASSERT_TRUE(add(p, kFull, "n"));
    ASSERT_TRUE(endadding(p));
    ASSERT_TRUE(leave(p));
  }
  ASSERT_EQ(readfile(dir.file("filename")), record(kRavi) + record(kFull));
  {
    Pty p = Pty::spawn(reader, {}, dir.path());
    ASSERT_TRUE(signin(p));
    ASSERT_TRUE(list(p, {kRavi, kFull}));
    ASSERT_TRUE(leave(p));
  }
  EXPECT_EQ(readfile(dir.file("filename")), record(kRavi) + record(kFull))
      << "listing changes nothing";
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
  e2e::TempDir dir("vardock-shared");
  Pty p = Pty::spawn(bin, {}, dir.path());
  ok = [&]() -> testing::AssertionResult {
    TRY(signin(p));
    TRY(startadding(p, "SOMEONE"));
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
  return {readfile(dir.file("filename")), Pty::normalise(p.transcript())};
}

TEST_F(SharedFile, SameDialogueSameBytesOnBothBuilds) {
  testing::AssertionResult ok86 = testing::AssertionSuccess();
  testing::AssertionResult ok64 = testing::AssertionSuccess();
  Outcome x86 = rundialogue(kX86, ok86);
  ASSERT_TRUE(ok86) << "32-bit build";
  Outcome x64 = rundialogue(kX64, ok64);
  ASSERT_TRUE(ok64) << "64-bit build";
  EXPECT_EQ(x86.file, record(kRavi) + record(kSparse) + record(kFull));
  EXPECT_EQ(x86.file, x64.file);
  EXPECT_EQ(x86.transcript, x64.transcript) << "the two builds must behave alike";
}

}  // namespace
