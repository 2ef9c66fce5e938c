// End of input at every question of the program: standard input or the keys run out right there.
// The whole program then ends with status 0, writes exactly one newline after the question, and
// the data file holds all its whole records plus only the records that were entered completely.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/catalogue.h"
#include "store/datafile.h"
#include "store/settings.h"
#include "support/quicksettings.h"
#include "support/testsupport.h"

namespace {

using testsupport::bytes;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::writefile;

enum class Ends { input, keys };

struct Row {
  std::string what;
  Ends ends;  // the channel that runs out
  std::string keys;
  std::string input;
  std::optional<std::string> before;  // the data file, or none
  std::string prompt;                 // what the output ends with, before the one newline
  std::optional<std::string> after;   // the data file afterwards, or none
};

const std::string kSignKeys = "zint\r ";  // the password, Enter, the key after the welcome
const std::string kSignInput = "kobu\n";

const std::string kR1 = bytes(makerecord("R1", {"FIRST", "M", "40"}));
const std::string kR2 = bytes(makerecord("R2", {"SECOND", "F", "50"}));
const std::string kFile = kR1 + kR2;

// The 17 answers of the add command, in the order it asks them.
std::string addanswers(int count = commands::kFieldCount) {
  std::string s;
  for (int p = 1; p <= count; ++p) s += "A" + std::to_string(p) + "\n";
  return s;
}

// The record those answers make, under code N1.
std::string added() {
  std::vector<std::string> fields(17);
  for (int p = 1; p <= commands::kFieldCount; ++p) {
    const commands::Field& f = commands::addfield(p);
    for (int i = 0; i < commands::kFieldCount; ++i)
      if (&commands::kFields[i] == &f)
        fields[static_cast<std::size_t>(i)] = "A" + std::to_string(p);
  }
  return bytes(makerecord("N1", fields));
}

std::vector<Row> rows() {
  const std::string k = kSignKeys, in = kSignInput;
  const std::string username = " \n                       ENTER USERNAME:-";
  const std::string password = " \n                       ENTER PASSWORD:-";
  const std::string menu = "\n\n\t=> ENTER YOUR CHOICE:";
  std::vector<Row> t = {
      // sign-in and menu
      {"name", Ends::input, "", "", kFile, username, kFile},
      {"name after blank lines", Ends::input, "", "\n  \n\t\n", kFile, username, kFile},
      {"password, no key", Ends::keys, "", in, kFile, password, kFile},
      {"password after two keys", Ends::keys, "zi", in, kFile, password + "**", kFile},
      {"key after the welcome", Ends::keys, "zint\r", in, kFile,
       "\n\n\n\t\t\tPress any key to continue...", kFile},
      {"key after a refusal", Ends::keys, "zinc\r", in, kFile,
       "\n        SORRY !!!!  LOGIN IS UNSUCESSFUL", kFile},
      {"name at the second attempt", Ends::input, "zinc\r ", in, kFile, username, kFile},
      {"key after the final refusal", Ends::keys, "a\r b\r c\r ", "x\ny\nz\n", kFile,
       "\nSorry you have entered the wrong username and password for three times!!!", kFile},
      {"menu", Ends::input, k, in, kFile, menu, kFile},
      {"key after a wrong choice", Ends::keys, k, in + "9\n", kFile,
       "\nYOU ENTERED WRONG CHOICE.\nPRESS ANY KEY TO TRY AGAIN", kFile},
      {"key after the farewell", Ends::keys, k, in + "6\n", kFile, "\n\n ", kFile},
      // add
      {"add: first name", Ends::input, k, in + "1\n", std::nullopt,
       "\n\n\tENTER FIRST NAME OF CONVICT(To Check whether record exists or not): ", std::nullopt},
      {"add: code", Ends::input, k, in + "1\nx\n", kFile,
       "\tENTER CONVICT CODE(To check whether it matches or not): ", kFile},
      {"add: code asked again after one too long", Ends::input, k, in + "1\nx\nABCDEFGHIJ\n", kFile,
       "\n\tTHE CONVICT CODE IS TOO LONG: AT MOST 9 CHARACTERS. TRY AGAIN.\n"
       "\tENTER CONVICT CODE(To check whether it matches or not): ",
       kFile},
      {"add: a field asked again after one too long", Ends::input, k,
       in + "1\nx\nN1\n" + std::string(30, 'N') + "\n", kFile,
       std::string("\n\tTOO LONG: AT MOST 29 CHARACTERS HERE. TRY AGAIN.\n") +
           commands::addfield(1).addprompt,
       kFile},
      {"add: another record? (key)", Ends::keys, k, in + "1\nx\nN1\n" + addanswers(), kFile,
       "\nYOUR RECORD IS ADDED...\n\n\tADD ANOTHER RECORD...(Y/N) \t", kFile + added()},
      {"add: another record? after a duplicate", Ends::keys, k, in + "1\nx\nR2\n", kFile,
       "\n\tTHE RECORD ALREADY EXISTS.\n\n\tADD ANOTHER RECORD...(Y/N) \t", kFile},
      {"add: the code of the next record", Ends::input, k + "y", in + "1\nx\nN1\n" + addanswers(),
       kFile,
       "\n\tADD ANOTHER RECORD...(Y/N) \t\tENTER CONVICT CODE(To check whether it matches "
       "or not): ",
       kFile + added()},
      {"add: key at the end", Ends::keys, k + "n", in + "1\nx\nN1\n" + addanswers(), kFile,
       "\n\n\tPRESS ANY KEY TO EXIT...", kFile + added()},
      // list
      {"list: key after the first record", Ends::keys, k, in + "4\n", kFile,
       "\nCONVICT'S AGE IS: 40\nCONVICT'S WEIGHT IS: \nCONVICT'S HEIGHT IS: "
       "\nCONVICT'S HAIRCOLOR IS: \nCONVICT'S EYECOLOR IS: \nCONVICT'S CRIME IS: "
       "\nFACE DETAILS: \nCOURT IS: \nACT: \nCONVICT'S CONVICTION IS: "
       "\nADDRESS OF POLICE STATION: \nPOLICE NUMBER: \nCONVICT'S EMERGENCY CONTACT IS: "
       "\nRELATION OF EMERGENCY CONTACT WITH CONVICT IS: \nARRESTED DATE: ",
       kFile},
      {"list: key at the end of an empty file", Ends::keys, k, in + "4\n", "",
       "\t\t\t - LIST RECORDS -\n\t\t====================================\n", ""},
      // search
      {"search: name", Ends::input, k, in + "2\n", kFile,
       "\n\tENTER THE PRISONER NAME TO BE SEARCHED:", kFile},
      {"search: code", Ends::input, k, in + "2\nx\n", kFile, "\nENTER CONVICT CODE:", kFile},
      {"search: go on? (character)", Ends::input, k, in + "2\nx\nnone\n", kFile,
       "\nTHE WHOLE RECORD IS:\n\nWOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):", kFile},
      {"search: key at the end", Ends::keys, k, in + "2\nx\nnone\nn\n", kFile,
       "\nTHE WHOLE RECORD IS:\n\nWOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):", kFile},
      // modify
      {"modify: name", Ends::input, k, in + "3\n", kFile,
       "\n\tENTER THE CONVICT'S' NAME TO BE EDITED:", kFile},
      {"modify: code", Ends::input, k, in + "3\nx\n", kFile, "\n\tENTER ID:", kFile},
      {"modify: option", Ends::input, k, in + "3\nx\nR2\n", kFile,
       "\n19.GO BACK TO MAIN MENU.\n\tENTER YOUR CHOICE:", kFile},
      {"modify: option asked again", Ends::input, k, in + "3\nx\nR2\n20\n", kFile,
       "\nYOU TYPED SOMETHING ELSE...TRY AGAIN\n\n\tENTER YOUR CHOICE:", kFile},
      {"modify: key after going back", Ends::keys, k, in + "3\nx\nR2\n19\n", kFile,
       "\nPRESS ANY KEY TO GO BACK...\n", kFile},
      {"modify: try again? (character)", Ends::input, k, in + "3\nx\nNONE\n", kFile,
       "\nTHE RECORD DOES NOT EXIST::\n\nWOULD YOU LIKE TO TRY AGAIN...(Y/N)", kFile},
      {"modify: edit another? (character)", Ends::input, k, in + "3\nx\nR2\n1\nNEW\n", kFile,
       "\n\n\tWOULD YOU LIKE TO EDIT ANOTHER RECORD.(Y/N)",
       kR1 + std::string(kR2).replace(10, 4, std::string("NEW") + '\0')},
      {"modify: key at the end", Ends::keys, k, in + "3\nx\nNONE\nn\n", kFile,
       "\tPRESS ENTER TO EXIT EDITING MENU.", kFile},
      // delete
      {"delete: name", Ends::input, k + "zint", in + "5\n", kFile,
       "\n\tENTER THE NAME OF CONVICT TO BE DELETED:", kFile},
      {"delete: code", Ends::input, k + "zint", in + "5\nx\n", kFile,
       "\n\tENTER THE ID OF RECORD TO BE DELETED:", kFile},
      {"delete: key after the removal", Ends::keys, k + "zint", in + "5\nx\nR1\n", kFile,
       "\nDELETED SUCCESFULLY...", kR2},
      {"delete: another? (character)", Ends::input, k + "zint ", in + "5\nx\nR1\n", kFile,
       "\n\tDO YOU LIKE TO DELETE ANOTHER RECORD.(Y/N):", kR2},
      {"delete: key at the end", Ends::keys, k + "zint ", in + "5\nx\nR1\nn\n", kFile,
       "\n\n\tPRESS ANY KEY TO EXIT...", kR2},
      {"delete: key after no data file", Ends::keys, k + "zint", in + "5\nx\n", std::nullopt,
       "\nTHE FILE DOES NOT EXIST\nPRESS ANY KEY TO GO BACK.", std::nullopt},
  };
  for (int n = 0; n < 4; ++n)
    t.push_back({"delete: password after " + std::to_string(n) + " keys", Ends::keys,
                 k + std::string("zint").substr(0, n), in + "5\n", kFile,
                 "\nENTER PASSWORD\n" + std::string(n, '*'), kFile});
  // Every field of the add command, of the modify command's single options and of its whole
  // record: the input ends right at the question, and nothing of the record is written.
  for (int p = 1; p <= commands::kFieldCount; ++p) {
    t.push_back({"add: field " + std::to_string(p), Ends::input, k,
                 in + "1\nx\nN1\n" + addanswers(p - 1), kFile, commands::addfield(p).addprompt,
                 kFile});
    const commands::Field& f = commands::kFields[p - 1];
    t.push_back({"modify: option " + std::to_string(p), Ends::input, k,
                 in + "3\nx\nR2\n" + std::to_string(p) + "\n", kFile,
                 std::string(p <= 4 ? "\n" : "") + "ENTER THE NEW DATA:" + f.modifyprompt, kFile});
    std::string some;
    for (int i = 1; i < p; ++i) some += "W" + std::to_string(i) + "\n";
    t.push_back({"modify: whole record, field " + std::to_string(p), Ends::input, k,
                 in + "3\nx\nR2\n18\n" + some, kFile, f.wholeprompt, kFile});
  }
  return t;
}

class EndOfInput : public testsupport::InTempDir {
 protected:
  void SetUp() override { writefile(store::kSettingsFile, testsupport::quicksettings()); }
};

TEST_F(EndOfInput, AtEveryQuestionTheProgramEndsWithOneNewlineAndLosesNothing) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.what);
    testsupport::TempDir dir;
    writefile(store::kSettingsFile, testsupport::quicksettings());
    if (r.before) writefile(store::kDataFile, *r.before);
    testsupport::Run run = testsupport::runprogram(r.keys, r.input);
    EXPECT_EQ(run.status, 0);
    if (r.ends == Ends::input) {
      EXPECT_EQ(run.inputleft, 0u);
    } else {
      EXPECT_EQ(run.keysleft, 0u);
    }
    const std::string end = r.prompt + "\n";
    ASSERT_GE(run.out.size(), end.size());
    EXPECT_EQ(run.out.substr(run.out.size() - end.size()), end)
        << "the output must end with the question and one newline; it ends with:\n"
        << run.out.substr(run.out.size() > 400 ? run.out.size() - 400 : 0);
    EXPECT_EQ(testsupport::exists(store::kDataFile), r.after.has_value());
    if (r.after) {
      EXPECT_EQ(readfile(store::kDataFile), *r.after);
    }
    EXPECT_FALSE(testsupport::exists(store::kScratchFile));
  }
}

}  // namespace
