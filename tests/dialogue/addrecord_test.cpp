// The add command as the operator meets it: exact transcripts, and the exact bytes it leaves in
// the data file.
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

using testsupport::addanswers;
using testsupport::bytes;
using testsupport::exists;
using testsupport::InTempDir;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::rundialogue;
using testsupport::writefile;

// Runs the add command against scripted key presses and scripted input lines, then compares the
// whole transcript, the exit status, the unused keys and the data file byte for byte. The expected
// screens are put together from an opening and one block per add cycle, and the expected file is
// built from records made out of the same answers that were typed. A table of cases covers the
// ordinary dialogue: new, repeated, overlong and oddly spaced codes and fields, and files that end
// in a partial record. Separate tests cover field offsets, the moment the file is created, input
// that ends early, and failures to open, write, extend or read the file. The tests name the data
// file by a relative path, so they depend on the temporary directory of their fixture.
const std::string kOpening = screens::kClear + screens::kAddHeader + screens::kAddFirstName;

using testsupport::Fields;

// The 17 answers stand in the order of the prompts, which is not quite the order in the file:
// answer 2, the age, is stored at offset 40, ahead of answer 1, the sex, at offset 46. The code is
// typed separately and makes the eighteenth field.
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
// Differs from kRavi in every position, so an answer stored under the wrong record shows up in the
// byte comparison.
const Fields kMeena = {"MEENA DEVI",  "FEMALE",  "29",    "55",         "5.2",       "GREY",
                       "BLACK",       "FORGERY", "MOLE",  "HIGH COURT", "IPC 465",   "ONE YEAR",
                       "CIVIL LINES", "FIR 77",  "SUNIL", "HUSBAND",    "12-11-2022"};
const Fields kFull = testsupport::fullcapacity();

// What one cycle writes when the record is added without a refused answer.
std::string addedcycle() {
  // The order is part of the check: the answers are asked for only once the code has been
  // accepted, and the question about another record follows the confirmation.
  return screens::kAddCode + screens::addprompts() + screens::kAddAdded + screens::kAddAnother;
}

// The refusal appears once for each stored record that has the code, not once per attempt, so a
// code held by two records needs times = 2. No field prompt follows a refusal; the cycle goes
// straight to the question about another record.
std::string existscycle(int times) {
  std::string s = screens::kAddCode;
  for (int i = 0; i < times; ++i) s += screens::kAddExists;
  return s + screens::kAddAnother;
}

std::string file(const std::vector<record>& rs) {
  return bytes(rs);
}

// One scripted run: the state of the file before it, what the operator types, and the screen and
// file expected after it.
struct Case {
  const char* name;
  // No value means that the file does not exist when the command starts, which is a different
  // start from an existing file of zero bytes.
  std::optional<std::string> before;  // data file bytes, or no file
  // Single key presses, kept apart from the lines in input. One key answers each question about
  // another record and the last one answers the closing pause, so "yn " means a second cycle, then
  // stop, then leave.
  std::string keys;
  std::string input;
  std::string out;
  std::string after;
};

// GoogleTest finds this overload through the namespace of Case, so it must stay beside the type.
// Without it a failing case would be printed as a dump of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class AddDialogue : public InTempDir, public ::testing::WithParamInterface<Case> {};

TEST_P(AddDialogue, WritesExactlyAndStoresExactly) {
  const Case& c = GetParam();
  // Has to happen before the run, because the command looks for duplicates in what the file
  // already holds.
  if (c.before) writefile("filename", *c.before);
  testsupport::Run run = rundialogue(c.keys, c.input, &addrecord);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.status, -1) << "the command must return, not end the program";
  // A key left over would mean that the command skipped a question or a pause that the script had
  // counted on.
  EXPECT_EQ(run.keysleft, 0u);
  // Compares the whole file, so a changed old record, a wrong order or stray bytes at the end fail
  // as surely as a wrong new record.
  EXPECT_EQ(readfile("filename"), c.after);
}

// The two AB1 records have another one between them, so a scan that stopped at the first match, or
// looked only at neighbouring records, would report one refusal where two are expected.
const std::string kRaviTwice = bytes(makerecord("AB1", kRavi)) + bytes(makerecord("X9", kMeena)) +
                               bytes(makerecord("AB1", kMeena));

// Limits follow from the field widths less one byte for the ending NUL: the code has 10 bytes, so
// ABCDEFGHI fits and ABCDEFGHIJ is asked again. Bytes count, not letters: the refused accented
// code has six letters in 11 bytes, the accepted one four letters in 7. A partial record at the
// end is neither kept nor matched: with one record of 386 bytes and 100 bytes of Z after it, the
// new record starts at offset 386, and a piece of 385 bytes starting with C7 does not make C7 a
// duplicate.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddDialogue,
    ::testing::Values(
        Case{"OneRecordOnANewFile", std::nullopt, "n ", "Ravi\nA12\n" + addanswers(kRavi),
             kOpening + addedcycle() + screens::kAddClosing, file({makerecord("A12", kRavi)})},
        Case{"TwoRecordsInOneCommand", std::nullopt, "yn ",
             "Ravi\nA12\n" + addanswers(kRavi) + "C7\n" + addanswers(kMeena),
             kOpening + addedcycle() + addedcycle() + screens::kAddClosing,
             file({makerecord("A12", kRavi), makerecord("C7", kMeena)})},
        Case{"CodeAddedEarlierInTheCommandIsRefused", std::nullopt, "Y\r ",
             "Ravi\nA12\n" + addanswers(kRavi) + "A12\n",
             kOpening + addedcycle() + existscycle(1) + screens::kAddClosing,
             file({makerecord("A12", kRavi)})},
        Case{"CodeStoredTwiceIsReportedTwice", kRaviTwice, "q ", "x\nAB1\n",
             kOpening + existscycle(2) + screens::kAddClosing, kRaviTwice},
        Case{"RefusalThenAnotherCodeIsAdded", bytes(makerecord("AB1", kRavi)), "yn ",
             "x\nAB1\nC7\n" + addanswers(kMeena),
             kOpening + existscycle(1) + addedcycle() + screens::kAddClosing,
             file({makerecord("AB1", kRavi), makerecord("C7", kMeena)})},
        Case{"LowerCaseCodeBesideUpperCase", bytes(makerecord("AB1", kRavi)), "n ",
             "x\nab1\n" + addanswers(kMeena), kOpening + addedcycle() + screens::kAddClosing,
             file({makerecord("AB1", kRavi), makerecord("ab1", kMeena)})},
        Case{"PrefixOfAStoredCodeIsNew", bytes(makerecord("AB12", kRavi)), "n ",
             "x\nAB1\n" + addanswers(kMeena), kOpening + addedcycle() + screens::kAddClosing,
             file({makerecord("AB12", kRavi), makerecord("AB1", kMeena)})},
        // A code line of two words is refused, never stored as its first word: "A12 B" would
        // become "A12", which neither search nor modify would find for "A12 B".
        Case{"CodeOfTwoWordsIsRefusedAndAskedAgain", std::nullopt, "n ",
             "x\nA12 B\nA12\tB\n A12 B \nA12\n" + addanswers(kRavi),
             kOpening + screens::kAddCode + screens::kAddCodeOneWord + screens::kAddCode +
                 screens::kAddCodeOneWord + screens::kAddCode + screens::kAddCodeOneWord +
                 addedcycle() + screens::kAddClosing,
             file({makerecord("A12", kRavi)})},
        Case{"BlanksBeforeAndAfterTheCodeAreNoPartOfIt", std::nullopt, "n ",
             "x\n  A12 \t\r\n" + addanswers(kRavi), kOpening + addedcycle() + screens::kAddClosing,
             file({makerecord("A12", kRavi)})},
        Case{"TooLongAccentedCodeSaysAccentsCountTwice", std::nullopt, "n ",
             "x\n\xc5\x81\xc3\xb3"
             "d\xc5\xba\xc5\x9a\xc5\x9a\n\xc5\x81\xc3\xb3"
             "d\xc5\xba\n" +
                 addanswers(kRavi),
             kOpening + screens::kAddCode + screens::kAddCodeTooLongAccented + addedcycle() +
                 screens::kAddClosing,
             file({makerecord("\xc5\x81\xc3\xb3"
                              "d\xc5\xba",
                              kRavi)})},
        Case{"EnterAtTheCodeWaitsForAWord", std::nullopt, "n ",
             "x\n\n   \n\t\nA12\n" + addanswers(kRavi),
             kOpening + addedcycle() + screens::kAddClosing, file({makerecord("A12", kRavi)})},
        Case{"EnterAtAFieldStoresAnEmptyText", std::nullopt, "n ",
             "x\nE1\n" + addanswers(Fields(17, "")), kOpening + addedcycle() + screens::kAddClosing,
             file({makerecord("E1")})},
        Case{"SomeFieldsEmpty", std::nullopt, "n ",
             "x\nE2\n" + addanswers({"NAMED", "", "40", "", "", "", "", "", "BEARD", "", "", "", "",
                                     "", "", "", "01-01-2024"}),
             kOpening + addedcycle() + screens::kAddClosing,
             file({makerecord("E2", {"NAMED", "", "40", "", "", "", "", "", "BEARD", "", "", "", "",
                                     "", "", "", "01-01-2024"})})},
        Case{"FullCapacityEverywhere", std::nullopt, "n ", "x\nABCDEFGHI\n" + addanswers(kFull),
             kOpening + addedcycle() + screens::kAddClosing,
             file({makerecord("ABCDEFGHI", kFull)})},
        Case{"BlanksAndCaseKeptAsTyped", std::nullopt, "n ",
             "x\nz1\n" + addanswers({"  ravi  Kumar ", "m", " 34", "", "", "", "", "", "", "", "",
                                     "", "", "", "", "", "\tTAB"}),
             kOpening + addedcycle() + screens::kAddClosing,
             file({makerecord("z1", {"  ravi  Kumar ", "m", " 34", "", "", "", "", "", "", "", "",
                                     "", "", "", "", "", "\tTAB"})})},
        Case{"CarriageReturnsOfTheLineEndsAreNotStored", std::nullopt, "n ",
             "x\r\nR1\r\nRAVI\r\n" + std::string(16, '\n'),
             kOpening + addedcycle() + screens::kAddClosing, file({makerecord("R1", {"RAVI"})})},
        Case{"LongFirstNameIsReadAndNotUsed", std::nullopt, "n ",
             std::string(60, 'F') + "\nA12\n" + addanswers(kRavi),
             kOpening + addedcycle() + screens::kAddClosing, file({makerecord("A12", kRavi)})},
        Case{"TooLongCodeIsAskedAgainNeverCut", bytes(makerecord("ABCDEFGHI", kRavi)), "yn ",
             "x\nABCDEFGHIJ rest of line\nABCDEFGHI\nABCDEFGHIJK\nC7\n" + addanswers(kMeena),
             kOpening + screens::kAddCode + screens::kAddCodeTooLong + existscycle(1) +
                 screens::kAddCode + screens::kAddCodeTooLong + addedcycle() + screens::kAddClosing,
             file({makerecord("ABCDEFGHI", kRavi), makerecord("C7", kMeena)})},
        Case{
            "TooLongFieldsAreAskedAgain", std::nullopt, "n ",
            "x\nL1\n" + std::string(30, 'N') + "\nRAVI\nMALE\n123456\n12345\n" +
                addanswers(kRavi).substr(addanswers(kRavi).find("70 KG")),
            kOpening + screens::kAddCode + screens::kAddPrompts[0] + screens::toolong(29) +
                screens::kAddPrompts[0] + screens::kAddPrompts[1] + screens::kAddPrompts[2] +
                screens::toolong(5) + screens::kAddPrompts[2] +
                screens::addprompts().substr(screens::addprompts().find(screens::kAddPrompts[3])) +
                screens::kAddAdded + screens::kAddAnother + screens::kAddClosing,
            file({makerecord("L1", {"RAVI", "MALE", "12345", "70 KG", "5.8", "BLACK", "BROWN",
                                    "THEFT OF A BICYCLE", "SCAR ON LEFT CHEEK", "DISTRICT COURT",
                                    "IPC 379", "TWO YEARS RIGOROUS IMPRISONMENT", "MG ROAD STATION",
                                    "FIR 1021/2023", "9876543210", "BROTHER", "05-01-2023"})})},
        // Capacities count bytes: a text with accents is told so, one whose kept start is plain
        // ASCII as before.
        Case{
            "TooLongAccentedFieldSaysAccentsCountTwice", std::nullopt, "n ",
            "x\nL1\nRAVI\nMALE\n\xc5\x81\xc3\xb3"
            "d\xc5\xba\n12345\xc3\xa9\n12345\n" +
                addanswers(kRavi).substr(addanswers(kRavi).find("70 KG")),
            kOpening + screens::kAddCode + screens::kAddPrompts[0] + screens::kAddPrompts[1] +
                screens::kAddPrompts[2] + screens::toolongaccented(5) + screens::kAddPrompts[2] +
                screens::toolong(5) + screens::kAddPrompts[2] +
                screens::addprompts().substr(screens::addprompts().find(screens::kAddPrompts[3])) +
                screens::kAddAdded + screens::kAddAnother + screens::kAddClosing,
            file({makerecord("L1", {"RAVI", "MALE", "12345", "70 KG", "5.8", "BLACK", "BROWN",
                                    "THEFT OF A BICYCLE", "SCAR ON LEFT CHEEK", "DISTRICT COURT",
                                    "IPC 379", "TWO YEARS RIGOROUS IMPRISONMENT", "MG ROAD STATION",
                                    "FIR 1021/2023", "9876543210", "BROTHER", "05-01-2023"})})},
        Case{"TrailingShortPieceIsOverwritten",
             bytes(makerecord("AB1", kRavi)) + std::string(100, 'Z'), "n ",
             "x\nC7\n" + addanswers(kMeena), kOpening + addedcycle() + screens::kAddClosing,
             file({makerecord("AB1", kRavi), makerecord("C7", kMeena)})},
        Case{"TrailingShortPieceIsNoDuplicate",
             bytes(makerecord("AB1", kRavi)) + bytes(makerecord("C7", kRavi)).substr(0, 385), "n ",
             "x\nC7\n" + addanswers(kMeena), kOpening + addedcycle() + screens::kAddClosing,
             file({makerecord("AB1", kRavi), makerecord("C7", kMeena)})}),
    testsupport::CaseName());

// A fixture without parameters, for tests that need their own setup or look at something other
// than a full transcript.
class Add : public InTempDir {};

// Every one of the 18 fields at its own offset, checked against offsets written out here rather
// than against the record type.
TEST_F(Add, OneRecordPutsEveryFieldAtItsOffset) {
  rundialogue("n ", "Ravi\nA12\n" + addanswers(kRavi), &addrecord);
  const std::string data = readfile("filename");
  // Stops the test here if the size is wrong, since substr below would throw on an offset past the
  // end of the data.
  ASSERT_EQ(data.size(), 386u);
  struct At {
    std::size_t offset, width;
    std::string text;
  };
  // Offset, width and expected text in file order. The indexes into kRavi run 0, 2, 1, 3 and
  // onwards because the age is stored before the sex.
  const At at[] = {{0, 10, "A12"},       {10, 30, kRavi[0]},   {40, 6, kRavi[2]},
                   {46, 10, kRavi[1]},   {56, 20, kRavi[3]},   {76, 20, kRavi[4]},
                   {96, 20, kRavi[5]},   {116, 20, kRavi[6]},  {136, 40, kRavi[7]},
                   {176, 20, kRavi[8]},  {196, 20, kRavi[9]},  {216, 20, kRavi[10]},
                   {236, 50, kRavi[11]}, {286, 20, kRavi[12]}, {306, 20, kRavi[13]},
                   {326, 20, kRavi[14]}, {346, 20, kRavi[15]}, {366, 20, kRavi[16]}};
  // Carries the end of the previous field. Each offset must equal it, so a gap or an overlap fails
  // at the field where it begins: 0 + 10 gives 10, 10 + 30 gives 40, 40 + 6 gives 46, up to 366 +
  // 20 = 386.
  std::size_t end = 0;
  for (const At& f : at) {
    EXPECT_EQ(f.offset, end) << "fields lie back to back";
    end = f.offset + f.width;
    // Takes one byte more than the text so that the ending NUL is checked too: for A12, four bytes
    // from offset 0. Bytes after that NUL are not looked at here.
    EXPECT_EQ(data.substr(f.offset, f.text.size() + 1), f.text + '\0') << "at " << f.offset;
  }
  EXPECT_EQ(end, 386u);
  // The file holds personal data, so a newly created one must be readable and writable by its
  // owner alone.
  EXPECT_EQ(testsupport::filemode("filename"), 0600);
}

// The input ends at the code prompt, before any record exists to be stored. An empty file is still
// expected, so creation must not wait for the first append.
TEST_F(Add, FileIsCreatedRightAfterTheFirstName) {
  testsupport::Run run = rundialogue("", "Ravi\n", &addrecord);
  EXPECT_TRUE(run.endofinput);
  EXPECT_EQ(run.out, kOpening + screens::kAddCode);
  ASSERT_TRUE(exists("filename"));
  EXPECT_EQ(readfile("filename"), "");
}

// Input that ends in the middle of a record leaves no piece of it in the file.
TEST_F(Add, EndOfInputMidRecordWritesNothing) {
  const std::string old = bytes(makerecord("AB1", kRavi));
  writefile("filename", old);
  std::string some = addanswers(kMeena);
  // Cuts the answers just before the eighth, so seven complete answers arrive and the input ends
  // while the next is awaited.
  some.resize(some.find("FORGERY"));
  testsupport::Run run = rundialogue("n ", "x\nC7\n" + some, &addrecord);
  EXPECT_TRUE(run.endofinput);
  EXPECT_EQ(readfile("filename"), old);
}

TEST_F(Add, FileThatCannotBeOpenedIsASystemError) {
  // A directory under the data file's name makes opening it for writing fail with EISDIR, whatever
  // the user's permissions are, so the test also works for root.
  ASSERT_EQ(mkdir("filename", 0700), 0);
  testsupport::Run run = rundialogue(" ", "Ravi\nA12\n", &addrecord);
  // The code prompt is absent: the failure comes right after the first name, and the A12 line is
  // not asked for. The single scripted key answers the pause, after which the command returns.
  EXPECT_EQ(run.out, kOpening + "\nSYSTEM ERROR..." +
                         screens::cannotchange("", std::strerror(EISDIR)) +
                         "\nPRESS ANY KEY TO EXIT");
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.keysleft, 0u);
}

// A file size limit makes the append fail in the kernel, as a full disk would.
using testsupport::FileSizeLimit;

TEST_F(Add, AppendRefusedByTheSystemIsToldAndNothingIsAdded) {
  const std::string old = bytes(makerecord("AB1", kRavi));
  writefile("filename", old);
  // Declared outside the block so that the result outlives the limit, which should cover only the
  // run itself.
  testsupport::Run run{};
  {
    // The limit equals the present size, 386 bytes, so not even the first byte of a new record
    // fits, while the old record can still be read.
    FileSizeLimit limit(old.size());
    ASSERT_TRUE(limit.set());
    // After the failed append the y starts another cycle with AB1. Its refusal shows that the
    // command goes on and still scans the old record correctly.
    run = rundialogue("yn ", "x\nC7\n" + addanswers(kMeena) + "AB1\n", &addrecord);
  }
  EXPECT_EQ(run.out, kOpening + screens::kAddCode + screens::addprompts() +
                         screens::kAddNotWritten + screens::kAddAnother + existscycle(1) +
                         screens::kAddClosing);
  EXPECT_EQ(readfile("filename"), old);
}

// A write that stops half way: the piece it left is cut off again, so the file holds exactly its
// old records and the next record goes where it belongs.
int writecalls = 0;

// The first call really writes at most 100 bytes and reports that short count, so of a 386-byte
// record 100 bytes reach the file and 286 remain. Every later call fails with ENOSPC, so retrying
// the rest cannot succeed.
long halfwrite(int fd, const void* buf, std::size_t n) {
  if (++writecalls == 1) return sys::real().write(fd, buf, n < 100 ? n : 100);
  errno = ENOSPC;
  return -1;
}

TEST_F(Add, HalfWrittenRecordIsCutBack) {
  const std::string old = bytes(makerecord("AB1", kRavi));
  writefile("filename", old);
  // A copy of the real calls with only write replaced, so the command can still cut the file back
  // after the failure.
  sys::Table faulty = sys::real();
  faulty.write = halfwrite;
  // The counter is global and must start at zero, otherwise the first write would fail outright
  // and leave no piece to cut off.
  writecalls = 0;
  testsupport::Run run{};
  {
    // The faulty table applies only inside this block; the second run below needs the real write.
    sys::Scope scope(faulty);
    run = rundialogue("n ", "x\nC7\n" + addanswers(kMeena), &addrecord);
  }
  EXPECT_EQ(run.out, kOpening + screens::kAddCode + screens::addprompts() +
                         screens::kAddNotWritten + screens::kAddAnother + screens::kAddClosing);
  EXPECT_EQ(readfile("filename"), old);
  // The file is whole again: the same code can be added now.
  run = rundialogue("n ", "x\nC7\n" + addanswers(kMeena), &addrecord);
  EXPECT_EQ(run.out, kOpening + addedcycle() + screens::kAddClosing);
  EXPECT_EQ(readfile("filename"), old + bytes(makerecord("C7", kMeena)));
}

// Without a whole scan nobody knows whether the code is new: nothing is asked or added.
TEST_F(Add, ScanThatCannotReadAddsNothing) {
  const std::string old = bytes(makerecord("AB1", kRavi));
  writefile("filename", old);
  testsupport::Run run{};
  {
    // Every read fails with an input/output error, not just the first, so a repeated attempt does
    // not help either.
    faults::Injector everyreadfails({{faults::Kind::read, 0, faults::Effect::eio}});
    run = rundialogue("n ", "x\nC7\n", &addrecord);
  }
  // The message follows the code prompt directly, with no field prompts between, which is why the
  // scripted input holds no answers after C7.
  EXPECT_EQ(run.out, kOpening + screens::kAddCode + screens::kAddNotRead + screens::kAddAnother +
                         screens::kAddClosing);
  EXPECT_EQ(readfile("filename"), old);
}

}  // namespace
