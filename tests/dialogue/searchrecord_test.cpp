// The search command: every record whose code is the one typed, ignoring the case of ASCII letters,
// in file order and in the full view; exact transcripts, and a data file that stays as it was.
#include <errno.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "console/device.h"
#include "store/sys.h"
#include "support/testsupport.h"

namespace {

using testsupport::bytes;
using testsupport::exists;
using testsupport::InTempDir;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::rundialogue;
using testsupport::writefile;

// Built from the device's own constant: testsupport::kClear may not be set yet during static
// initialisation.
const std::string kClear = console::kClearSequence;
const std::string kHeader = kClear +
                            "\n\n\t\t====================================\n"
                            "\t\t\t- SEARCH RECORDS -"
                            "\n\t\t====================================\n\n";
const std::string kName = "\n\tENTER THE PRISONER NAME TO BE SEARCHED:";
const std::string kCode = "\nENTER CONVICT CODE:";
const std::string kResults = kClear + "\nTHE WHOLE RECORD IS:";
const std::string kAgain = "\n\nWOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):";
const std::string kUnread = "\nTHE REST OF THE RECORDS COULD NOT BE READ.\n";

using Fields = std::vector<std::string>;  // display order, name first

const std::vector<std::string> kFullLabels = {
    "\nCONVICT'S NAME IS: ",
    "\nCONVICT'S GENDER IS: ",
    "\nCONVICT'S AGE IS: ",
    "\nCONVICT'S WEIGHT IS: ",
    "\nCONVICT'S HEIGHT IS: ",
    "\nCONVICT'S HAIRCOLOR IS: ",
    "\nCONVICT'S EYECOLOR IS: ",
    "\nCONVICT'S CRIME IS: ",
    "\nFACE DETAIL: ",
    "\nCOURT IS: ",
    "\nACT IS: ",
    "\nPRISONER'S CONVICTION IS: ",
    "\nADDRESS OF POLICE STATION: ",
    "\nPOLICE NUMBER IS: ",
    "\nCONVICT'S EMERGENCY CONTACT IS: ",
    "\nRELATION OF EMERGENCY CONTACT WITH CONVICT IS: ",
    "\nARRESTED DATE: ",
};

// One match as it is shown: a newline, the full view, a newline.
std::string shown(const Fields& f) {
  std::string s = "\n";
  for (std::size_t i = 0; i < kFullLabels.size(); ++i)
    s += kFullLabels[i] + (i < f.size() ? f[i] : "");
  return s + "\n";
}

// Every field different, so a label bound to the wrong member shows.
Fields distinct(const std::string& tag) {
  Fields f;
  for (int i = 1; i <= 17; ++i) f.push_back(tag + std::to_string(i));
  return f;
}

const Fields kP = distinct("P");
const Fields kQ = distinct("Q");
const Fields kR = distinct("R");
const Fields kS = distinct("S");
const Fields kT = distinct("T");
const Fields kU = distinct("U");

// Codes that differ from "ab1" in case only, and neighbours that must not match it.
const std::string kMixed = bytes(makerecord("AB1", kP)) + bytes(makerecord("X9", kQ)) +
                           bytes(makerecord("ab1", kR)) + bytes(makerecord("Ab1", kS)) +
                           bytes(makerecord("AB12", kT)) + bytes(makerecord("AB", kU));
const std::string kNine = bytes(makerecord("ABCDEFGHI", kP)) + bytes(makerecord("abcdefghi", kQ));

// A damaged record whose code fills all ten bytes, with no NUL.
std::string nonul() {
  std::string r = bytes(makerecord("", kR));
  r.replace(0, 10, "ABCDEFGHIJ");
  return r;
}

struct Case {
  const char* name;
  std::optional<std::string> file;  // data file bytes, or no file
  std::string keys;
  std::string input;
  std::string out;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class SearchDialogue : public InTempDir, public ::testing::WithParamInterface<Case> {};

TEST_P(SearchDialogue, ShowsEveryMatchInFileOrder) {
  const Case& c = GetParam();
  if (c.file) writefile("filename", *c.file);
  testsupport::Run run = rundialogue(c.keys, c.input, &searchrecord);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.status, -1) << "the command must return after its key pause";
  EXPECT_EQ(run.keysleft, 0u);
  if (c.file)
    EXPECT_EQ(readfile("filename"), *c.file) << "searching changes nothing";
  else
    EXPECT_FALSE(exists("filename")) << "searching creates nothing";
}

// What one cycle writes, from the name question to the Y/N question.
std::string cycle(const std::string& matches) {
  return kName + kCode + kResults + matches + kAgain;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchDialogue,
    ::testing::Values(
        Case{"MatchesAcrossCaseInFileOrder", kMixed, " ", "someone\nab1\nn\n",
             kHeader + cycle(shown(kP) + shown(kR) + shown(kS))},
        Case{"UpperCaseCodeFindsTheSame", kMixed, " ", "x\nAB1\nN\n",
             kHeader + cycle(shown(kP) + shown(kR) + shown(kS))},
        Case{"NoMatchShowsOnlyTheTitle", kMixed, " ", "x\nZZ9\nn\n", kHeader + cycle("")},
        Case{"PrefixOfACodeIsNoMatch", kMixed, " ", "x\nA\nn\n", kHeader + cycle("")},
        Case{"NoDataFileIsEmpty", std::nullopt, " ", "x\nab1\nn\n", kHeader + cycle("")},
        Case{"EmptyDataFile", std::string(), " ", "x\nab1\nn\n", kHeader + cycle("")},
        Case{"TwoCyclesOnTheSameScreen", kMixed, "\r", "x\nx9\nyes\nsomeone else\nAB12\nq\n",
             kHeader + cycle(shown(kQ)) + cycle(shown(kT))},
        Case{"EnterAsTheAnswerIsNo", kMixed, "k", "x\nX9\n\n", kHeader + cycle(shown(kQ))},
        Case{"TrailingBlankIsPartOfTheCode", kMixed, " ", "x\nab1 \nn\n", kHeader + cycle("")},
        Case{"LeadingBlankIsPartOfTheCode", kMixed, " ", "x\n ab1\nn\n", kHeader + cycle("")},
        Case{"NineCharactersMatchWhole", kNine, " ", "x\nAbCdEfGhI\nn\n",
             kHeader + cycle(shown(kP) + shown(kQ))},
        Case{"TenCharactersMatchNothing", kNine, " ", "x\nABCDEFGHIJ\nn\n", kHeader + cycle("")},
        Case{"LongerThanTheBufferMatchesNothing", kNine, " ",
             "x\nABCDEFGHI" + std::string(20, ' ') + "\nn\n", kHeader + cycle("")},
        Case{"TenCharactersMatchNoDamagedCodeEither", nonul() + kNine, " ", "x\nabcdefghij\nn\n",
             kHeader + cycle("")},
        Case{"EmptyCodeMatchesOnlyAnEmptyCode",
             bytes(makerecord("AB1", kP)) + bytes(makerecord("", kQ)), " ", "x\n\nn\n",
             kHeader + cycle(shown(kQ))},
        Case{"LongNameLineIsReadWhole", kMixed, " ", std::string(40, 'N') + "\nX9\nn\n",
             kHeader + cycle(shown(kQ))},
        Case{"CarriageReturnOfTheLineEndIsNotPartOfTheCode", kMixed, " ", "x\r\nx9\r\nn\r\n",
             kHeader + cycle(shown(kQ))},
        Case{"TrailingShortPieceIsNeverShown",
             bytes(makerecord("AB1", kP)) + bytes(makerecord("AB1", kQ)).substr(0, 385), " ",
             "x\nab1\nn\n", kHeader + cycle(shown(kP))}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class Search : public InTempDir {};

// The answer line's rest is dropped before the next name, so "yes" is one answer, not three lines.
TEST_F(Search, AnswerYesThenTheNameIsAFreshLine) {
  writefile("filename", kMixed);
  testsupport::Run run = rundialogue(" ", "x\nzz\nyes please\nNAME\nab1\nn\n", &searchrecord);
  EXPECT_EQ(run.out, kHeader + cycle("") + cycle(shown(kP) + shown(kR) + shown(kS)));
  EXPECT_EQ(run.status, -1);
}

TEST_F(Search, DataFileThatCannotBeOpenedIsEmpty) {
  ASSERT_EQ(mkdir("filename", 0700), 0);
  testsupport::Run run = rundialogue(" ", "x\nab1\nn\n", &searchrecord);
  EXPECT_EQ(run.out, kHeader + cycle(""));
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.keysleft, 0u);
}

// The first read hands out one record, every later one fails.
int readcalls = 0;

long onerecordthenfail(int fd, void* buf, std::size_t n) {
  if (++readcalls == 1) return store::realsys().read(fd, buf, n < 386 ? n : 386);
  errno = EIO;
  return -1;
}

TEST_F(Search, ReadErrorIsToldNotPassedOffAsNoMatch) {
  writefile("filename", kMixed);
  store::Sys faulty = store::realsys();
  faulty.read = onerecordthenfail;
  readcalls = 0;
  testsupport::Run run{};
  {
    store::SysScope scope(faulty);
    run = rundialogue(" ", "x\nab1\nn\n", &searchrecord);
  }
  EXPECT_EQ(run.out, kHeader + cycle(shown(kP) + kUnread));
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(readfile("filename"), kMixed);
}

// Ending the input at the final key pause ends the dialogue there, with nothing written after it.
TEST_F(Search, EndsWithASilentKeyPause) {
  writefile("filename", kMixed);
  testsupport::Run run = rundialogue("", "x\nX9\nn\n", &searchrecord);
  EXPECT_TRUE(run.endofinput);
  EXPECT_EQ(run.out, kHeader + cycle(shown(kQ)));
}

}  // namespace
