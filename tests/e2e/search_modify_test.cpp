// Search and modify in the real program under a pseudo-terminal, from the sign-in to the exit: what
// the operator sees after each answer, and the data file's bytes afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2esupport.h"

namespace {

using e2e::kClear;
using e2e::labelled;
using e2e::onterminal;
using e2e::Pty;
using e2e::record;

using Fields = std::vector<std::string>;  // display order, name first

Fields distinct(const std::string& tag) {
  Fields f;
  for (int i = 1; i <= 17; ++i) f.push_back(tag + std::to_string(i));
  return f;
}

const Fields kP = distinct("P");
const Fields kQ = distinct("Q");
const Fields kR = distinct("R");
// Two codes that differ only in case, and one other.
const std::string kFile = record("AB1", kP) + record("X9", kQ) + record("ab1", kR);

TEST(SearchUnderTerminal, ShowsEveryCodeThatMatchesBarCaseThenWaitsForAKey) {
  e2e::TempDir dir("vardock-edit");
  e2e::writefile(dir.file("filename"), kFile);
  Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path());
  ASSERT_TRUE(e2e::signin(p));
  ASSERT_TRUE(p.expect("=> ENTER YOUR CHOICE:"));

  p.sendline("2");
  ASSERT_TRUE(p.expect(onterminal("\n\tENTER THE PRISONER NAME TO BE SEARCHED:")));
  EXPECT_EQ(Pty::normalise(p.before()),
            "2\n" + kClear +
                "\n\n\t\t====================================\n\t\t\t- SEARCH RECORDS -"
                "\n\t\t====================================\n\n");
  p.sendline("RAVI");
  ASSERT_TRUE(p.expect(onterminal("\nENTER CONVICT CODE:")));
  p.sendline("aB1");
  ASSERT_TRUE(p.expect(onterminal("\n\nWOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):")));
  EXPECT_EQ(Pty::normalise(p.before()), "aB1\n" + kClear + "\nTHE WHOLE RECORD IS:" + "\n" +
                                            labelled(e2e::kFullLabels, kP) + "\n\n" +
                                            labelled(e2e::kFullLabels, kR) + "\n");
  p.sendline("n");
  ASSERT_TRUE(e2e::awaitkeymode(p));
  p.send("k");
  ASSERT_TRUE(p.expect(kClear));
  EXPECT_EQ(Pty::normalise(p.before()), "n\n") << "the key pause shows nothing, nor the key";
  EXPECT_TRUE(e2e::leave(p));
  EXPECT_EQ(e2e::readfile(dir.file("filename")), kFile);
}

TEST(ModifyUnderTerminal, OneFieldChangesInPlaceAndTheNewRecordIsShown) {
  e2e::TempDir dir("vardock-edit");
  e2e::writefile(dir.file("filename"), kFile);
  Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path());
  ASSERT_TRUE(e2e::signin(p));
  ASSERT_TRUE(p.expect("=> ENTER YOUR CHOICE:"));

  p.sendline("3");
  ASSERT_TRUE(p.expect(onterminal("\n\tENTER THE CONVICT'S' NAME TO BE EDITED:")));
  p.sendline("MEENA");
  ASSERT_TRUE(p.expect(onterminal("\n\tENTER ID:")));
  p.sendline("X9");
  ASSERT_TRUE(p.expect(onterminal("\n19.GO BACK TO MAIN MENU.\n\tENTER YOUR CHOICE:")));
  const std::string seen = Pty::normalise(p.before());
  EXPECT_EQ(
      seen.substr(0, seen.find("\n\n\t\tWHAT WOULD YOU LIKE TO EDIT..")),
      "X9\n\nYOUR OLD RECORD WAS AS:\nCONVICT'S NAME: Q1\nCONVICT'S SEX: Q2\nCONVICT'S AGE: Q3"
      "\nCONVICT'S WEIGHT: Q4\nCONVICT'S HEIGHT: Q5\nCONVICT'S HAIRCOLOR: Q6"
      "\nCONVICT'S EYECOLOR: Q7\nCONVICT'S CRIME: Q8\nFACE DETAILS: Q9\nCOURT: Q10"
      "\nCONVICT'S ACT: Q11\nCONVICT'S CONVICTION: Q12\nADDRESS OF POLICE STATION: Q13"
      "\nPOLICE NUMBER: Q14\nCONVICT'S EMERGENCY CONTACT: Q15"
      "\nRELATION OF EMERGENCY CONTACT WITH CONVICT: Q16\nARRESTED DATE: Q17");
  p.sendline("20");
  ASSERT_TRUE(
      p.expect(onterminal("\nYOU TYPED SOMETHING ELSE...TRY AGAIN\n\n\tENTER YOUR CHOICE:")));
  p.sendline("17");
  ASSERT_TRUE(p.expect(onterminal("ENTER THE NEW DATA:\nARRESTED DATE:")));
  p.sendline("01-02-2024");
  ASSERT_TRUE(p.expect(onterminal("\n\n\tWOULD YOU LIKE TO EDIT ANOTHER RECORD.(Y/N)")));
  Fields changed = kQ;
  changed[16] = "01-02-2024";
  EXPECT_EQ(Pty::normalise(p.before()),
            "01-02-2024\n" + kClear +
                "\n\t\tEDITING COMPLETED...\n--------------------\nTHE NEW RECORD IS:\n"
                "--------------------\n" +
                labelled(e2e::kListLabels, changed));
  p.sendline("n");
  ASSERT_TRUE(p.expect("\tPRESS ENTER TO EXIT EDITING MENU."));
  ASSERT_TRUE(e2e::awaitkeymode(p));
  p.send("\r");
  EXPECT_TRUE(e2e::leave(p));
  EXPECT_EQ(e2e::readfile(dir.file("filename")),
            record("AB1", kP) + record("X9", changed) + record("ab1", kR));
}

}  // namespace
