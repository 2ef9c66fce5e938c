// Long and strange input at every kind of question: lines and words of 1 MiB, numbers of 100
// digits, NUL bytes inside lines. Nothing crashes or hangs, a value that does not fit is refused or
// matches nothing (never cut to fit), and the reader streams: tens of MiB in one line leave the
// memory where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/device.h"
#include "program.h"
#include "settings/settings.h"
#include "store/datafile.h"
#include "support/quicksettings.h"
#include "support/screens.h"
#include "support/testsupport.h"

namespace {

using screens::kAddAdded;
using screens::kAddCodeNul;
using screens::kAddCodeTooLong;
using screens::kLoginRefused;
using screens::kLoginWelcome;
using screens::kWrongChoice;
using testsupport::bytes;
using testsupport::kSignInInput;
using testsupport::kSignInKeys;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::writefile;

const std::string kMiB(1 << 20, 'x');
const std::string kDigits(100, '7');

const std::string& kR1 = testsupport::kFirstRecord;
const std::string& kR2 = testsupport::kSecondRecord;
const std::string kFile = kR1 + kR2;

// The add answers, in the order asked, for a record whose fields are F1 .. F17 in display order.
std::string answers() {
  return testsupport::addanswers(testsupport::distinct("F"));
}

std::string numbered(const std::string& code) {
  return bytes(makerecord(code, testsupport::distinct("F")));
}

const std::string& kFarewell = screens::kFarewellHead;
const std::string kNameTooLong = screens::toolong(29);

struct Row {
  std::string what;
  std::string keys;
  std::string input;
  std::string after;                              // the data file afterwards (kFile before)
  std::vector<std::pair<std::string, int>> seen;  // a text and how often the output holds it
};

int count(const std::string& out, const std::string& text) {
  int n = 0;
  for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
  return n;
}

class LongInput : public testsupport::InTempDir {
 protected:
  void SetUp() override { writefile(settings::kSettingsFile, testsupport::quicksettings()); }
};

TEST_F(LongInput, HugeLinesWordsAndNumbersAtEveryKindOfQuestion) {
  const std::string k = kSignInKeys, in = kSignInInput;
  const std::string nul("R1\0x", 4);
  const std::vector<Row> rows = {
      // Token entry: the sign-in name, a word of 1 MiB, is refused whole; the next attempt works.
      {"sign-in name of 1 MiB",
       "zint\r " + k + "q",
       kMiB + "\n" + in + "6\n",
       kFile,
       {{kLoginRefused, 1}, {kLoginWelcome, 1}, {kFarewell, 1}}},
      {"sign-in name with a NUL",
       "zint\r " + k + "q",
       std::string("kobu\0", 5) + "\n" + in + "6\n",
       kFile,
       {{kLoginRefused, 1}, {kLoginWelcome, 1}}},
      // Number entry: digits beyond int32, a line of 1 MiB, a number behind 1 MiB of blank lines.
      {"menu: 100 digits",
       k + "aq",
       in + kDigits + "\n6\n",
       kFile,
       {{kWrongChoice, 1}, {kFarewell, 1}}},
      {"menu: 100 digits after a minus",
       k + "aq",
       in + "-" + kDigits + "\n6\n",
       kFile,
       {{kWrongChoice, 1}, {kFarewell, 1}}},
      {"menu: a line of 1 MiB",
       k + "aq",
       in + kMiB + "\n6\n",
       kFile,
       {{kWrongChoice, 1}, {kFarewell, 1}}},
      {"menu: 1 MiB of digits",
       k + "aq",
       in + std::string(1 << 20, '1') + "\n6\n",
       kFile,
       {{kWrongChoice, 1}, {kFarewell, 1}}},
      {"menu: behind 1 MiB of blank lines",
       k + "q",
       in + std::string(1 << 20, '\n') + "6\n",
       kFile,
       {{kWrongChoice, 0}, {kFarewell, 1}}},
      // Add: a first name of 1 MiB is read and dropped, a code of 1 MiB or with a NUL is asked
      // again, a field of 1 MiB is asked again; the record is stored exactly.
      {"add: first name, code and a field of 1 MiB",
       k + "n q",
       in + "1\n" + kMiB + "\n" + kMiB + "\n" + nul + "\nN1\n" + kMiB + "\n" + answers() + "6\n",
       kFile + numbered("N1"),
       {{kAddCodeTooLong, 1}, {kAddCodeNul, 1}, {kNameTooLong, 1}, {kAddAdded, 1}}},
      {"add: NUL bytes inside the field lines",
       k + "n " + "abcd" + "q",
       in + "1\nx\nN2\n" + std::string("AB\0CD\n", 6) + std::string(16, '\n') + "4\n6\n",
       // stored as typed: the text ends at the NUL, and that is what the list shows
       kFile + std::string(bytes(makerecord("N2"))).replace(10, 6, std::string("AB\0CD\0", 6)),
       {{kAddAdded, 1}, {"\nCONVICT'S NAME IS: AB\n", 1}}},
      // Search: name and code of 1 MiB match nothing; an answer line of 1 MiB that begins with
      // 'y' is a yes, and the rest of it is dropped.
      {"search: name, code and answer of 1 MiB",
       k + " q",
       in + "2\n" + kMiB + "\n" + kMiB + "\ny" + kMiB + "\nx\nr1" + "\nn\n6\n",
       kFile,
       {{"\nCONVICT'S NAME IS: FIRST", 1}, {"THE WHOLE RECORD IS:", 2}}},
      {"search: a code with a NUL",
       k + " q",
       in + "2\nx\n" + nul + "\nn\n6\n",
       kFile,
       {{"\nCONVICT'S NAME IS: FIRST", 0}}},
      // Modify: a code of 1 MiB or with a NUL is no code; options of 100 digits or 1 MiB are
      // asked again; a field of 1 MiB is asked again.
      {"modify: code of 1 MiB, then one with a NUL",
       k + " q",
       in + "3\n" + kMiB + "\n" + kMiB + "\ny\nx\n" + nul + "\nn\n6\n",
       kFile,
       {{"\nTHE RECORD DOES NOT EXIST::\n", 2}}},
      {"modify: options and a field of 1 MiB",
       k + " q",
       in + "3\nx\nR1\n" + kDigits + "\n-" + kDigits + "\n" + kMiB + "\n1\n" +
           std::string(1 << 20, 'N') + "\nNEW\nn\n6\n",
       // the refused answer left nothing behind the NUL of the one taken
       std::string(kR1).replace(10, 30, "NEW" + std::string(27, '\0')) + kR2,
       {{"\nYOU TYPED SOMETHING ELSE...TRY AGAIN\n", 3},
        {kNameTooLong, 1},
        {"EDITING COMPLETED", 1}}},
      // Delete: name and code of 1 MiB, a code with a NUL: nothing is dropped.
      {"delete: name and code of 1 MiB, a code with a NUL",
       k + "zint" + "   q",
       in + "5\n" + kMiB + "\n" + kMiB + "\ny" + kMiB + "\nx\n" + nul + "\nn\n6\n",
       kFile,
       {{"\nTHE RECORD DOES NOT EXIST...", 2}, {"\nDELETED SUCCESFULLY...", 0}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    testsupport::TempDir dir;
    writefile(settings::kSettingsFile, testsupport::quicksettings());
    writefile(store::kDataFile, kFile);
    testsupport::Run run = testsupport::runprogram(r.keys, r.input);
    EXPECT_EQ(run.status, 0);
    // Left by choice 6, not by running out of input: the farewell is the last thing written.
    ASSERT_GE(run.out.size(), 3u);
    EXPECT_EQ(run.out.substr(run.out.size() - 3), "\n\n ") << run.out.substr(run.out.size() - 300);
    EXPECT_EQ(count(run.out, kFarewell), 1);
    EXPECT_EQ(run.keysleft, 0u);
    EXPECT_EQ(run.inputleft, 0u);
    for (const auto& [text, n] : r.seen) EXPECT_EQ(count(run.out, text), n) << text;
    EXPECT_LT(run.out.size(), 64u * 1024) << "nothing typed is echoed or shown in bulk";
    EXPECT_EQ(readfile(store::kDataFile), r.after);
  }
}

// Standard input made up as it is read, so that a line of tens of MiB costs the test no memory.
class Stream : public console::Device {
 public:
  Stream(std::string keys, std::string head, char fill, std::size_t count, std::string tail)
      : keys_(std::move(keys)),
        head_(std::move(head)),
        fill_(fill),
        count_(count),
        tail_(std::move(tail)) {}

  int key() override {
    return keyat_ < keys_.size() ? static_cast<unsigned char>(keys_[keyat_++]) : -1;
  }
  std::size_t input(char* buf, std::size_t n) override {
    std::size_t got = 0;
    while (got < n) {
      if (at_ < head_.size()) {
        buf[got++] = head_[at_++];
      } else if (at_ < head_.size() + count_) {
        std::size_t take = std::min(n - got, head_.size() + count_ - at_);
        std::memset(buf + got, fill_, take);
        got += take;
        at_ += take;
      } else if (at_ < head_.size() + count_ + tail_.size()) {
        buf[got++] = tail_[at_++ - head_.size() - count_];
      } else {
        break;
      }
    }
    return got;
  }
  void output(const char* bytes, std::size_t n) override {
    out_.append(bytes, n);
    if (out_.size() > 1 << 16) out_.erase(0, out_.size() - (1 << 15));  // the end is what counts
  }
  void flush() override {}
  void screenclear() override { out_ += console::kClearSequence; }
  const std::string& out() const { return out_; }

 private:
  std::string keys_, head_;
  char fill_;
  std::size_t count_;
  std::string tail_, out_;
  std::size_t keyat_ = 0, at_ = 0;
};

// Peak resident memory in KiB since the last reset, or -1 where the system cannot tell.
long peakkib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

bool resetpeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

TEST_F(LongInput, TheReaderStreamsWhateverTheLengthOfALine) {
  constexpr std::size_t kHuge = std::size_t(32) << 20;
  struct Case {
    const char* what;
    std::string keys;
    std::string head;
    char fill;
    std::string tail;
    std::string seen;   // in the end of the output
    std::string after;  // the data file
  };
  const std::string k = kSignInKeys + "n q";
  const Case cases[] = {
      {"a line at a field", k, kSignInInput + "1\nx\nN1\n", 'x', "\n" + answers() + "6\n",
       kNameTooLong, kFile + numbered("N1")},
      {"a word at the code", k, kSignInInput + "1\nx\n", 'x', "\nN1\n" + answers() + "6\n",
       kAddCodeTooLong, kFile + numbered("N1")},
      {"digits at the menu", kSignInKeys + "aq", kSignInInput, '9', "\n6\n", kFarewell, kFile},
      {"blank lines before the choice", kSignInKeys + "q", kSignInInput, '\n', "6\n", kFarewell,
       kFile},
      {"blanks before the code", k, kSignInInput + "1\nx\n", ' ', "N1\n" + answers() + "6\n",
       kAddAdded, kFile + numbered("N1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(store::kDataFile, kFile);
    if (!resetpeak() || peakkib() < 0) GTEST_SKIP() << "no peak memory figure on this system";
    const long before = peakkib();
    Stream stream(c.keys, c.head, c.fill, kHuge, c.tail);
    const int status = vardock(stream);
    const long grown = peakkib() - before;
    EXPECT_EQ(status, 0);
    EXPECT_NE(stream.out().find(c.seen), std::string::npos);
    EXPECT_NE(stream.out().find(kFarewell), std::string::npos) << "the dialogue went on to its end";
    EXPECT_LT(grown, 8 * 1024) << "KiB more at the peak for a line of " << (kHuge >> 20) << " MiB";
    EXPECT_EQ(readfile(store::kDataFile), c.after);
  }
}

}  // namespace
