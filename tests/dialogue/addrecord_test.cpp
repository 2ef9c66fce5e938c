// The add command as the operator meets it: exact transcripts, and the exact bytes it leaves in
// the data file.
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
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

const std::string kOpening =
    // Built from the device's own constant: the test support's strings may not exist yet here.
    std::string(console::kClearSequence) +
    "\n\n\t\t====================================\n"
    "\t\t\t  - ADD RECORDS -"
    "\n\t\t====================================\n"
    "\n\n\tENTER FIRST NAME OF CONVICT(To Check whether record exists or "
    "not): ";
const std::string kCodePrompt = "\tENTER CONVICT CODE(To check whether it matches or not): ";
const std::string kExists = "\n\tTHE RECORD ALREADY EXISTS.\n";
const std::string kAdded = "\nYOUR RECORD IS ADDED...\n";
const std::string kAnother = "\n\tADD ANOTHER RECORD...(Y/N) \t";
const std::string kClosing = "\n\n\tPRESS ANY KEY TO EXIT...";
const std::string kCodeTooLong =
    "\n\tTHE CONVICT CODE IS TOO LONG: AT MOST 9 CHARACTERS. TRY AGAIN.\n";
const std::string kNotWritten =
    "\n\tTHE RECORD COULD NOT BE WRITTEN TO THE FILE AND IS NOT ADDED.\n";
const std::string kNotRead = "\n\tTHE RECORDS COULD NOT BE READ: THE RECORD IS NOT ADDED.\n";

// The add prompts in the order they are asked: face details before the crime.
const std::vector<std::string> kAddPrompts = {
    "\n\tENTER NAME OF CONVICT: ",
    "\tENTER SEX: ",
    "\tENTER AGE: ",
    "\tENTER WEIGHT: ",
    "\tENTER HEIGHT(FT): ",
    "\tENTER HAIRCOLOR: ",
    "\tENTER EYECOLOR: ",
    "\tENTER FACE DETAILS: ",
    "\tENTER CRIME: ",
    "\tENTER COURT: ",
    "\tACT(under which convicted): ",
    "\tENTER CONVICTION: ",
    "\tCOMPLETE ADDRESS OF POLICE STATION: ",
    "\tENTER POLICE NUMBER: ",
    "\tENTER EMERGENCY CONTACT: ",
    "\tENTER RELATION OF EMERGENCY CONTACT WITH CONVICT: ",
    "\tENTER DATE OF ARREST: ",
};

using Fields = std::vector<std::string>;  // the 17 texts in display order, name first

const Fields kRavi = {"RAVI KUMAR",
                      "MALE",
                      "34",
                      "70 KG",
                      "5.8",
                      "BLACK",
                      "BROWN",
                      "THEFT OF A BICYCLE",
                      "SCAR ON LEFT CHEEK",
                      "DISTRICT COURT",
                      "IPC 379",
                      "TWO YEARS RIGOROUS IMPRISONMENT",
                      "MG ROAD STATION",
                      "FIR 1021/2023",
                      "9876543210",
                      "BROTHER",
                      "05-01-2023"};
const Fields kMeena = {"MEENA DEVI",  "FEMALE",  "29",    "55",         "5.2",       "GREY",
                       "BLACK",       "FORGERY", "MOLE",  "HIGH COURT", "IPC 465",   "ONE YEAR",
                       "CIVIL LINES", "FIR 77",  "SUNIL", "HUSBAND",    "12-11-2022"};
// Every field at its full capacity.
const Fields kFull = {std::string(29, 'N'), std::string(9, 'G'),  std::string(5, 'A'),
                      std::string(19, 'W'), std::string(19, 'H'), std::string(19, 'C'),
                      std::string(19, 'E'), std::string(39, 'X'), std::string(19, 'D'),
                      std::string(19, 'O'), std::string(19, 'T'), std::string(49, 'P'),
                      std::string(19, 'S'), std::string(19, 'F'), std::string(19, 'K'),
                      std::string(19, 'R'), std::string(19, 'Y')};

// The answer lines for a record, in add order.
std::string answers(const Fields& f) {
  std::string s;
  for (int i = 0; i < 17; ++i) s += f[i == 7 ? 8 : i == 8 ? 7 : i] + "\n";
  return s;
}

std::string prompts() {
  std::string s;
  for (const std::string& p : kAddPrompts) s += p;
  return s;
}

// What one cycle writes when the record is added without a refused answer.
std::string addedcycle() {
  return kCodePrompt + prompts() + kAdded + kAnother;
}

std::string existscycle(int times) {
  std::string s = kCodePrompt;
  for (int i = 0; i < times; ++i) s += kExists;
  return s + kAnother;
}

std::string file(const std::vector<record>& rs) {
  return bytes(rs);
}

struct Case {
  const char* name;
  std::optional<std::string> before;  // data file bytes, or no file
  std::string keys;
  std::string input;
  std::string out;
  std::string after;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class AddDialogue : public InTempDir, public ::testing::WithParamInterface<Case> {};

TEST_P(AddDialogue, WritesExactlyAndStoresExactly) {
  const Case& c = GetParam();
  if (c.before) writefile("filename", *c.before);
  testsupport::Run run = rundialogue(c.keys, c.input, &addrecord);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.status, -1) << "the command must return, not end the program";
  EXPECT_EQ(run.keysleft, 0u);
  EXPECT_EQ(readfile("filename"), c.after);
}

const std::string kRaviTwice = bytes(makerecord("AB1", kRavi)) + bytes(makerecord("X9", kMeena)) +
                               bytes(makerecord("AB1", kMeena));

INSTANTIATE_TEST_SUITE_P(
    Cases, AddDialogue,
    ::testing::Values(
        Case{"OneRecordOnANewFile", std::nullopt, "n ", "Ravi\nA12\n" + answers(kRavi),
             kOpening + addedcycle() + kClosing, file({makerecord("A12", kRavi)})},
        Case{"TwoRecordsInOneCommand", std::nullopt, "yn ",
             "Ravi\nA12\n" + answers(kRavi) + "C7\n" + answers(kMeena),
             kOpening + addedcycle() + addedcycle() + kClosing,
             file({makerecord("A12", kRavi), makerecord("C7", kMeena)})},
        Case{"CodeAddedEarlierInTheCommandIsRefused", std::nullopt, "Y\r ",
             "Ravi\nA12\n" + answers(kRavi) + "A12\n",
             kOpening + addedcycle() + existscycle(1) + kClosing, file({makerecord("A12", kRavi)})},
        Case{"CodeStoredTwiceIsReportedTwice", kRaviTwice, "q ", "x\nAB1\n",
             kOpening + existscycle(2) + kClosing, kRaviTwice},
        Case{"RefusalThenAnotherCodeIsAdded", bytes(makerecord("AB1", kRavi)), "yn ",
             "x\nAB1\nC7\n" + answers(kMeena), kOpening + existscycle(1) + addedcycle() + kClosing,
             file({makerecord("AB1", kRavi), makerecord("C7", kMeena)})},
        Case{"LowerCaseCodeBesideUpperCase", bytes(makerecord("AB1", kRavi)), "n ",
             "x\nab1\n" + answers(kMeena), kOpening + addedcycle() + kClosing,
             file({makerecord("AB1", kRavi), makerecord("ab1", kMeena)})},
        Case{"PrefixOfAStoredCodeIsNew", bytes(makerecord("AB12", kRavi)), "n ",
             "x\nAB1\n" + answers(kMeena), kOpening + addedcycle() + kClosing,
             file({makerecord("AB12", kRavi), makerecord("AB1", kMeena)})},
        Case{"CodeIsOneWordTheRestOfItsLineIsDropped", std::nullopt, "n ",
             "x\nA12 B\n" + answers(kRavi), kOpening + addedcycle() + kClosing,
             file({makerecord("A12", kRavi)})},
        Case{"EnterAtTheCodeWaitsForAWord", std::nullopt, "n ",
             "x\n\n   \n\t\nA12\n" + answers(kRavi), kOpening + addedcycle() + kClosing,
             file({makerecord("A12", kRavi)})},
        Case{"EnterAtAFieldStoresAnEmptyText", std::nullopt, "n ",
             "x\nE1\n" + answers(Fields(17, "")), kOpening + addedcycle() + kClosing,
             file({makerecord("E1")})},
        Case{"SomeFieldsEmpty", std::nullopt, "n ",
             "x\nE2\n" + answers({"NAMED", "", "40", "", "", "", "", "", "BEARD", "", "", "", "",
                                  "", "", "", "01-01-2024"}),
             kOpening + addedcycle() + kClosing,
             file({makerecord("E2", {"NAMED", "", "40", "", "", "", "", "", "BEARD", "", "", "", "",
                                     "", "", "", "01-01-2024"})})},
        Case{"FullCapacityEverywhere", std::nullopt, "n ", "x\nABCDEFGHI\n" + answers(kFull),
             kOpening + addedcycle() + kClosing, file({makerecord("ABCDEFGHI", kFull)})},
        Case{"BlanksAndCaseKeptAsTyped", std::nullopt, "n ",
             "x\nz1\n" + answers({"  ravi  Kumar ", "m", " 34", "", "", "", "", "", "", "", "", "",
                                  "", "", "", "", "\tTAB"}),
             kOpening + addedcycle() + kClosing,
             file({makerecord("z1", {"  ravi  Kumar ", "m", " 34", "", "", "", "", "", "", "", "",
                                     "", "", "", "", "", "\tTAB"})})},
        Case{"CarriageReturnsOfTheLineEndsAreNotStored", std::nullopt, "n ",
             "x\r\nR1\r\nRAVI\r\n" + std::string(16, '\n'), kOpening + addedcycle() + kClosing,
             file({makerecord("R1", {"RAVI"})})},
        Case{"LongFirstNameIsReadAndNotUsed", std::nullopt, "n ",
             std::string(60, 'F') + "\nA12\n" + answers(kRavi), kOpening + addedcycle() + kClosing,
             file({makerecord("A12", kRavi)})},
        Case{"TooLongCodeIsAskedAgainNeverCut", bytes(makerecord("ABCDEFGHI", kRavi)), "yn ",
             "x\nABCDEFGHIJ rest of line\nABCDEFGHI\nABCDEFGHIJK\nC7\n" + answers(kMeena),
             kOpening + kCodePrompt + kCodeTooLong + existscycle(1) + kCodePrompt + kCodeTooLong +
                 addedcycle() + kClosing,
             file({makerecord("ABCDEFGHI", kRavi), makerecord("C7", kMeena)})},
        Case{
            "TooLongFieldsAreAskedAgain", std::nullopt, "n ",
            "x\nL1\n" + std::string(30, 'N') + "\nRAVI\nMALE\n123456\n12345\n" +
                answers(kRavi).substr(answers(kRavi).find("70 KG")),
            kOpening + kCodePrompt + kAddPrompts[0] +
                "\n\tTOO LONG: AT MOST 29 CHARACTERS HERE. TRY AGAIN.\n" + kAddPrompts[0] +
                kAddPrompts[1] + kAddPrompts[2] +
                "\n\tTOO LONG: AT MOST 5 CHARACTERS HERE. TRY AGAIN.\n" + kAddPrompts[2] +
                prompts().substr(prompts().find(kAddPrompts[3])) + kAdded + kAnother + kClosing,
            file({makerecord("L1", {"RAVI", "MALE", "12345", "70 KG", "5.8", "BLACK", "BROWN",
                                    "THEFT OF A BICYCLE", "SCAR ON LEFT CHEEK", "DISTRICT COURT",
                                    "IPC 379", "TWO YEARS RIGOROUS IMPRISONMENT", "MG ROAD STATION",
                                    "FIR 1021/2023", "9876543210", "BROTHER", "05-01-2023"})})},
        Case{"TrailingShortPieceIsOverwritten",
             bytes(makerecord("AB1", kRavi)) + std::string(100, 'Z'), "n ",
             "x\nC7\n" + answers(kMeena), kOpening + addedcycle() + kClosing,
             file({makerecord("AB1", kRavi), makerecord("C7", kMeena)})},
        Case{"TrailingShortPieceIsNoDuplicate",
             bytes(makerecord("AB1", kRavi)) + bytes(makerecord("C7", kRavi)).substr(0, 385), "n ",
             "x\nC7\n" + answers(kMeena), kOpening + addedcycle() + kClosing,
             file({makerecord("AB1", kRavi), makerecord("C7", kMeena)})}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class Add : public InTempDir {};

// Every one of the 18 fields at its own offset, checked against offsets written out here rather
// than against the record type.
TEST_F(Add, OneRecordPutsEveryFieldAtItsOffset) {
  rundialogue("n ", "Ravi\nA12\n" + answers(kRavi), &addrecord);
  const std::string data = readfile("filename");
  ASSERT_EQ(data.size(), 386u);
  struct At {
    std::size_t offset, width;
    std::string text;
  };
  const At at[] = {{0, 10, "A12"},       {10, 30, kRavi[0]},   {40, 6, kRavi[2]},
                   {46, 10, kRavi[1]},   {56, 20, kRavi[3]},   {76, 20, kRavi[4]},
                   {96, 20, kRavi[5]},   {116, 20, kRavi[6]},  {136, 40, kRavi[7]},
                   {176, 20, kRavi[8]},  {196, 20, kRavi[9]},  {216, 20, kRavi[10]},
                   {236, 50, kRavi[11]}, {286, 20, kRavi[12]}, {306, 20, kRavi[13]},
                   {326, 20, kRavi[14]}, {346, 20, kRavi[15]}, {366, 20, kRavi[16]}};
  std::size_t end = 0;
  for (const At& f : at) {
    EXPECT_EQ(f.offset, end) << "fields lie back to back";
    end = f.offset + f.width;
    EXPECT_EQ(data.substr(f.offset, f.text.size() + 1), f.text + '\0') << "at " << f.offset;
  }
  EXPECT_EQ(end, 386u);
  EXPECT_EQ(testsupport::filemode("filename"), 0600);
}

TEST_F(Add, FileIsCreatedRightAfterTheFirstName) {
  testsupport::Run run = rundialogue("", "Ravi\n", &addrecord);
  EXPECT_TRUE(run.endofinput);
  EXPECT_EQ(run.out, kOpening + kCodePrompt);
  ASSERT_TRUE(exists("filename"));
  EXPECT_EQ(readfile("filename"), "");
}

// Input that ends in the middle of a record leaves no piece of it in the file.
TEST_F(Add, EndOfInputMidRecordWritesNothing) {
  const std::string old = bytes(makerecord("AB1", kRavi));
  writefile("filename", old);
  std::string some = answers(kMeena);
  some.resize(some.find("FORGERY"));
  testsupport::Run run = rundialogue("n ", "x\nC7\n" + some, &addrecord);
  EXPECT_TRUE(run.endofinput);
  EXPECT_EQ(readfile("filename"), old);
}

TEST_F(Add, FileThatCannotBeOpenedIsASystemError) {
  ASSERT_EQ(mkdir("filename", 0700), 0);
  testsupport::Run run = rundialogue(" ", "Ravi\nA12\n", &addrecord);
  EXPECT_EQ(run.out, kOpening + "\nSYSTEM ERROR...\nPRESS ANY KEY TO EXIT");
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.keysleft, 0u);
}

// A file size limit makes the append fail in the kernel, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldsignal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldsignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  rlimit old_;
  void (*oldsignal_)(int);
  bool set_ = false;
};

TEST_F(Add, AppendRefusedByTheSystemIsToldAndNothingIsAdded) {
  const std::string old = bytes(makerecord("AB1", kRavi));
  writefile("filename", old);
  testsupport::Run run{};
  {
    FileSizeLimit limit(old.size());
    ASSERT_TRUE(limit.set());
    run = rundialogue("yn ", "x\nC7\n" + answers(kMeena) + "AB1\n", &addrecord);
  }
  EXPECT_EQ(run.out, kOpening + kCodePrompt + prompts() + kNotWritten + kAnother + existscycle(1) +
                         kClosing);
  EXPECT_EQ(readfile("filename"), old);
}

// A write that stops half way: the piece it left is cut off again, so the file holds exactly its
// old records and the next record goes where it belongs.
int writecalls = 0;

long halfwrite(int fd, const void* buf, std::size_t n) {
  if (++writecalls == 1) return store::realsys().write(fd, buf, n < 100 ? n : 100);
  errno = ENOSPC;
  return -1;
}

TEST_F(Add, HalfWrittenRecordIsCutBack) {
  const std::string old = bytes(makerecord("AB1", kRavi));
  writefile("filename", old);
  store::Sys faulty = store::realsys();
  faulty.write = halfwrite;
  writecalls = 0;
  testsupport::Run run{};
  {
    store::SysScope scope(faulty);
    run = rundialogue("n ", "x\nC7\n" + answers(kMeena), &addrecord);
  }
  EXPECT_EQ(run.out, kOpening + kCodePrompt + prompts() + kNotWritten + kAnother + kClosing);
  EXPECT_EQ(readfile("filename"), old);
  // The file is whole again: the same code can be added now.
  run = rundialogue("n ", "x\nC7\n" + answers(kMeena), &addrecord);
  EXPECT_EQ(run.out, kOpening + addedcycle() + kClosing);
  EXPECT_EQ(readfile("filename"), old + bytes(makerecord("C7", kMeena)));
}

long failingread(int, void*, std::size_t) {
  errno = EIO;
  return -1;
}

// Without a whole scan nobody knows whether the code is new: nothing is asked or added.
TEST_F(Add, ScanThatCannotReadAddsNothing) {
  const std::string old = bytes(makerecord("AB1", kRavi));
  writefile("filename", old);
  store::Sys faulty = store::realsys();
  faulty.read = failingread;
  testsupport::Run run{};
  {
    store::SysScope scope(faulty);
    run = rundialogue("n ", "x\nC7\n", &addrecord);
  }
  EXPECT_EQ(run.out, kOpening + kCodePrompt + kNotRead + kAnother + kClosing);
  EXPECT_EQ(readfile("filename"), old);
}

}  // namespace
