// The modify command: the record with the code typed byte for byte, one field or all of them
// replaced in place; exact transcripts, and the exact bytes of the data file afterwards.
#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "support/faults.h"
#include "support/screens.h"
#include "support/testsupport.h"
#include "sys/sys.h"

namespace {

using screens::listview;
using screens::oldview;
using testsupport::bytes;
using testsupport::distinct;
using testsupport::exists;
using testsupport::Fields;
using testsupport::InTempDir;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::rundialogue;
using testsupport::writefile;

const std::string kHeader = screens::kClear + screens::kModifyHeader;
const std::string kDone = screens::kClear + screens::kModifyEdited + screens::kModifyNewRecord;
const std::string kMissing = screens::kModifyNotFound + screens::kModifyTryAgain;

const Fields kP = distinct("P");
const Fields kQ = distinct("Q");
const Fields kR = distinct("R");
const Fields kN = distinct("N");  // the new texts

// "AB1" twice, and "ab1" between: only the first "AB1" may change.
const std::string kFile =
    bytes(makerecord("AB1", kP)) + bytes(makerecord("ab1", kQ)) + bytes(makerecord("AB1", kR));

Fields with(Fields f, std::size_t field, const std::string& text) {
  f[field - 1] = text;
  return f;
}

// What one found cycle writes up to the option question, and from the rewrite on.
std::string shownold(const Fields& f) {
  return screens::kModifyAsk + screens::kModifyOld + oldview(f) + screens::kModifyMenu +
         screens::kModifyChoice;
}
std::string completed(const Fields& f) {
  return kDone + listview(f) + screens::kModifyAnother;
}
std::string lines(const Fields& f) {
  std::string s;
  for (const std::string& t : f) s += t + "\n";
  return s;
}

class Edit : public InTempDir {};

// Each option changes its own field and no other byte of the file, in the record's own place.
TEST_F(Edit, EverySingleFieldOptionChangesExactlyItsField) {
  for (int option = 1; option <= 17; ++option) {
    SCOPED_TRACE("option " + std::to_string(option));
    writefile("filename", kFile);
    const std::string text = "NEW " + std::to_string(option);
    testsupport::Run run = rundialogue(
        " ", "someone\nAB1\n" + std::to_string(option) + "\n" + text + "\nn\n", &editrecord);
    const Fields changed = with(kP, static_cast<std::size_t>(option), text);
    EXPECT_EQ(run.out, kHeader + shownold(kP) + screens::modifyprompt(option) + completed(changed) +
                           screens::kModifyExit);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.keysleft, 0u);
    const std::string after = readfile("filename");
    EXPECT_EQ(after, bytes(makerecord("AB1", changed)) + kFile.substr(386));
  }
}

TEST_F(Edit, OptionSeventeenChangesTheDateOfArrestOnly) {
  writefile("filename", kFile);
  testsupport::Run run = rundialogue(" ", "x\nAB1\n17\n01-01-2030\nn\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(kP) + "ENTER THE NEW DATA:\nARRESTED DATE:" +
                         completed(with(kP, 17, "01-01-2030")) + screens::kModifyExit);
  const std::string after = readfile("filename");
  ASSERT_EQ(after.size(), kFile.size());
  EXPECT_EQ(after.substr(0, 366), kFile.substr(0, 366));
  EXPECT_EQ(after.substr(366, 11), std::string("01-01-2030") + '\0');
  EXPECT_EQ(after.substr(377), kFile.substr(377));
}

TEST_F(Edit, WholeRecordSetsEachFieldFromItsOwnPrompt) {
  writefile("filename", kFile);
  testsupport::Run run = rundialogue(" ", "x\nAB1\n18\n" + lines(kN) + "n\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(kP) + screens::wholeprompts() + completed(kN) +
                         screens::kModifyExit);
  EXPECT_EQ(readfile("filename"), bytes(makerecord("AB1", kN)) + kFile.substr(386));
}

TEST_F(Edit, WholeRecordOfEmptyAnswersEmptiesEveryField) {
  writefile("filename", kFile);
  testsupport::Run run =
      rundialogue(" ", "x\nAB1\n18\n" + std::string(17, '\n') + "n\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(kP) + screens::wholeprompts() + completed(Fields(17, "")) +
                         screens::kModifyExit);
  const std::string after = readfile("filename");
  ASSERT_EQ(after.size(), kFile.size());
  EXPECT_EQ(after.substr(0, 10), kFile.substr(0, 10)) << "the code is never changed";
  // What lies behind a NUL has no meaning; each field's text is empty.
  for (std::size_t offset :
       {10, 40, 46, 56, 76, 96, 116, 136, 176, 196, 216, 236, 286, 306, 326, 346, 366})
    EXPECT_EQ(after[offset], '\0') << "field at " << offset;
  EXPECT_EQ(after.substr(386), kFile.substr(386));
}

// Capacity answers fit; one more character is refused and the same prompt asked again.
TEST_F(Edit, TooLongAnswersAreAskedAgainNeverCut) {
  writefile("filename", kFile);
  Fields full = kN;
  full[0] = std::string(29, 'M');
  full[2] = std::string(5, '9');
  std::string input = "x\nAB1\n18\n" + std::string(30, 'M') + "\n" + full[0] + "\n" + kN[1] + "\n" +
                      std::string(6, '9') + "\n" + lines(full).substr(lines(full).find(full[2]));
  testsupport::Run run = rundialogue(" ", input + "n\n", &editrecord);
  std::string prompts = screens::kModifyNewData + screens::kWholePrompts[0] + screens::toolong(29) +
                        screens::kWholePrompts[0] + screens::kWholePrompts[1] +
                        screens::kWholePrompts[2] + screens::toolong(5) + screens::kWholePrompts[2];
  for (std::size_t i = 3; i < screens::kFields; ++i) prompts += screens::kWholePrompts[i];
  EXPECT_EQ(run.out, kHeader + shownold(kP) + prompts + completed(full) + screens::kModifyExit);
  EXPECT_EQ(readfile("filename"), bytes(makerecord("AB1", full)) + kFile.substr(386));

  writefile("filename", kFile);
  run = rundialogue(" ", "x\nAB1\n8\n" + std::string(40, 'C') + "\nSHORT\nn\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(kP) + screens::modifyprompt(8) + screens::toolong(39) +
                         screens::kModifyPrompts[7] + completed(with(kP, 8, "SHORT")) +
                         screens::kModifyExit);
  EXPECT_EQ(readfile("filename"),
            bytes(makerecord("AB1", with(kP, 8, "SHORT"))) + kFile.substr(386));
}

// Only the question is asked again, never the menu, and nothing changes meanwhile.
TEST_F(Edit, InvalidOptionsAskTheQuestionAgain) {
  struct Case {
    const char* typed;
    int invalid;  // how many answers name no option before the valid one
  };
  const Case cases[] = {
      {"0\n", 1},          {"20\n", 1},
      {"-3\n", 1},         {"x\n", 1},
      {"2147483650\n", 1}, {"-2147483649\n", 1},
      {"4294967298\n", 1},  // 2 beyond 2^32: would name option 2 if cut to 32 bits
      {"+\n", 1},          {"0\n20\n-3\nx\n99999999999\n", 5},
      {"abc 4\n", 1},  // the rest of a refused line is dropped, its 4 never taken
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    writefile("filename", kFile);
    testsupport::Run run =
        rundialogue(" ", std::string("x\nAB1\n") + c.typed + "2\nFEMALE\nn\n", &editrecord);
    std::string again;
    for (int i = 0; i < c.invalid; ++i) again += screens::kModifyElse + screens::kModifyChoice;
    EXPECT_EQ(run.out, kHeader + shownold(kP) + again + screens::modifyprompt(2) +
                           completed(with(kP, 2, "FEMALE")) + screens::kModifyExit);
    EXPECT_EQ(readfile("filename"),
              bytes(makerecord("AB1", with(kP, 2, "FEMALE"))) + kFile.substr(386));
  }
}

// The rest of the option's line is dropped: the new text is the next line.
TEST_F(Edit, RestOfTheOptionLineIsDropped) {
  writefile("filename", kFile);
  testsupport::Run run = rundialogue(" ", "x\nAB1\n  3 years\n41\nn\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(kP) + screens::modifyprompt(3) +
                         completed(with(kP, 3, "41")) + screens::kModifyExit);
  EXPECT_EQ(readfile("filename"), bytes(makerecord("AB1", with(kP, 3, "41"))) + kFile.substr(386));
}

TEST_F(Edit, GoBackLeavesAfterOneKeyAndTheFileUnchanged) {
  writefile("filename", kFile);
  testsupport::Run run = rundialogue("q", "x\nAB1\n19\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(kP) + screens::kModifyBack);
  EXPECT_EQ(run.status, -1) << "the command returns to the menu";
  EXPECT_EQ(run.keysleft, 0u);
  EXPECT_EQ(readfile("filename"), kFile);

  // Also after an invalid option, and in a later cycle.
  run = rundialogue("q", "x\nAB1\n1\nNEW\ny\nx\nab1\n0\n19\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(kP) + screens::modifyprompt(1) +
                         completed(with(kP, 1, "NEW")) + shownold(kQ) + screens::kModifyElse +
                         screens::kModifyChoice + screens::kModifyBack);
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.keysleft, 0u);
  EXPECT_EQ(readfile("filename"), bytes(makerecord("AB1", with(kP, 1, "NEW"))) + kFile.substr(386));
}

struct Missing {
  const char* name;
  std::string code;
};

// The code is compared byte for byte and whole: another case, a part, a blank more, or a code that
// a cut would turn into a stored one finds nothing, and nothing is written.
TEST_F(Edit, CodeThatNoRecordHasChangesNothing) {
  const std::string file = kFile + bytes(makerecord("ABCDEFGHI", kN));
  const Missing cases[] = {
      {"OtherCase", "Ab1"},       {"Prefix", "AB"},
      {"TrailingBlank", "AB1 "},  {"Empty", ""},
      {"TenChars", "ABCDEFGHIJ"}, {"Longer", "ABCDEFGHI" + std::string(30, 'Z')},
  };
  for (const Missing& c : cases) {
    SCOPED_TRACE(c.name);
    writefile("filename", file);
    testsupport::Run run = rundialogue(" ", "x\n" + c.code + "\nn\n", &editrecord);
    EXPECT_EQ(run.out, kHeader + screens::kModifyAsk + kMissing + screens::kModifyExit);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.keysleft, 0u);
    EXPECT_EQ(readfile("filename"), file);
  }
}

TEST_F(Edit, NoDataFileIsACodeThatNoRecordHas) {
  testsupport::Run run = rundialogue(" ", "x\nAB1\nn\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + screens::kModifyAsk + kMissing + screens::kModifyExit);
  EXPECT_EQ(run.status, -1);
  EXPECT_FALSE(exists("filename")) << "modifying creates no file";
}

// Only a register that is not there holds no record; one that cannot be opened says why.
TEST_F(Edit, DataFileThatCannotBeOpenedSaysWhyInPlaceOfNoRecord) {
  ASSERT_EQ(mkdir("filename", 0700), 0);
  testsupport::Run run = rundialogue(" ", "x\nAB1\nn\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + screens::kModifyAsk +
                         screens::cannotchange("", std::strerror(EISDIR)) +
                         screens::kModifyTryAgain + screens::kModifyExit);
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.keysleft, 0u);
}

TEST_F(Edit, TryAgainThenEditAnotherThenStop) {
  writefile("filename", kFile);
  testsupport::Run run =
      rundialogue("\r", "x\nZZ\nyes\nx\nab1\n9\nMOLE\nY\nx\nAB1\n12\nLIFE\nn\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + screens::kModifyAsk + kMissing + shownold(kQ) +
                         screens::modifyprompt(9) + completed(with(kQ, 9, "MOLE")) + shownold(kP) +
                         screens::modifyprompt(12) + completed(with(kP, 12, "LIFE")) +
                         screens::kModifyExit);
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(readfile("filename"), bytes(makerecord("AB1", with(kP, 12, "LIFE"))) +
                                      bytes(makerecord("ab1", with(kQ, 9, "MOLE"))) +
                                      kFile.substr(772));
}

// The piece is no record: it is neither matched nor touched by the rewrite before it.
TEST_F(Edit, TrailingShortPieceIsLeftAsItIs) {
  const std::string piece = bytes(makerecord("C7", kR)).substr(0, 385);
  writefile("filename", bytes(makerecord("C7", kP)) + piece);
  testsupport::Run run = rundialogue(" ", "x\nC7\n5\n6.1\nn\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(kP) + screens::modifyprompt(5) +
                         completed(with(kP, 5, "6.1")) + screens::kModifyExit);
  EXPECT_EQ(readfile("filename"), bytes(makerecord("C7", with(kP, 5, "6.1"))) + piece);
}

// Bytes behind a field's NUL carry no meaning, but the new text must leave no old byte before it.
TEST_F(Edit, ShorterTextEndsAtItsOwnNul) {
  writefile("filename", bytes(makerecord("C7", with(kP, 1, "A VERY LONG NAME INDEED"))));
  testsupport::Run run = rundialogue(" ", "x\nC7\n1\nBO\nn\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(with(kP, 1, "A VERY LONG NAME INDEED")) +
                         screens::modifyprompt(1) + completed(with(kP, 1, "BO")) +
                         screens::kModifyExit);
  const std::string after = readfile("filename");
  ASSERT_EQ(after.size(), 386u);
  EXPECT_EQ(after.substr(10, 3), std::string("BO") + '\0');
}

// A file size limit below the record's end makes the kernel stop the rewrite part way.
using testsupport::FileSizeLimit;

TEST_F(Edit, RewriteStoppedByTheSystemIsToldNotCompleted) {
  writefile("filename", kFile);
  testsupport::Run run{};
  {
    // The second record starts at 386; the kernel lets 100 bytes of it through, then refuses.
    FileSizeLimit limit(486);
    ASSERT_TRUE(limit.set());
    run = rundialogue(" ", "x\nab1\n1\nNEW NAME\ny\nx\nZZ\nn\n", &editrecord);
  }
  EXPECT_EQ(run.out, kHeader + shownold(kQ) + screens::modifyprompt(1) + screens::kModifyNotSaved +
                         screens::kModifyAnother + screens::kModifyAsk + kMissing +
                         screens::kModifyExit);
  EXPECT_EQ(run.status, -1);
  const std::string after = readfile("filename");
  // The part the kernel let through is written over again with the old bytes: no record is torn.
  EXPECT_EQ(after, kFile);
}

int calls = 0;

long writefails(int, const void*, std::size_t) {
  errno = EIO;
  return -1;
}
int fsyncfails(int) {
  errno = EIO;
  return -1;
}
// The scan takes a small file in one read; the rewrite then reads the bytes it replaces (to put
// them back on failure), and its third read is the read-back.
long readbackfails(int fd, void* buf, std::size_t n) {
  if (++calls < 3) return sys::real().read(fd, buf, n);
  errno = EIO;
  return -1;
}

TEST_F(Edit, FailedWriteSyncOrReadBackIsToldNotCompleted) {
  struct Case {
    const char* name;
    void (*fault)(sys::Table&);
    bool written;  // whether the file holds the change afterwards
    const std::string& told;
  };
  // A failed rewrite puts the old bytes back, so the file never holds a change reported as failed;
  // when every fsync fails, that the old bytes are back cannot be made sure of either.
  const Case cases[] = {
      {"write", [](sys::Table& s) { s.write = writefails; }, false, screens::kModifyNotSaved},
      {"fsync", [](sys::Table& s) { s.fsync = fsyncfails; }, false, screens::kModifyNotUndone},
      {"readback", [](sys::Table& s) { s.read = readbackfails; }, false, screens::kModifyNotSaved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writefile("filename", kFile);
    sys::Table faulty = sys::real();
    c.fault(faulty);
    calls = 0;
    testsupport::Run run{};
    {
      sys::Scope scope(faulty);
      run = rundialogue("x", "x\nab1\n6\nRED\nn\n", &editrecord);
    }
    EXPECT_EQ(run.out, kHeader + shownold(kQ) + screens::modifyprompt(6) + c.told +
                           screens::kModifyAnother + screens::kModifyExit);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.keysleft, 0u);
    EXPECT_EQ(readfile("filename"), c.written ? kFile.substr(0, 386) +
                                                    bytes(makerecord("ab1", with(kQ, 6, "RED"))) +
                                                    kFile.substr(772)
                                              : kFile);
  }
}

// The code may stand in the part that could not be read: that is no "does not exist".
TEST_F(Edit, ScanThatCannotReadIsToldNotPassedOffAsMissing) {
  writefile("filename", kFile);
  testsupport::Run run{};
  {
    faults::FirstRecordThenEio brokenfile;
    run = rundialogue(" ", "x\nab1\nn\n", &editrecord);
  }
  EXPECT_EQ(run.out, kHeader + screens::kModifyAsk + screens::kModifyUnread +
                         screens::kModifyTryAgain + screens::kModifyExit);
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(readfile("filename"), kFile);
}

// Input that ends half way through the whole record writes nothing of it.
TEST_F(Edit, EndOfInputMidRecordWritesNothing) {
  writefile("filename", kFile);
  std::string some = lines(kN);
  some.resize(some.find(kN[9]));
  testsupport::Run run = rundialogue(" ", "x\nAB1\n18\n" + some, &editrecord);
  EXPECT_TRUE(run.endofinput);
  EXPECT_EQ(readfile("filename"), kFile);
}

}  // namespace
