// Data files written by something else: fields without a NUL, bytes 0x80-0xff, and control bytes
// that could drive the operator's terminal. A control (0x01-0x1f but tab, 0x7f, and C1 as the
// terminal's charset has it) and a byte of no character are shown as '?' in every view, nothing is
// shown or read past a field's width (the ASan build proves the reading), and a rewrite keeps every
// byte it was not asked to change.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands/catalogue.h"
#include "commands/commands.h"
#include "console/console.h"
#include "console/device.h"
#include "console/script.h"
#include "store/record.h"
#include "support/screens.h"
#include "support/testsupport.h"

namespace {

using testsupport::bytes;
using testsupport::readfile;
using testsupport::rundialogue;
using testsupport::writefile;

using screens::kClear;

// Field offsets and widths in the file, display order (name first).
struct Span {
  std::size_t offset, width;
};
const Span kName{10, 30}, kSex{46, 10}, kAge{40, 6}, kWeight{56, 20}, kHeight{76, 20},
    kHair{96, 20}, kEye{116, 20}, kCrime{136, 40}, kDate{366, 20};

std::string put(std::string rec, Span at, const std::string& text) {
  rec.replace(at.offset, text.size(), text);
  return rec;
}

// Every kind of hostile field; the rest empty.
std::string hostile() {
  std::string r(kRecordSize, '\0');
  r = put(r, {0, 10}, "H1");
  r = put(r, kName, "\x1b[2J\x1b]0;owned\x07");  // escape sequences and a bell
  r = put(r, kSex, "\x80\xff\xc4\xe4\xa0");      // no UTF-8 character among them
  r = put(r, kAge, "123456");                    // full width, no NUL
  r = put(r, kWeight, std::string("\ttab\x7f") + "del\x01\x1f");
  r = put(r, kHeight, std::string(20, 'H'));  // full width, no NUL
  r = put(r, kHair, "\r\nCRLF");
  r = put(r, kEye, std::string("OK\0\x1b[31mHIDDEN", 14));  // after the NUL: never shown
  r = put(r, kCrime, std::string(40, 'C'));
  r = put(r, kDate, std::string(20, '\x1b'));  // the record's last bytes, no NUL
  return r;
}

// What each field of hostile() shows, display order.
const std::vector<std::string> kShown = {"?[2J?]0;owned?",
                                         "?????",
                                         "123456",
                                         "\ttab?del??",
                                         std::string(20, 'H'),
                                         "??CRLF",
                                         "OK",
                                         std::string(40, 'C'),
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         std::string(20, '?')};

using screens::fullview;
using screens::listview;
using screens::oldview;

// Nothing but tab, newline and the screen clear may reach the terminal below 0x20, and no DEL.
testing::AssertionResult noraw(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == 0x1b && out.compare(i, kClear.size(), kClear) == 0) {
      i += kClear.size() - 1;
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
      return testing::AssertionFailure() << "raw byte " << int(c) << " at " << i;
  }
  return testing::AssertionSuccess();
}

using Hostile = testsupport::InTempDir;

TEST_F(Hostile, ListSearchAndModifyShowControlBytesAsQuestionMarks) {
  const std::string plain = bytes(testsupport::makerecord("P1", {"PLAIN"}));
  std::vector<std::string> plainshown(17, "");
  plainshown[0] = "PLAIN";
  writefile("filename", hostile() + plain);

  testsupport::Run list = rundialogue("   ", "", &viewrecord);
  EXPECT_EQ(list.out, kClear + screens::kListHeader + screens::kListMore + listview(kShown) +
                          screens::kListMore + listview(plainshown));
  EXPECT_EQ(list.keysleft, 0u);

  testsupport::Run search = rundialogue(" ", "x\nh1\nn\n", &searchrecord);
  EXPECT_EQ(search.out, kClear + screens::kSearchHeader + screens::kSearchName +
                            screens::kSearchCode + kClear + screens::kSearchResults + "\n" +
                            fullview(kShown) + "\n" + screens::kSearchAgain);

  // Modify the name only: every other byte of the record, the hostile ones and those behind a NUL
  // included, stays as it was.
  testsupport::Run modify = rundialogue(" ", "x\nH1\n1\nCLEAN\nn\n", &editrecord);
  std::vector<std::string> after = kShown;
  after[0] = "CLEAN";
  const std::string old = screens::kModifyOld + oldview(kShown);
  const std::string changed =
      "THE NEW RECORD IS:\n--------------------\n" + listview(after) + "\n\n\tWOULD";
  EXPECT_NE(modify.out.find(old), std::string::npos) << modify.out;
  EXPECT_NE(modify.out.find(changed), std::string::npos) << modify.out;
  EXPECT_EQ(readfile("filename"), put(hostile(), kName, std::string("CLEAN") + '\0') + plain);

  for (const testsupport::Run* run : {&list, &search, &modify}) EXPECT_TRUE(noraw(run->out));
}

// What a stored text shows on a terminal of each charset: a UTF-8 one, a single-byte one such as
// Latin-1 (xterm +u8, LANG=C), and a Windows console code page such as 850.
TEST(ShownText, NoStoredByteReachesTheTerminalAsAControl) {
  struct Case {
    const char* what;
    std::string stored;
    std::string utf8, eightbit, codepage;
  };
  const std::string muller = "M\xc3\xbcller", lodz =
                                                  "\xc5\x81\xc3\xb3"
                                                  "d\xc5\xba";
  const std::string smiley = "\xf0\x9f\x98\x80";
  const Case cases[] = {
      {"Mueller in UTF-8", muller, muller, muller, muller},
      {"Lodz in UTF-8: 0x81 is C1 to a single-byte charset", lodz, lodz,
       "\xc5?\xc3\xb3"
       "d\xc5\xba",
       lodz},
      {"a character of four bytes", smiley, smiley, "\xf0???", smiley},
      {"no-break space U+00A0",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"C1 byte CSI 0x9b",
       "A\x9b"
       "31mB",
       "A?31mB", "A?31mB",
       "A\x9b"
       "31mB"},
      {"C1 character U+009B in UTF-8",
       "\xc2\x9b"
       "31m",
       "?31m", "\xc2?31m",
       "\xc2\x9b"
       "31m"},
      {"U+0080 and U+009F", "\xc2\x80\xc2\x9f", "??", "\xc2?\xc2?", "\xc2\x80\xc2\x9f"},
      {"overlong slash, two bytes", "\xc0\xaf", "??", "\xc0\xaf", "\xc0\xaf"},
      {"overlong slash, three bytes", "\xe0\x80\xaf", "???", "\xe0?\xaf", "\xe0\x80\xaf"},
      {"surrogate U+D800", "\xed\xa0\x80", "???", "\xed\xa0?", "\xed\xa0\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "????", "\xf4???", "\xf4\x90\x80\x80"},
      {"no lead byte at all",
       "\xf5\x80"
       "a\xff",
       "??a?", "\xf5?a\xff",
       "\xf5\x80"
       "a\xff"},
      {"cut at the field's end", "ab\xe2\x82", "ab??", "ab\xe2?", "ab\xe2\x82"},
      {"C0 and DEL, tab kept", "a\x1b[0m\t\x7f", "a?[0m\t?", "a?[0m\t?", "a?[0m\t?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::pair<console::Charset, const std::string*> terminals[] = {
        {console::Charset::utf8, &c.utf8},
        {console::Charset::eightbit, &c.eightbit},
        {console::Charset::codepage, &c.codepage}};
    for (const auto& [charset, shown] : terminals) {
      console::Script script("", "", charset);
      {
        console::DeviceScope scope(script);
        console::label("<%s>", c.stored.data(), c.stored.size());
      }
      EXPECT_EQ(script.out(), "<" + *shown + ">") << "charset " << static_cast<int>(charset);
    }
  }
}

// Fields in buffers of exactly their width, so that ASan sees a read of one byte too many. Every
// width a record has, every fill, and the whole record at the end of its own allocation.
TEST_F(Hostile, NothingIsReadPastAFieldsWidth) {
  for (std::size_t width : {1, 6, 10, 20, 30, 40, 50}) {
    SCOPED_TRACE(width);
    auto field = std::make_unique<char[]>(width);
    for (char fill : {'A', '\x01', '\x7f', '\xe9'}) {
      std::memset(field.get(), fill, width);
      EXPECT_EQ(fieldlen(field.get(), width), width);
      const std::string whole(width, fill);
      EXPECT_TRUE(fieldequals(field.get(), width, whole.data(), width));
      EXPECT_TRUE(fieldequalsnocase(field.get(), width, whole.data(), width));
      EXPECT_FALSE(fieldequals(field.get(), width, whole.data(), width - 1));
      const std::string longer(width + 1, fill);
      EXPECT_FALSE(fieldequalsnocase(field.get(), width, longer.data(), width + 1));

      console::Script script("", "", console::Charset::eightbit);  // 0xe9 is a letter there
      {
        console::DeviceScope scope(script);
        console::label("<%s>", field.get(), width);
      }
      const char c = (fill == '\x01' || fill == '\x7f') ? '?' : fill;
      EXPECT_EQ(script.out(), "<" + std::string(width, c) + ">");
    }
  }

  // A record with no NUL anywhere, in an allocation of its own size: each view shows every field at
  // its full width and stops there.
  auto r = std::make_unique<record>();
  std::memset(r.get(), 'X', sizeof(record));
  for (commands::View v : {commands::View::full, commands::View::list, commands::View::old}) {
    console::Script script("", "");
    {
      console::DeviceScope scope(script);
      commands::showview(v, *r);
    }
    std::string expected;
    const auto& labels = v == commands::View::full   ? screens::kFullLabels
                         : v == commands::View::list ? screens::kListLabels
                                                     : screens::kOldLabels;
    for (std::size_t i = 0; i < 17; ++i)
      expected += labels[i] + std::string(commands::kFields[i].width, 'X');
    EXPECT_EQ(script.out(), expected);
  }
}

// A stored code without its NUL is a code of ten characters: the nine typed ones are a new code.
TEST_F(Hostile, CodeWithoutItsNulIsNoDuplicateOfItsFirstNine) {
  const std::string blind(kRecordSize, 'X');
  writefile("filename", blind);
  std::string answers;
  for (int i = 0; i < 17; ++i) answers += "\n";
  testsupport::Run run = rundialogue("n ", "x\nXXXXXXXXX\n" + answers, &addrecord);
  EXPECT_NE(run.out.find(screens::kAddAdded), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("ALREADY EXISTS"), std::string::npos) << run.out;
  EXPECT_EQ(readfile("filename"), blind + bytes(testsupport::makerecord("XXXXXXXXX")));
}

// Only ASCII letters have a case: bytes above 0x7f are compared as they are.
TEST_F(Hostile, SearchFoldsTheCaseOfAsciiLettersOnly) {
  const std::string upper =
      bytes(testsupport::makerecord("\xc4"
                                    "B1",
                                    {"UPPER"}));
  writefile("filename", upper);
  struct Case {
    const char* code;
    bool found;
  };
  for (const Case& c : {Case{"\xc4"
                             "b1",
                             true},
                        Case{"\xe4"
                             "B1",
                             false},
                        Case{"\xe4"
                             "b1",
                             false}}) {
    SCOPED_TRACE(c.code);
    testsupport::Run run = rundialogue(" ", std::string("x\n") + c.code + "\nn\n", &searchrecord);
    EXPECT_EQ(run.out.find("UPPER") != std::string::npos, c.found) << run.out;
  }
  EXPECT_EQ(readfile("filename"), upper);
}

}  // namespace
