// The whole program in-process: sign-in, the banner once, the main menu, its wrong choices, the
// hand-over of pending input to the commands, and the ways the program ends.
#include <gtest/gtest.h>

#include <string>

#include "commands/commands.h"
#include "support/screens.h"
#include "support/testsupport.h"

namespace {

using testsupport::bytes;
using testsupport::kClear;
using testsupport::kSignInInput;
using testsupport::kSignInKeys;
using testsupport::kSignInOutput;
using testsupport::makerecord;
using testsupport::runprogram;

using screens::kBanner;
using screens::kFarewellTail;
using screens::kMainMenu;
using screens::kWrongChoice;

std::string farewellhead() {
  return kClear + screens::kFarewellHead;
}

// What the program writes up to its first menu.
std::string start() {
  return kSignInOutput + kBanner + kMainMenu;
}

// Splits a transcript that ends with the farewell into what came before it; the credit line between
// the fixed texts is ours to word, but it is one line of text with no newline of its own.
testing::AssertionResult endswithfarewell(const std::string& out, std::string& before) {
  const std::string head_text = farewellhead();
  std::size_t head = out.rfind(head_text);
  if (head == std::string::npos) return testing::AssertionFailure() << "no farewell in " << out;
  std::string rest = out.substr(head + head_text.size());
  if (rest.size() < kFarewellTail.size() ||
      rest.compare(rest.size() - kFarewellTail.size(), kFarewellTail.size(), kFarewellTail) != 0)
    return testing::AssertionFailure() << "the farewell does not end in \"\\n\\n \": " << rest;
  std::string credit = rest.substr(0, rest.size() - kFarewellTail.size());
  if (credit.empty()) return testing::AssertionFailure() << "no credit line";
  for (char c : credit) {
    if (static_cast<unsigned char>(c) < 0x20)
      return testing::AssertionFailure() << "the credit line holds a control byte: " << credit;
  }
  before = out.substr(0, head);
  return testing::AssertionSuccess();
}

using Menu = testsupport::InTempDir;

TEST_F(Menu, EndOfInputAtTheMenuWritesOneNewlineAndEndsWithStatusZero) {
  testsupport::Run run = runprogram(kSignInKeys, kSignInInput);
  EXPECT_EQ(run.out, start() + "\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.keysleft, 0u);
  EXPECT_EQ(run.inputleft, 0u);
}

TEST_F(Menu, ChoiceSixSaysFarewellWaitsForOneKeyAndEndsWithStatusZero) {
  testsupport::Run run = runprogram(kSignInKeys + "qr", kSignInInput + "6\n1\n");
  std::string before;
  ASSERT_TRUE(endswithfarewell(run.out, before));
  EXPECT_EQ(before, start());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.keysleft, 1u) << "the farewell takes exactly one key";

  // Without that key the farewell is still waiting when the keys run out.
  run = runprogram(kSignInKeys, kSignInInput + "6\n");
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  ASSERT_TRUE(endswithfarewell(run.out.substr(0, run.out.size() - 1), before));
  EXPECT_EQ(before, start());
  EXPECT_EQ(run.status, 0);
}

TEST_F(Menu, WrongChoiceIsAnsweredOnceAndTheMenuComesBack) {
  // Each entry, then 6 on the next line: one wrong-choice message, one key, a cleared screen, the
  // menu again (the banner only once), and the farewell.
  const char* entries[] = {
      "0",
      "7",
      "-1",
      "abc",
      "abc 7",  // the discard drops the rest of the line, so 7 is never seen
      "-x",
      "+",
      "-",
      "x6",
      "2147483648",            // one past int32
      "-2147483649",           // one below
      "-2147483648",           // int32, but no choice
      "4294967297",            // 2^32 + 1: must not select 1
      "4294967302",            // 2^32 + 6: must not leave
      "-4294967290",           // -(2^32 - 6)
      "18446744073709551617",  // 2^64 + 1
      "99999999999999999999999999999999999999999999999999",
  };
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    testsupport::Run run = runprogram(kSignInKeys + "kq", kSignInInput + entry + "\n6\n");
    std::string before;
    ASSERT_TRUE(endswithfarewell(run.out, before));
    EXPECT_EQ(before, start() + kWrongChoice + kClear + kMainMenu);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.keysleft, 0u);
  }
}

TEST_F(Menu, AfterAWrongEntryTheNextMenuWaitsForANewOne) {
  for (const char* entry : {"abc\n", "0\n", "4294967297\n", "abc"}) {
    SCOPED_TRACE(entry);
    testsupport::Run run = runprogram(kSignInKeys + "k", kSignInInput + entry);
    EXPECT_EQ(run.out, start() + kWrongChoice + kClear + kMainMenu + "\n");
    EXPECT_EQ(run.status, 0);
  }
  // The wrong-choice message waits for its key.
  testsupport::Run run = runprogram(kSignInKeys, kSignInInput + "abc\n6\n");
  EXPECT_EQ(run.out, start() + kWrongChoice + "\n");
  EXPECT_EQ(run.status, 0);
}

TEST_F(Menu, SeveralChoicesTypedAheadRunInTurn) {
  // Lines typed ahead are never dropped, and only an entry that is no number drops the rest of
  // its line: a number, even one out of range, leaves what follows it for the next menu.
  struct Case {
    const char* input;
    int wrong;
  };
  const Case cases[] = {
      {"0\nabc def\n6\n", 2},
      {"0 7 6\n", 2},
      {"4294967297 0\n6\n", 2},
      {"abc 0\n0\n6\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    testsupport::Run run = runprogram(kSignInKeys + "abq", kSignInInput + c.input);
    std::string before;
    ASSERT_TRUE(endswithfarewell(run.out, before));
    std::string expected = start();
    for (int k = 0; k < c.wrong; ++k) expected += kWrongChoice + kClear + kMainMenu;
    EXPECT_EQ(before, expected);
    EXPECT_EQ(run.keysleft, 0u);
  }
}

TEST_F(Menu, LeftoverOfANoAnswerIsOneWrongChoice) {
  // What a character answer typed as 'no' leaves at the menu: 'o' and its newline.
  testsupport::Run run = runprogram(kSignInKeys + "kq", kSignInInput + "o\n6\n");
  std::string before;
  ASSERT_TRUE(endswithfarewell(run.out, before));
  EXPECT_EQ(before, start() + kWrongChoice + kClear + kMainMenu);
}

TEST_F(Menu, EveryChoiceOpensItsCommandsScreen) {
  struct Case {
    const char* choice;
    std::string screen;
  };
  const Case cases[] = {
      {"1", kClear + screens::kAddHeader},
      {"2", kClear + screens::kSearchHeader},
      {"3", kClear + screens::kModifyHeader},
      {"4", kClear + screens::kListHeader},
      {"5", kClear + screens::kDeleteHeader},
      // Leading blanks and a sign are part of a number.
      {"  +4", kClear + screens::kListHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    testsupport::Run run = runprogram(kSignInKeys, kSignInInput + c.choice + "\n");
    EXPECT_EQ(run.out.substr(0, start().size() + c.screen.size()), start() + c.screen);
    EXPECT_EQ(run.status, 0);
  }
}

TEST_F(Menu, ChoicesOnOneLineRunListThenSearch) {
  testsupport::writefile(
      "filename", bytes(makerecord("AB1", {"FIRST"})) + bytes(makerecord("CD2", {"SECOND"})));
  // What the two commands write on their own, from a fresh line each.
  const std::string listkeys = "xyz";
  const std::string searchinput = "SOMEONE\nab1\nno\n";
  const std::string list = testsupport::rundialogue(listkeys, "", &viewrecord).out;
  const testsupport::Run search = testsupport::rundialogue("s", searchinput, &searchrecord);
  // Neither is empty: the list shows both records in order, the search finds 'AB1' only.
  ASSERT_NE(list.find("FIRST"), std::string::npos);
  ASSERT_NE(list.find("SECOND", list.find("FIRST")), std::string::npos);
  ASSERT_EQ(search.status, -1) << "the search returns to the menu by itself";
  ASSERT_NE(search.out.find("\nTHE WHOLE RECORD IS:"), std::string::npos);
  ASSERT_NE(search.out.find("FIRST"), std::string::npos);
  ASSERT_EQ(search.out.find("SECOND"), std::string::npos);

  // '4 2' on one line: the list, then at the next menu the search without a new entry. The
  // search's 'no' leaves 'o' pending: the next menu answers it as a wrong choice at once.
  testsupport::Run run = runprogram(kSignInKeys + listkeys + "s" + "k" + "q",
                                    kSignInInput + "4 2\n" + searchinput + "6\n");
  std::string before;
  ASSERT_TRUE(endswithfarewell(run.out, before));
  EXPECT_EQ(before, start() + list + kClear + kMainMenu + search.out + kClear + kMainMenu +
                        kWrongChoice + kClear + kMainMenu);
  EXPECT_EQ(run.keysleft, 0u);
  EXPECT_EQ(testsupport::readfile("filename"),
            bytes(makerecord("AB1", {"FIRST"})) + bytes(makerecord("CD2", {"SECOND"})));
}

}  // namespace
