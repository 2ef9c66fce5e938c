// The list command: every record in file order, one key after each and one at the end.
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
using testsupport::InTempDir;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::rundialogue;
using testsupport::writefile;

const std::string kHeader =
    // Built from the device's own constant: the test support's strings may not exist yet here.
    std::string(console::kClearSequence) +
    "\n\n\t\t====================================\n"
    "\t\t\t - LIST RECORDS -"
    "\n\t\t====================================\n";
const std::string kMore = "\n\n\t\t::PRESS ENTER TO VIEW MORE RECORDS!::\n";

using Fields = std::vector<std::string>;  // display order, name first

// The list view's labels in display order, each followed by the field's text.
const std::vector<std::string> kListLabels = {
    "\nCONVICT'S NAME IS: ",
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
    "\nARRESTED DATE: ",
};

std::string listed(const Fields& f) {
  std::string s = kMore;
  for (std::size_t i = 0; i < kListLabels.size(); ++i)
    s += kListLabels[i] + (i < f.size() ? f[i] : "");
  return s;
}

// Every field different, so a label bound to the wrong member shows.
Fields distinct(const std::string& tag) {
  Fields f;
  for (int i = 1; i <= 17; ++i) f.push_back(tag + std::to_string(i));
  return f;
}

const Fields kOne = distinct("P");
const Fields kTwo = distinct("Q");
const Fields kThree = distinct("R");
const Fields kFull = {std::string(29, 'N'), std::string(9, 'G'),  std::string(5, 'A'),
                      std::string(19, 'W'), std::string(19, 'H'), std::string(19, 'C'),
                      std::string(19, 'E'), std::string(39, 'X'), std::string(19, 'D'),
                      std::string(19, 'O'), std::string(19, 'T'), std::string(49, 'P'),
                      std::string(19, 'S'), std::string(19, 'F'), std::string(19, 'K'),
                      std::string(19, 'R'), std::string(19, 'Y')};

const std::string kThreeRecords =
    bytes(makerecord("A1", kOne)) + bytes(makerecord("a1", kTwo)) + bytes(makerecord("A1", kThree));

struct Case {
  const char* name;
  std::optional<std::string> file;  // data file bytes, or no file
  std::string keys;
  std::string out;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ListDialogue : public InTempDir, public ::testing::WithParamInterface<Case> {};

TEST_P(ListDialogue, ShowsEveryWholeRecordInFileOrder) {
  const Case& c = GetParam();
  if (c.file) writefile("filename", *c.file);
  testsupport::Run run = rundialogue(c.keys, "", &viewrecord);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.status, -1) << "the command must return after its last key";
  EXPECT_EQ(run.keysleft, 0u);
  if (c.file) {
    EXPECT_EQ(readfile("filename"), *c.file) << "listing changes nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListDialogue,
    ::testing::Values(
        Case{"NoFile", std::nullopt, " ", kHeader}, Case{"EmptyFile", std::string(), "\r", kHeader},
        Case{"OnlyAShortPiece", bytes(makerecord("A1", kOne)).substr(0, 385), "x", kHeader},
        Case{"OneRecord", bytes(makerecord("A1", kOne)), "\r\r", kHeader + listed(kOne)},
        Case{"ThreeRecordsTakeFourKeys", kThreeRecords, "abc\r",
             kHeader + listed(kOne) + listed(kTwo) + listed(kThree)},
        Case{"TrailingShortPieceIsNotShown",
             bytes(makerecord("A1", kOne)) + bytes(makerecord("B1", kTwo)).substr(0, 385), "  ",
             kHeader + listed(kOne)},
        Case{"EmptyFieldsShowTheirLabelsOnly", bytes(makerecord("E1")), "  ", kHeader + listed({})},
        Case{"FullCapacityFieldsShownWhole", bytes(makerecord("ABCDEFGHI", kFull)), "  ",
             kHeader + listed(kFull)}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class List : public InTempDir {};

TEST_F(List, EachRecordWaitsForItsKey) {
  writefile("filename", kThreeRecords);
  testsupport::Run run = rundialogue("ab", "", &viewrecord);
  EXPECT_TRUE(run.endofinput);
  EXPECT_EQ(run.out, kHeader + listed(kOne) + listed(kTwo) + listed(kThree))
      << "the third record is shown and waits for the third key";
}

TEST_F(List, DataFileThatCannotBeOpenedIsEmpty) {
  ASSERT_EQ(mkdir("filename", 0700), 0);
  testsupport::Run run = rundialogue(" ", "", &viewrecord);
  EXPECT_EQ(run.out, kHeader);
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

TEST_F(List, ReadErrorIsToldNotPassedOffAsTheEnd) {
  writefile("filename", kThreeRecords);
  store::Sys faulty = store::realsys();
  faulty.read = onerecordthenfail;
  readcalls = 0;
  testsupport::Run run{};
  {
    store::SysScope scope(faulty);
    run = rundialogue("  ", "", &viewrecord);
  }
  EXPECT_EQ(run.out,
            kHeader + listed(kOne) + "\n\n\t\tTHE REST OF THE RECORDS COULD NOT BE READ.\n");
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.keysleft, 0u);
}

}  // namespace
