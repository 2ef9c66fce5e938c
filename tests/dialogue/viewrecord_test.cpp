// The list command: every record in file order, one key after each and one at the end.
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
using testsupport::Fields;
using testsupport::InTempDir;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::rundialogue;
using testsupport::writefile;

// Expected transcripts are put together from this header and one `listed` block per record.
// Nothing is appended after the last block, because the closing key pause writes no text.
const std::string kHeader = screens::kClear + screens::kListHeader;

// The prompt text comes before its record, not after it, so a transcript with no record holds no
// prompt at all. Only the fields go in: the record's code has no part in the expected text.
std::string listed(const Fields& f) {
  return screens::kListMore + screens::listview(f);
}

// Each record gets field values of its own, so a record shown twice, left out or out of order
// changes the transcript.
const Fields kOne = distinct("P");
const Fields kTwo = distinct("Q");
const Fields kThree = distinct("R");
const Fields kFull = testsupport::fullcapacity();

// The codes repeat and differ in case only. A list that merged equal codes or sorted by code would
// fail here, since all three must appear as stored.
const std::string kThreeRecords =
    bytes(makerecord("A1", kOne)) + bytes(makerecord("a1", kTwo)) + bytes(makerecord("A1", kThree));

using Case = testsupport::DialogueCase;  // no input: the list reads keys only

class ListDialogue : public InTempDir, public ::testing::WithParamInterface<Case> {};

// Every case gives exactly one key more than it has whole records: none takes 1 key, three take 4.
// A missing pause leaves a key over and an extra one runs out of keys, so `keysleft` and `status`
// together pin the number of pauses.
TEST_P(ListDialogue, ShowsEveryWholeRecordInFileOrder) {
  const Case& c = GetParam();
  if (c.file) writefile("filename", *c.file);
  testsupport::Run run = rundialogue(c.keys, c.input, &viewrecord);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.status, -1) << "the command must return after its last key";
  EXPECT_EQ(run.keysleft, 0u);
  // The case without a file has no earlier bytes to compare with, so it checks the transcript and
  // the keys only.
  if (c.file) {
    EXPECT_EQ(readfile("filename"), *c.file) << "listing changes nothing";
  }
}

// The pieces are 385 bytes, one short of a whole 386-byte record, which is the longest tail that
// must still be left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListDialogue,
    ::testing::Values(
        Case{"NoFile", std::nullopt, " ", "", kHeader},
        Case{"EmptyFile", std::string(), "\r", "", kHeader},
        Case{"OnlyAShortPiece", bytes(makerecord("A1", kOne)).substr(0, 385), "x", "", kHeader},
        Case{"OneRecord", bytes(makerecord("A1", kOne)), "\r\r", "", kHeader + listed(kOne)},
        Case{"ThreeRecordsTakeFourKeys", kThreeRecords, "abc\r", "",
             kHeader + listed(kOne) + listed(kTwo) + listed(kThree)},
        Case{"TrailingShortPieceIsNotShown",
             bytes(makerecord("A1", kOne)) + bytes(makerecord("B1", kTwo)).substr(0, 385), "  ", "",
             kHeader + listed(kOne)},
        Case{"EmptyFieldsShowTheirLabelsOnly", bytes(makerecord("E1")), "  ", "",
             kHeader + listed({})},
        Case{"FullCapacityFieldsShownWhole", bytes(makerecord("ABCDEFGHI", kFull)), "  ", "",
             kHeader + listed(kFull)}),
    testsupport::CaseName());

class List : public InTempDir {};

TEST_F(List, EachRecordWaitsForItsKey) {
  writefile("filename", kThreeRecords);
  // Two keys for three records: "a" answers the first, "b" the second, and the pause after the
  // third meets the end of input.
  testsupport::Run run = rundialogue("ab", "", &viewrecord);
  EXPECT_TRUE(run.endofinput);
  EXPECT_EQ(run.out, kHeader + listed(kOne) + listed(kTwo) + listed(kThree))
      << "the third record is shown and waits for the third key";
}

// Only a register that is not there is shown empty; one that cannot be opened says why.
TEST_F(List, DataFileThatCannotBeOpenedSaysWhy) {
  // This run has to come first, while the name is still free; the `mkdir` below then puts a
  // directory where the register should be.
  testsupport::Run absent = rundialogue(" ", "", &viewrecord);
  EXPECT_EQ(absent.out, kHeader);
  ASSERT_EQ(mkdir("filename", 0700), 0);
  testsupport::Run run = rundialogue(" ", "", &viewrecord);
  EXPECT_EQ(run.out, kHeader + screens::cannotread("\t\t", screens::kNotRegular));
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.keysleft, 0u);
}

TEST_F(List, ReadErrorIsToldNotPassedOffAsTheEnd) {
  writefile("filename", kThreeRecords);
  testsupport::Run run{};
  {
    // The fault lasts only as long as this block, so the checks below run against the real system
    // calls. Of the two keys, one follows the record that was read and the other is the closing
    // pause after the error text.
    faults::FirstRecordThenEio brokenfile;
    run = rundialogue("  ", "", &viewrecord);
  }
  EXPECT_EQ(run.out, kHeader + listed(kOne) + screens::kListUnread);
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.keysleft, 0u);
}

}  // namespace
