// The modify command: the record with the code typed byte for byte, one field or all of them
// replaced in place; exact transcripts, and the exact bytes of the data file afterwards.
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

// Built from the device's own constant: testsupport::kClear may not be set yet during static
// initialisation.
const std::string kClear = console::kClearSequence;
const std::string kHeader = kClear +
                            "\n\n\t\t====================================\n"
                            "\t\t\t- MODIFY RECORDS -"
                            "\n\t\t====================================\n\n";
const std::string kAsk = "\n\tENTER THE CONVICT'S' NAME TO BE EDITED:\n\tENTER ID:";
const std::string kOld = "\nYOUR OLD RECORD WAS AS:";
const std::string kMenu =
    "\n\n\t\tWHAT WOULD YOU LIKE TO EDIT.."
    "\n1.NAME.\n2.SEX.\n3.AGE.\n4.WEIGHT.\n5.HEIGHT.\n6.HAIRCOLOR.\n7.EYECOLOR.\n8.CRIME."
    "\n9.FACE DETAILS.\n10.COURT.\n11.ACT.\n12.CONVICTION.\n13.ADDRESS OF POLICE STATION."
    "\n14.POLICE NUMBER.\n15.EMERGENCY CONTACT.\n16.RELATION OF EMERGENCY CONTACT."
    "\n17.ARRESTED DATE.\n18.WHOLE RECORD.\n19.GO BACK TO MAIN MENU.";
const std::string kChoice = "\n\tENTER YOUR CHOICE:";
const std::string kElse = "\nYOU TYPED SOMETHING ELSE...TRY AGAIN\n";
const std::string kDone = kClear +
                          "\n\t\tEDITING COMPLETED...\n--------------------\nTHE NEW RECORD IS:\n"
                          "--------------------\n";
const std::string kAnother = "\n\n\tWOULD YOU LIKE TO EDIT ANOTHER RECORD.(Y/N)";
const std::string kMissing = "\nTHE RECORD DOES NOT EXIST::\n\nWOULD YOU LIKE TO TRY AGAIN...(Y/N)";
const std::string kExit = "\tPRESS ENTER TO EXIT EDITING MENU.";
const std::string kBack = "\nPRESS ANY KEY TO GO BACK...\n";
const std::string kNotWritten =
    "\n\tTHE CHANGE COULD NOT BE SAVED: THE RECORD IS LEFT AS IT WAS.\n";
const std::string kNotUndone =
    "\n\tTHE CHANGE COULD NOT BE SAVED AND THE OLD RECORD COULD NOT BE PUT BACK: THIS RECORD MAY "
    "BE "
    "DAMAGED.\n";
const std::string kUnread = "\nTHE RECORDS COULD NOT BE READ TO THE END: NOTHING WAS CHANGED.\n";

const std::vector<std::string> kOldLabels = {
    "\nCONVICT'S NAME: ",
    "\nCONVICT'S SEX: ",
    "\nCONVICT'S AGE: ",
    "\nCONVICT'S WEIGHT: ",
    "\nCONVICT'S HEIGHT: ",
    "\nCONVICT'S HAIRCOLOR: ",
    "\nCONVICT'S EYECOLOR: ",
    "\nCONVICT'S CRIME: ",
    "\nFACE DETAILS: ",
    "\nCOURT: ",
    "\nCONVICT'S ACT: ",
    "\nCONVICT'S CONVICTION: ",
    "\nADDRESS OF POLICE STATION: ",
    "\nPOLICE NUMBER: ",
    "\nCONVICT'S EMERGENCY CONTACT: ",
    "\nRELATION OF EMERGENCY CONTACT WITH CONVICT: ",
    "\nARRESTED DATE: ",
};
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
const std::vector<std::string> kModifyPrompts = {
    "\nNAME:",
    "\nSEX:",
    "\nAGE:",
    "\nWEIGHT:",
    "\nHEIGHT:",
    "\nHAIRCOLOR:",
    "\nEYECOLOR:",
    "\nCRIME:",
    "\nFACE DETAILS:",
    "\nCOURT:",
    "\nACT:",
    "\nCONVICTION:",
    "\nADDRESS OF POLICE STATION:",
    "\nPOLICE NUMBER:",
    "\nEMERGENCY CONTACT:",
    "\nRELATION OF EMERGENCY CONTACT:",
    "\nARRESTED DATE:",
};
const std::vector<std::string> kWholePrompts = {
    "\tCONVICT'S NAME:",
    "\tSEX:",
    "\tAGE:",
    "\tWEIGHT:",
    "\tHEIGHT:",
    "\tHAIRCOLOR:",
    "\tEYECOLOR:",
    "\tCRIME:",
    "\tFACE DETAILS:",
    "\tCOURT:",
    "\tACT:",
    "\tCONVICTION:",
    "\tADDRESS OF POLICE STATION:",
    "\tPOLICE NUMBER:",
    "\tEMERGENCY CONTACT:",
    "\tRELATION OF EMERGENCY CONTACT WITH CONVICT:",
    "\tARRESTED DATE:",
};

using Fields = std::vector<std::string>;  // display order, name first

std::string view(const std::vector<std::string>& labels, const Fields& f) {
  std::string s;
  for (std::size_t i = 0; i < labels.size(); ++i) s += labels[i] + (i < f.size() ? f[i] : "");
  return s;
}
std::string oldview(const Fields& f) {
  return view(kOldLabels, f);
}
std::string listview(const Fields& f) {
  return view(kListLabels, f);
}

// Every field different and short enough for any field, so a field bound to the wrong member
// shows.
Fields distinct(const std::string& tag) {
  Fields f;
  for (int i = 1; i <= 17; ++i) f.push_back(tag + std::to_string(i));
  return f;
}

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
  return kAsk + kOld + oldview(f) + kMenu + kChoice;
}
std::string completed(const Fields& f) {
  return kDone + listview(f) + kAnother;
}
std::string newdata(int option) {
  return (option <= 4 ? "\nENTER THE NEW DATA:" : "ENTER THE NEW DATA:") +
         kModifyPrompts[static_cast<std::size_t>(option - 1)];
}
std::string wholeprompts() {
  std::string s = "ENTER THE NEW DATA:";
  for (const std::string& p : kWholePrompts) s += p;
  return s;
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
    EXPECT_EQ(run.out, kHeader + shownold(kP) + newdata(option) + completed(changed) + kExit);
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
                         completed(with(kP, 17, "01-01-2030")) + kExit);
  const std::string after = readfile("filename");
  ASSERT_EQ(after.size(), kFile.size());
  EXPECT_EQ(after.substr(0, 366), kFile.substr(0, 366));
  EXPECT_EQ(after.substr(366, 11), std::string("01-01-2030") + '\0');
  EXPECT_EQ(after.substr(377), kFile.substr(377));
}

TEST_F(Edit, WholeRecordSetsEachFieldFromItsOwnPrompt) {
  writefile("filename", kFile);
  testsupport::Run run = rundialogue(" ", "x\nAB1\n18\n" + lines(kN) + "n\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(kP) + wholeprompts() + completed(kN) + kExit);
  EXPECT_EQ(readfile("filename"), bytes(makerecord("AB1", kN)) + kFile.substr(386));
}

TEST_F(Edit, WholeRecordOfEmptyAnswersEmptiesEveryField) {
  writefile("filename", kFile);
  testsupport::Run run =
      rundialogue(" ", "x\nAB1\n18\n" + std::string(17, '\n') + "n\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(kP) + wholeprompts() + completed(Fields(17, "")) + kExit);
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
  std::string prompts = "ENTER THE NEW DATA:" + kWholePrompts[0] +
                        "\n\tTOO LONG: AT MOST 29 CHARACTERS HERE. TRY AGAIN.\n" +
                        kWholePrompts[0] + kWholePrompts[1] + kWholePrompts[2] +
                        "\n\tTOO LONG: AT MOST 5 CHARACTERS HERE. TRY AGAIN.\n" + kWholePrompts[2];
  for (std::size_t i = 3; i < kWholePrompts.size(); ++i) prompts += kWholePrompts[i];
  EXPECT_EQ(run.out, kHeader + shownold(kP) + prompts + completed(full) + kExit);
  EXPECT_EQ(readfile("filename"), bytes(makerecord("AB1", full)) + kFile.substr(386));

  writefile("filename", kFile);
  run = rundialogue(" ", "x\nAB1\n8\n" + std::string(40, 'C') + "\nSHORT\nn\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(kP) + newdata(8) +
                         "\n\tTOO LONG: AT MOST 39 CHARACTERS HERE. TRY AGAIN.\n" +
                         kModifyPrompts[7] + completed(with(kP, 8, "SHORT")) + kExit);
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
    for (int i = 0; i < c.invalid; ++i) again += kElse + kChoice;
    EXPECT_EQ(run.out, kHeader + shownold(kP) + again + newdata(2) +
                           completed(with(kP, 2, "FEMALE")) + kExit);
    EXPECT_EQ(readfile("filename"),
              bytes(makerecord("AB1", with(kP, 2, "FEMALE"))) + kFile.substr(386));
  }
}

// The rest of the option's line is dropped: the new text is the next line.
TEST_F(Edit, RestOfTheOptionLineIsDropped) {
  writefile("filename", kFile);
  testsupport::Run run = rundialogue(" ", "x\nAB1\n  3 years\n41\nn\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(kP) + newdata(3) + completed(with(kP, 3, "41")) + kExit);
  EXPECT_EQ(readfile("filename"), bytes(makerecord("AB1", with(kP, 3, "41"))) + kFile.substr(386));
}

TEST_F(Edit, GoBackLeavesAfterOneKeyAndTheFileUnchanged) {
  writefile("filename", kFile);
  testsupport::Run run = rundialogue("q", "x\nAB1\n19\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(kP) + kBack);
  EXPECT_EQ(run.status, -1) << "the command returns to the menu";
  EXPECT_EQ(run.keysleft, 0u);
  EXPECT_EQ(readfile("filename"), kFile);

  // Also after an invalid option, and in a later cycle.
  run = rundialogue("q", "x\nAB1\n1\nNEW\ny\nx\nab1\n0\n19\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(kP) + newdata(1) + completed(with(kP, 1, "NEW")) +
                         shownold(kQ) + kElse + kChoice + kBack);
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
    EXPECT_EQ(run.out, kHeader + kAsk + kMissing + kExit);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.keysleft, 0u);
    EXPECT_EQ(readfile("filename"), file);
  }
}

TEST_F(Edit, NoDataFileIsACodeThatNoRecordHas) {
  testsupport::Run run = rundialogue(" ", "x\nAB1\nn\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + kAsk + kMissing + kExit);
  EXPECT_EQ(run.status, -1);
  EXPECT_FALSE(exists("filename")) << "modifying creates no file";
}

TEST_F(Edit, DataFileThatCannotBeOpenedIsACodeThatNoRecordHas) {
  ASSERT_EQ(mkdir("filename", 0700), 0);
  testsupport::Run run = rundialogue(" ", "x\nAB1\nn\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + kAsk + kMissing + kExit);
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.keysleft, 0u);
}

TEST_F(Edit, TryAgainThenEditAnotherThenStop) {
  writefile("filename", kFile);
  testsupport::Run run =
      rundialogue("\r", "x\nZZ\nyes\nx\nab1\n9\nMOLE\nY\nx\nAB1\n12\nLIFE\nn\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + kAsk + kMissing + shownold(kQ) + newdata(9) +
                         completed(with(kQ, 9, "MOLE")) + shownold(kP) + newdata(12) +
                         completed(with(kP, 12, "LIFE")) + kExit);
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
  EXPECT_EQ(run.out, kHeader + shownold(kP) + newdata(5) + completed(with(kP, 5, "6.1")) + kExit);
  EXPECT_EQ(readfile("filename"), bytes(makerecord("C7", with(kP, 5, "6.1"))) + piece);
}

// Bytes behind a field's NUL carry no meaning, but the new text must leave no old byte before it.
TEST_F(Edit, ShorterTextEndsAtItsOwnNul) {
  writefile("filename", bytes(makerecord("C7", with(kP, 1, "A VERY LONG NAME INDEED"))));
  testsupport::Run run = rundialogue(" ", "x\nC7\n1\nBO\nn\n", &editrecord);
  EXPECT_EQ(run.out, kHeader + shownold(with(kP, 1, "A VERY LONG NAME INDEED")) + newdata(1) +
                         completed(with(kP, 1, "BO")) + kExit);
  const std::string after = readfile("filename");
  ASSERT_EQ(after.size(), 386u);
  EXPECT_EQ(after.substr(10, 3), std::string("BO") + '\0');
}

// A file size limit below the record's end makes the kernel stop the rewrite part way.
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

TEST_F(Edit, RewriteStoppedByTheSystemIsToldNotCompleted) {
  writefile("filename", kFile);
  testsupport::Run run{};
  {
    // The second record starts at 386; the kernel lets 100 bytes of it through, then refuses.
    FileSizeLimit limit(486);
    ASSERT_TRUE(limit.set());
    run = rundialogue(" ", "x\nab1\n1\nNEW NAME\ny\nx\nZZ\nn\n", &editrecord);
  }
  EXPECT_EQ(run.out,
            kHeader + shownold(kQ) + newdata(1) + kNotWritten + kAnother + kAsk + kMissing + kExit);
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
  if (++calls < 3) return store::realsys().read(fd, buf, n);
  errno = EIO;
  return -1;
}

TEST_F(Edit, FailedWriteSyncOrReadBackIsToldNotCompleted) {
  struct Case {
    const char* name;
    void (*fault)(store::Sys&);
    bool written;  // whether the file holds the change afterwards
    const std::string& told;
  };
  // A failed rewrite puts the old bytes back, so the file never holds a change reported as failed;
  // when every fsync fails, that the old bytes are back cannot be made sure of either.
  const Case cases[] = {
      {"write", [](store::Sys& s) { s.write = writefails; }, false, kNotWritten},
      {"fsync", [](store::Sys& s) { s.fsync = fsyncfails; }, false, kNotUndone},
      {"readback", [](store::Sys& s) { s.read = readbackfails; }, false, kNotWritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writefile("filename", kFile);
    store::Sys faulty = store::realsys();
    c.fault(faulty);
    calls = 0;
    testsupport::Run run{};
    {
      store::SysScope scope(faulty);
      run = rundialogue("x", "x\nab1\n6\nRED\nn\n", &editrecord);
    }
    EXPECT_EQ(run.out, kHeader + shownold(kQ) + newdata(6) + c.told + kAnother + kExit);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.keysleft, 0u);
    EXPECT_EQ(readfile("filename"), c.written ? kFile.substr(0, 386) +
                                                    bytes(makerecord("ab1", with(kQ, 6, "RED"))) +
                                                    kFile.substr(772)
                                              : kFile);
  }
}

long firstrecordthenfail(int fd, void* buf, std::size_t n) {
  if (++calls == 1) return store::realsys().read(fd, buf, n < 386 ? n : 386);
  errno = EIO;
  return -1;
}

// The code may stand in the part that could not be read: that is no "does not exist".
TEST_F(Edit, ScanThatCannotReadIsToldNotPassedOffAsMissing) {
  writefile("filename", kFile);
  store::Sys faulty = store::realsys();
  faulty.read = firstrecordthenfail;
  calls = 0;
  testsupport::Run run{};
  {
    store::SysScope scope(faulty);
    run = rundialogue(" ", "x\nab1\nn\n", &editrecord);
  }
  EXPECT_EQ(run.out, kHeader + kAsk + kUnread + "\nWOULD YOU LIKE TO TRY AGAIN...(Y/N)" + kExit);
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
