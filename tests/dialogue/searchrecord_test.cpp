// The search command: every record whose code is the one typed, ignoring the case of ASCII letters,
// in file order and in the full view; exact transcripts, and a data file that stays as it was.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "support/faults.h"
#include "support/screens.h"
#include "support/testsupport.h"

namespace {

using testsupport::bytes;
using testsupport::distinct;
using testsupport::exists;
using testsupport::Fields;
using testsupport::InTempDir;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::rundialogue;
using testsupport::writefile;

const std::string kHeader = screens::kClear + screens::kSearchHeader;

// One match as it is shown: a newline, the full view, a newline.
std::string shown(const Fields& f) {
  return "\n" + screens::fullview(f) + "\n";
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

using Case = testsupport::DialogueCase;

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
  return screens::kSearchName + screens::kSearchCode + screens::kClear + screens::kSearchResults +
         matches + screens::kSearchAgain;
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
    testsupport::CaseName());

class Search : public InTempDir {};

// The answer line's rest is dropped before the next name, so "yes" is one answer, not three lines.
TEST_F(Search, AnswerYesThenTheNameIsAFreshLine) {
  writefile("filename", kMixed);
  testsupport::Run run = rundialogue(" ", "x\nzz\nyes please\nNAME\nab1\nn\n", &searchrecord);
  EXPECT_EQ(run.out, kHeader + cycle("") + cycle(shown(kP) + shown(kR) + shown(kS)));
  EXPECT_EQ(run.status, -1);
}

// Only a register that is not there holds no match; one that cannot be opened says why.
TEST_F(Search, DataFileThatCannotBeOpenedSaysWhy) {
  testsupport::Run absent = rundialogue(" ", "x\nab1\nn\n", &searchrecord);
  EXPECT_EQ(absent.out, kHeader + cycle(""));
  ASSERT_EQ(mkdir("filename", 0700), 0);
  testsupport::Run run = rundialogue(" ", "x\nab1\nn\n", &searchrecord);
  EXPECT_EQ(run.out, kHeader + cycle(screens::cannotread("", screens::kNotRegular)));
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.keysleft, 0u);
}

TEST_F(Search, ReadErrorIsToldNotPassedOffAsNoMatch) {
  writefile("filename", kMixed);
  testsupport::Run run{};
  {
    faults::FirstRecordThenEio brokenfile;
    run = rundialogue(" ", "x\nab1\nn\n", &searchrecord);
  }
  EXPECT_EQ(run.out, kHeader + cycle(shown(kP) + screens::kSearchUnread));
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
