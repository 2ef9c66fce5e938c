// End of input at every question of the program: standard input or the keys run out right there.
// The whole program then ends with status 0, writes exactly one newline after the question, and
// the data file holds all its whole records plus only the records that were entered completely.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "store/datafile.h"
#include "support/quicksettings.h"
#include "support/screens.h"
#include "support/testsupport.h"

namespace {

using testsupport::bytes;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::writefile;

// Runs the whole program once for each row of a table and stops one of its two sources, key
// presses or lines of standard input, right at a chosen question. A row's script leads from the
// sign-in to that question, and the row also gives the data file before, the end of the output and
// the data file after. The test sets up a directory for each row, runs the script, and checks the
// exit status, that the source was used up, the last text written and the files left behind. Fixed
// rows cover the named questions, and loops add those that differ only by a number.
enum class Ends { input, keys };

// Both scripts must reach the question together: the source named in ends stops there, while the
// other must already hold whatever the earlier questions take from it.
struct Row {
  std::string what;
  Ends ends;  // the channel that runs out
  // Passwords and waits for a key read from here. "zinc\r" is a wrong password that stops at the
  // refusal; with one more key, "zinc\r ", the run goes on to ask the name again.
  std::string keys;
  std::string input;
  // An empty string is a file that exists with no bytes, which is not the same as none: with none,
  // the test writes no data file at all.
  std::optional<std::string> before;  // the data file, or none
  std::string prompt;                 // what the output ends with, before the one newline
  // Differs from before only in rows where a change was completed before the end. The modify row
  // that enters NEW expects four bytes at offset 10 of the second record, the text and its closing
  // null, to be replaced and nothing else.
  std::optional<std::string> after;   // the data file afterwards, or none
};

const std::string& kR1 = testsupport::kFirstRecord;
const std::string& kR2 = testsupport::kSecondRecord;
// Deleting code R1 from these two records must leave exactly kR2, so a lost or shifted byte shows
// up in the comparison.
const std::string kFile = kR1 + kR2;

// The 17 answers of the add command, in the order it asks them.
std::string addanswers(int count = screens::kFields) {
  std::string s;
  // A smaller count stops the script part way: 2 gives "A1\nA2\n", so the third question finds no
  // input, and 0 gives an empty string, so the first one does.
  for (int p = 1; p <= count; ++p) s += "A" + std::to_string(p) + "\n";
  return s;
}

// The record those answers make, under code N1.
std::string added() {
  std::vector<std::string> fields(17);
  // The prompts do not follow the order of the record's fields. kAddOrder gives the 1-based field
  // that prompt p fills, so an entry of 3 at p = 1 would put "A1" in fields[2]. Each entry must
  // lie in 1 to 17, the size of the vector.
  for (int p = 1; p <= screens::kFields; ++p)
    fields[static_cast<std::size_t>(screens::kAddOrder[p - 1] - 1)] = "A" + std::to_string(p);
  return bytes(makerecord("N1", fields));
}

std::vector<Row> rows() {
  // Every row past the sign-in starts with these two, so its own text begins at the main menu: in
  // + "3\nx\nR2\n" chooses modify, then gives a name and a code.
  const std::string k = testsupport::kSignInKeys, in = testsupport::kSignInInput;
  const std::string& username = screens::kUsernamePrompt;
  const std::string& password = screens::kPasswordPrompt;
  const std::string& menu = screens::kMainMenu;
  std::vector<Row> t = {
      // sign-in and menu
      {"name", Ends::input, "", "", kFile, username, kFile},
      {"name after blank lines", Ends::input, "", "\n  \n\t\n", kFile, username, kFile},
      {"password, no key", Ends::keys, "", in, kFile, password, kFile},
      {"password after two keys", Ends::keys, "zi", in, kFile, password + "**", kFile},
      {"key after the welcome", Ends::keys, "zint\r", in, kFile, screens::kLoginContinue, kFile},
      {"key after a refusal", Ends::keys, "zinc\r", in, kFile, screens::kLoginRefused, kFile},
      {"name at the second attempt", Ends::input, "zinc\r ", in, kFile, username, kFile},
      {"key after the final refusal", Ends::keys, "a\r b\r c\r ", "x\ny\nz\n", kFile,
       screens::kLoginFinal, kFile},
      {"menu", Ends::input, k, in, kFile, menu, kFile},
      {"key after a wrong choice", Ends::keys, k, in + "9\n", kFile, screens::kWrongChoice, kFile},
      {"key after the farewell", Ends::keys, k, in + "6\n", kFile, screens::kFarewellTail, kFile},
      // add
      {"add: first name", Ends::input, k, in + "1\n", std::nullopt, screens::kAddFirstName,
       std::nullopt},
      {"add: code", Ends::input, k, in + "1\nx\n", kFile, screens::kAddCode, kFile},
      {"add: code asked again after one too long", Ends::input, k, in + "1\nx\nABCDEFGHIJ\n", kFile,
       screens::kAddCodeTooLong + screens::kAddCode, kFile},
      {"add: a field asked again after one too long", Ends::input, k,
       in + "1\nx\nN1\n" + std::string(30, 'N') + "\n", kFile,
       screens::toolong(29) + screens::kAddPrompts[0], kFile},
      {"add: another record? (key)", Ends::keys, k, in + "1\nx\nN1\n" + addanswers(), kFile,
       screens::kAddAdded + screens::kAddAnother, kFile + added()},
      {"add: another record? after a duplicate", Ends::keys, k, in + "1\nx\nR2\n", kFile,
       screens::kAddExists + screens::kAddAnother, kFile},
      {"add: the code of the next record", Ends::input, k + "y", in + "1\nx\nN1\n" + addanswers(),
       kFile, screens::kAddAnother + screens::kAddCode, kFile + added()},
      {"add: key at the end", Ends::keys, k + "n", in + "1\nx\nN1\n" + addanswers(), kFile,
       screens::kAddClosing, kFile + added()},
      // list
      {"list: key after the first record", Ends::keys, k, in + "4\n", kFile,
       screens::kListMore + screens::listview({"FIRST", "M", "40"}), kFile},
      {"list: key at the end of an empty file", Ends::keys, k, in + "4\n", "", screens::kListHeader,
       ""},
      // search
      {"search: name", Ends::input, k, in + "2\n", kFile, screens::kSearchName, kFile},
      {"search: code", Ends::input, k, in + "2\nx\n", kFile, screens::kSearchCode, kFile},
      {"search: go on? (character)", Ends::input, k, in + "2\nx\nnone\n", kFile,
       screens::kSearchResults + screens::kSearchAgain, kFile},
      {"search: key at the end", Ends::keys, k, in + "2\nx\nnone\nn\n", kFile,
       screens::kSearchResults + screens::kSearchAgain, kFile},
      // modify
      {"modify: name", Ends::input, k, in + "3\n", kFile, screens::kModifyName, kFile},
      {"modify: code", Ends::input, k, in + "3\nx\n", kFile, screens::kModifyCode, kFile},
      {"modify: option", Ends::input, k, in + "3\nx\nR2\n", kFile,
       screens::kModifyMenu + screens::kModifyChoice, kFile},
      {"modify: option asked again", Ends::input, k, in + "3\nx\nR2\n20\n", kFile,
       screens::kModifyElse + screens::kModifyChoice, kFile},
      {"modify: key after going back", Ends::keys, k, in + "3\nx\nR2\n19\n", kFile,
       screens::kModifyBack, kFile},
      {"modify: try again? (character)", Ends::input, k, in + "3\nx\nNONE\n", kFile,
       screens::kModifyNotFound + screens::kModifyTryAgain, kFile},
      {"modify: edit another? (character)", Ends::input, k, in + "3\nx\nR2\n1\nNEW\n", kFile,
       screens::kModifyAnother, kR1 + std::string(kR2).replace(10, 4, std::string("NEW") + '\0')},
      {"modify: key at the end", Ends::keys, k, in + "3\nx\nNONE\nn\n", kFile, screens::kModifyExit,
       kFile},
      // delete
      {"delete: name", Ends::input, k + "zint", in + "5\n", kFile, screens::kDeleteName, kFile},
      {"delete: code", Ends::input, k + "zint", in + "5\nx\n", kFile, screens::kDeleteCode, kFile},
      {"delete: key after the removal", Ends::keys, k + "zint", in + "5\nx\nR1\n", kFile,
       screens::kDeleted, kR2},
      {"delete: another? (character)", Ends::input, k + "zint ", in + "5\nx\nR1\n", kFile,
       screens::kDeleteAnother, kR2},
      {"delete: key at the end", Ends::keys, k + "zint ", in + "5\nx\nR1\nn\n", kFile,
       screens::kDeleteExit, kR2},
      {"delete: key after no data file", Ends::keys, k + "zint", in + "5\nx\n", std::nullopt,
       screens::kDeleteNoFile, std::nullopt},
  };
  // Stops at 3 because the fourth key completes the password and the name is asked next, which has
  // its own row. For n = 2 the keys add "zi" and the output must end in two stars.
  for (int n = 0; n < 4; ++n)
    t.push_back({"delete: password after " + std::to_string(n) + " keys", Ends::keys,
                 k + std::string("zint").substr(0, n), in + "5\n", kFile,
                 screens::kDeletePassword + std::string(n, '*'), kFile});
  // Every field of the add command, of the modify command's single options and of its whole
  // record: the input ends right at the question, and nothing of the record is written.
  for (int p = 1; p <= screens::kFields; ++p) {
    // With p = 1 no field is answered, with p = 17 the first 16 are. Even then the data file must
    // stay as it was, since the record is incomplete.
    t.push_back({"add: field " + std::to_string(p), Ends::input, k,
                 in + "1\nx\nN1\n" + addanswers(p - 1), kFile, screens::kAddPrompts[p - 1], kFile});
    // Only the option number is given, never a new value, so the second record must keep its old
    // field.
    t.push_back({"modify: option " + std::to_string(p), Ends::input, k,
                 in + "3\nx\nR2\n" + std::to_string(p) + "\n", kFile, screens::modifyprompt(p),
                 kFile});
    // Holds the p - 1 answers before the tested field, so p = 3 gives "W1\nW2\n". None of them may
    // reach the file, because the whole record is replaced only once all its fields are in.
    std::string some;
    for (int i = 1; i < p; ++i) some += "W" + std::to_string(i) + "\n";
    t.push_back({"modify: whole record, field " + std::to_string(p), Ends::input, k,
                 in + "3\nx\nR2\n18\n" + some, kFile, screens::kWholePrompts[p - 1], kFile});
  }
  return t;
}

class EndOfInput : public testsupport::InTempDir {
 protected:
  void SetUp() override { writefile(settings::kSettingsFile, testsupport::quicksettings()); }
};

TEST_F(EndOfInput, AtEveryQuestionTheProgramEndsWithOneNewlineAndLosesNothing) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.what);
    testsupport::TempDir dir;
    // The row has a directory of its own, so the settings written by SetUp are not there and the
    // sign-in needs them again. It also keeps the data file of one row from reaching the next.
    writefile(settings::kSettingsFile, testsupport::quicksettings());
    if (r.before) writefile(store::kDataFile, *r.before);
    testsupport::Run run = testsupport::runprogram(r.keys, r.input);
    EXPECT_EQ(run.status, 0);
    // Only the source that runs out is checked. Anything left in it would mean that the program
    // ended before it came to the question.
    if (r.ends == Ends::input) {
      EXPECT_EQ(run.inputleft, 0u);
    } else {
      EXPECT_EQ(run.keysleft, 0u);
    }
    const std::string end = r.prompt + "\n";
    // The subtraction below is unsigned and would wrap on a shorter output, making substr throw. A
    // failure here leaves the whole test, so the remaining rows are not run.
    ASSERT_GE(run.out.size(), end.size());
    // Comparing the tail exactly also catches a second newline, which would shift the text by one
    // character.
    EXPECT_EQ(run.out.substr(run.out.size() - end.size()), end)
        << "the output must end with the question and one newline; it ends with:\n"
        << run.out.substr(run.out.size() > 400 ? run.out.size() - 400 : 0);
    // Checked in both directions: a row without a file at the start, such as the first name of
    // add, must not leave one behind.
    EXPECT_EQ(testsupport::exists(store::kDataFile), r.after.has_value());
    if (r.after) {
      EXPECT_EQ(readfile(store::kDataFile), *r.after);
    }
    // Matters most for a delete that is cut off at a question, where the scratch file must be gone
    // although the command never finished.
    EXPECT_FALSE(testsupport::exists(store::kScratchFile));
  }
}

}  // namespace
