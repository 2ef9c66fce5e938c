// The register's declared encoding at the console: what is typed (UTF-8 here, as the test terminal
// takes it) is stored in the register's encoding and shown back as typed, a character that the
// encoding cannot hold is refused and asked again, and the limits count the register's bytes.
// Without a declared encoding the bytes go as typed.
#include "store/encoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "console/console.h"
#include "console/script.h"
#include "support/quicksettings.h"
#include "support/screens.h"
#include "support/testsupport.h"

namespace {

using store::Encoding;
using testsupport::addanswers;
using testsupport::bytes;
using testsupport::Fields;
using testsupport::InTempDir;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::writefile;

const std::string kOpening = screens::kClear + screens::kAddHeader + screens::kAddFirstName;

std::string addedcycle() {
  return screens::kAddCode + screens::addprompts() + screens::kAddAdded + screens::kAddAnother;
}

// The keys and standard input of a Script with `e` declared, through `body`; its transcript.
std::string run(Encoding e, const std::string& keys, const std::string& input,
                const std::function<void()>& body,
                console::Charset charset = console::Charset::utf8) {
  console::Script script(keys, input, charset);
  console::DeviceScope scope(script);
  script.declare(e);
  try {
    body();
  } catch (const console::EndOfInput&) {
    ADD_FAILURE() << "the dialogue ran out of keys or input";
  }
  EXPECT_EQ(script.keysleft(), 0u);
  EXPECT_EQ(script.inputleft(), 0u);
  return script.out();
}

// A menu command, with the journal of a session whose settings say it is off.
std::string run(Encoding e, const std::string& keys, const std::string& input,
                testsupport::Command command, console::Charset charset = console::Charset::utf8) {
  store::Journal journal(store::JournalMode::off, {"kobu", "vardock"});
  return run(
      e, keys, input, [&] { command(journal); }, charset);
}

void addthenlist() {
  store::Journal journal(store::JournalMode::off, {"kobu", "vardock"});
  addrecord(journal);
  viewrecord(journal);
}

// Field texts in display order, name first, as typed (UTF-8) or as one encoding stores them.
Fields josefields(const std::string& name, const std::string& date) {
  Fields f(17, "");
  f[0] = name;
  f[1] = "M";
  f[16] = date;
  return f;
}

const std::string kJose =
    "Jos\xc3\xa9 \xc3\x91\xc3\xba\xc3\xb1"
    "ez";
const std::string kSenor = "Se\xc3\xb1or";
const std::string kCodeN1 =
    "\xc3\x91"
    "1";  // Ñ1

struct Stored {
  Encoding e;
  std::string code, name, date;  // as this encoding stores them
};

class DeclaredEncoding : public InTempDir, public ::testing::WithParamInterface<Stored> {};

// Typed once, stored in the register's bytes, listed back as typed.
TEST_P(DeclaredEncoding, StoresTheRegistersBytesAndShowsThemAsTyped) {
  const Stored& c = GetParam();
  const Fields typed = josefields(kJose, kSenor);
  const std::string out =
      run(c.e, "n   ", "x\n" + kCodeN1 + "\n" + addanswers(typed), &addthenlist);
  EXPECT_EQ(readfile("filename"), bytes(makerecord(c.code, josefields(c.name, c.date))));
  EXPECT_EQ(out, kOpening + addedcycle() + screens::kAddClosing + screens::kClear +
                     screens::kListHeader + screens::kListMore + screens::listview(typed));
}

INSTANTIATE_TEST_SUITE_P(Encodings, DeclaredEncoding,
                         ::testing::Values(Stored{Encoding::none, kCodeN1, kJose, kSenor},
                                           Stored{Encoding::utf8, kCodeN1, kJose, kSenor},
                                           Stored{Encoding::cp850,
                                                  "\xa5"
                                                  "1",
                                                  "Jos\x82 \xa5\xa3\xa4"
                                                  "ez",
                                                  "Se\xa4or"},
                                           Stored{Encoding::cp437,
                                                  "\xa5"
                                                  "1",
                                                  "Jos\x82 \xa5\xa3\xa4"
                                                  "ez",
                                                  "Se\xa4or"},
                                           Stored{Encoding::cp1252,
                                                  "\xd1"
                                                  "1",
                                                  "Jos\xe9 \xd1\xfa\xf1"
                                                  "ez",
                                                  "Se\xf1or"}),
                         [](const ::testing::TestParamInfo<Stored>& info) {
                           std::string name = store::encodingname(info.param.e);
                           return name == "utf-8" ? std::string("utf8") : name;
                         });

struct Refusal {
  const char* what;
  Encoding e;
  std::string input;
  std::string out;
  std::string stored;  // the record's bytes
};

class Refusals : public InTempDir, public ::testing::WithParamInterface<Refusal> {};

// A refused answer is asked again with its own prompt, and only the answer taken is stored.
TEST_P(Refusals, AreToldAndAskedAgain) {
  const Refusal& c = GetParam();
  const std::string out = run(c.e, "n ", c.input, &addrecord);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(readfile("filename"), c.stored);
}

const std::string kEuro = "\xe2\x82\xac";
const std::string kRest = addanswers(Fields(17, "")).substr(1);  // the 16 answers after the name
const std::string kAfterName =
    screens::addprompts().substr(std::string(screens::kAddPrompts[0]).size()) + screens::kAddAdded +
    screens::kAddAnother + screens::kAddClosing;
// The add transcript whose name is answered after `refusals` (each followed by the name's prompt).
std::string namerefused(const std::string& refusals) {
  return kOpening + screens::kAddCode + screens::kAddPrompts[0] + refusals + kAfterName;
}
std::string namedrecord(const std::string& code, const std::string& name) {
  return bytes(makerecord(code, {name}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        Refusal{"EuroInCp850", Encoding::cp850, "x\nC1\n5 " + kEuro + " KG\n5 EUR\n" + kRest,
                namerefused(screens::unheld(kEuro) + screens::kAddPrompts[0]),
                namedrecord("C1", "5 EUR")},
        Refusal{"EuroInCp1252IsStored", Encoding::cp1252, "x\nC1\n5 " + kEuro + "\n" + kRest,
                namerefused(""), namedrecord("C1", "5 \x80")},
        Refusal{"AAcuteInCp437", Encoding::cp437, "x\nC1\n\xc3\x81na\nAna\n" + kRest,
                namerefused(screens::unheld("\xc3\x81") + screens::kAddPrompts[0]),
                namedrecord("C1", "Ana")},
        Refusal{"ShadeInCp1252", Encoding::cp1252, "x\nC1\n\xe2\x96\x91\n\n" + kRest,
                namerefused(screens::unheld("\xe2\x96\x91") + screens::kAddPrompts[0]),
                namedrecord("C1", "")},
        Refusal{"EmojiInUtf8IsStored", Encoding::utf8, "x\nC1\n\xf0\x9f\x98\x80\n" + kRest,
                namerefused(""), namedrecord("C1", "\xf0\x9f\x98\x80")},
        // A byte left of a character (typed on a terminal that is not UTF-8, or half erased).
        Refusal{"BrokenUtf8", Encoding::utf8, "x\nC1\nJos\xc3\nJos\xc3\xa9\n" + kRest,
                namerefused(screens::kNoCharacter + screens::kAddPrompts[0]),
                namedrecord("C1", "Jos\xc3\xa9")},
        Refusal{"BrokenUtf8InCp850", Encoding::cp850, "x\nC1\n\xa5\n\xc3\x91\n" + kRest,
                namerefused(screens::kNoCharacter + screens::kAddPrompts[0]),
                namedrecord("C1", "\xa5")},
        // Twice in a row, then the third answer is taken.
        Refusal{"TwiceThenTaken", Encoding::cp850, "x\nC1\n" + kEuro + "\n\xce\xa9\nA\n" + kRest,
                namerefused(screens::unheld(kEuro) + screens::kAddPrompts[0] +
                            screens::unheld("\xce\xa9") + screens::kAddPrompts[0]),
                namedrecord("C1", "A")},
        Refusal{"CodeInCp850", Encoding::cp850,
                "x\n" + kEuro + "1\nE1\n" + addanswers(Fields(17, "")),
                kOpening + screens::kAddCode + screens::unheld(kEuro) + addedcycle() +
                    screens::kAddClosing,
                namedrecord("E1", "")}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.what); });

// The limits count the register's bytes: five letters with accents fill the age's five bytes in a
// code page, and twice that in UTF-8, where the message says why: the counts the answer's
// characters have.
TEST(DeclaredLimits, CountTheRegistersBytes) {
  const std::string five = "\xc3\x91\xc3\x91\xc3\x91\xc3\x91\xc3\x91";  // ÑÑÑÑÑ
  const std::string beforeage = "x\nC1\n\nM\n";
  const std::string afterage = addanswers(Fields(17, "")).substr(3);  // the 14 after the age
  const std::string head = kOpening + screens::kAddCode + screens::kAddPrompts[0] +
                           screens::kAddPrompts[1] + screens::kAddPrompts[2];
  const std::string tail =
      screens::addprompts().substr(screens::addprompts().find(screens::kAddPrompts[3])) +
      screens::kAddAdded + screens::kAddAnother + screens::kAddClosing;
  const struct {
    Encoding e;
    std::string typed;
    std::string refusals;  // each followed by the age's prompt
    std::string age;       // as stored
  } cases[] = {
      {Encoding::cp850, five + "\n", "", "\xa5\xa5\xa5\xa5\xa5"},
      {Encoding::cp850, five + "\xc3\x91\n" + five + "\n", screens::toolong(5),
       "\xa5\xa5\xa5\xa5\xa5"},
      {Encoding::cp1252,
       "\xc3\xa9\xc3\xa9"
       "abc\n",
       "",
       "\xe9\xe9"
       "abc"},
      {Encoding::utf8, five + "\n\xc3\x91\xc3\x91\n", screens::toolongaccented(5),
       "\xc3\x91\xc3\x91"},
      // "€" is three bytes in UTF-8: the last of them no longer fits, and the note says three.
      {Encoding::utf8, "123" + kEuro + "\n12" + kEuro + "\n",
       screens::toolongcounted(5, "SOME CHARACTERS HERE COUNT AS THREE"), "12" + kEuro},
      {Encoding::utf8, "\xc3\xa9" + kEuro + "1\n" + kEuro + "\n",
       screens::toolongcounted(5,
                               "LETTERS WITH ACCENTS COUNT AS TWO, SOME OTHER CHARACTERS AS THREE"),
       kEuro},
      {Encoding::utf8, "\xf0\x9f\x98\x80\xe2\x82\xac\n1\n",
       screens::toolongcounted(5, "SOME CHARACTERS HERE COUNT AS THREE OR FOUR"), "1"},
      {Encoding::none,
       "\xf0\x9f\x98\x80"
       "12\n1\n",
       screens::toolongcounted(5, "SOME CHARACTERS HERE COUNT AS FOUR"), "1"},
      {Encoding::none, five + "\n\xc3\x91\xc3\x91\n", screens::toolongaccented(5),
       "\xc3\x91\xc3\x91"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(store::encodingname(c.e)) + " " + c.typed);
    testsupport::TempDir dir;
    Fields f(17, "");
    f[1] = "M";
    const std::string out = run(c.e, "n ", beforeage + c.typed + afterage, &addrecord);
    const std::string refused = c.refusals.empty() ? "" : c.refusals + screens::kAddPrompts[2];
    EXPECT_EQ(out, head + refused + tail);
    f[2] = c.age;
    EXPECT_EQ(readfile("filename"), bytes(makerecord("C1", f)));
  }
}

// Where no encoding is declared the bytes go as the terminal sends them: one a letter in a
// single-byte charset (Latin-1, a Windows console's code page), so there the message of a long
// answer says nothing of letters counting as two.
TEST(UndeclaredLimits, SayLettersCountAsTwoOnlyWhereTheyDo) {
  const std::string beforeage = "x\nC1\n\nM\n";
  const std::string afterage = addanswers(Fields(17, "")).substr(3);
  const std::string head = kOpening + screens::kAddCode + screens::kAddPrompts[0] +
                           screens::kAddPrompts[1] + screens::kAddPrompts[2];
  const std::string tail =
      screens::addprompts().substr(screens::addprompts().find(screens::kAddPrompts[3])) +
      screens::kAddAdded + screens::kAddAnother + screens::kAddClosing;
  const std::string latin = "\xd1\xd1\xd1\xd1\xd1";  // ÑÑÑÑÑ in Latin-1, and in cp1252
  const std::string oem = "\xa5\xa5\xa5\xa5\xa5";    // ÑÑÑÑÑ in cp437 and cp850
  const std::string utf8 = "\xc3\x91\xc3\x91";       // ÑÑ
  const struct {
    const char* what;
    console::Charset charset;
    std::string typed;  // the age too long, then one that fits
    std::string note;   // what the refusal says
    std::string age;    // as stored
  } cases[] = {
      {"Latin-1", console::Charset::eightbit, latin + "\xd1\n" + latin + "\n", screens::toolong(5),
       latin},
      {"console code page", console::Charset::codepage, oem + "\xa5\n" + oem + "\n",
       screens::toolong(5), oem},
      {"UTF-8", console::Charset::utf8, utf8 + utf8 + "\n" + utf8 + "\n",
       screens::toolongaccented(5), utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    Fields f(17, "");
    f[1] = "M";
    f[2] = c.age;
    const std::string out =
        run(Encoding::none, "n ", beforeage + c.typed + afterage, &addrecord, c.charset);
    EXPECT_EQ(out, head + c.note + screens::kAddPrompts[2] + tail);
    EXPECT_EQ(readfile("filename"), bytes(makerecord("C1", f)));
  }
  // The code's own message likewise.
  for (const console::Charset charset : {console::Charset::eightbit, console::Charset::codepage}) {
    SCOPED_TRACE(static_cast<int>(charset));
    testsupport::TempDir dir;
    const std::string out =
        run(Encoding::none, "n ",
            "x\n\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\nC1\n" + addanswers(Fields(17, "")),
            &addrecord, charset);
    EXPECT_EQ(out, kOpening + screens::kAddCode + screens::kAddCodeTooLong + screens::kAddCode +
                       screens::addprompts() + screens::kAddAdded + screens::kAddAnother +
                       screens::kAddClosing);
  }
}

class Declared : public InTempDir {};

// A code typed to find a record is taken in the register's encoding; one that the register could
// never hold is refused and asked again.
TEST_F(Declared, SearchTakesTheCodeInTheRegistersEncoding) {
  const Fields stored = josefields(
      "Jos\x82 \xa5\xa3\xa4"
      "ez",
      "Se\xa4or");
  writefile("filename", bytes(makerecord("\xa5"
                                         "1",
                                         stored)));
  const std::string out =
      run(Encoding::cp850, " ", "x\n" + kEuro + "1\n" + kCodeN1 + "\nn\n", &searchrecord);
  EXPECT_EQ(out, screens::kClear + screens::kSearchHeader + screens::kSearchName +
                     screens::kSearchCode + screens::unheld(kEuro) + screens::kSearchCode +
                     screens::kClear + screens::kSearchResults + "\n" +
                     screens::fullview(josefields(kJose, kSenor)) + "\n" + screens::kSearchAgain);
}

// Stored bytes that the declared encoding does not define, and controls, show as '?'; nothing
// undefined is sent to the terminal.
TEST_F(Declared, BytesTheEncodingDoesNotDefineShowAsQuestionMarks) {
  const struct {
    Encoding e;
    std::string stored;
    std::string shown;
  } cases[] = {
      {Encoding::cp1252,
       "a\x81"
       "b\x9d\xe9",
       "a?b?\xc3\xa9"},
      {Encoding::utf8, "Jos\xe9!", "Jos?!"},
      {Encoding::utf8, "\xc3\xa9\xc3", "\xc3\xa9?"},
      {Encoding::utf8, "\xc2\x85x\x1b[2J", "?x?[2J"},
      {Encoding::cp850, "\x1b\xa5", "?\xc3\x91"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    writefile("filename", bytes(makerecord("A1", {c.stored})));
    const std::string out = run(c.e, "  ", "", &viewrecord);
    EXPECT_EQ(out, screens::kClear + screens::kListHeader + screens::kListMore +
                       screens::listview({c.shown}));
  }
}

// The whole program takes the encoding from the settings: declared, the add stores cp850; the
// same run on a station that declares none stores the bytes as typed.
TEST_F(Declared, TheSettingsDeclareIt) {
  const Fields typed = josefields(kJose, kSenor);
  const std::string input =
      testsupport::kSignInInput + "1\nx\n" + kCodeN1 + "\n" + addanswers(typed) + "6\n";
  const std::string keys = testsupport::kSignInKeys + "n  ";
  for (const char* line : {"encoding = cp850\n", ""}) {
    SCOPED_TRACE(line);
    std::remove("filename");
    writefile("vardock.conf", testsupport::quicksettings() + line);
    const testsupport::Run r = testsupport::runprogram(keys, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile("filename"), *line ? bytes(makerecord("\xa5"
                                                             "1",
                                                             josefields("Jos\x82 \xa5\xa3\xa4"
                                                                        "ez",
                                                                        "Se\xa4or")))
                                          : bytes(makerecord(kCodeN1, typed)));
  }
}

}  // namespace
