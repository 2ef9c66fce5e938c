// Search and modify in the real program under a pseudo-terminal, from the sign-in to the exit: what
// the operator sees after each answer, and the data file's bytes afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2esupport.h"

namespace {

using e2e::onterminal;
using e2e::Pty;
using e2e::record;
using screens::kClear;

using Fields = std::vector<std::string>;  // display order, name first

// Builds 17 values that carry their own position, P1 to P17 for "P", so a field shown or stored in
// the wrong place is noticed. Field number n sits at index n - 1.
Fields distinct(const std::string& tag) {
  Fields f;
  for (int i = 1; i <= 17; ++i) f.push_back(tag + std::to_string(i));
  return f;
}

const Fields kP = distinct("P");
const Fields kQ = distinct("Q");
const Fields kR = distinct("R");
// Two codes that differ only in case, and one other.
const std::string kFile = record("AB1", kP) + record("X9", kQ) + record("ab1", kR);

TEST(SearchUnderTerminal, ShowsEveryCodeThatMatchesBarCaseThenWaitsForAKey) {
  e2e::TempDir dir("vardock-edit");
  e2e::writefile(dir.file("filename"), kFile);
  Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path());
  ASSERT_TRUE(e2e::signin(p));
  ASSERT_TRUE(p.expect("=> ENTER YOUR CHOICE:"));

  p.sendline("2");
  // The screen constants use plain newlines; onterminal gives the form the terminal sends.
  // before() then starts with the echo of the typed answer, which is why the expected text opens
  // with "2\n".
  ASSERT_TRUE(p.expect(onterminal(screens::kSearchName)));
  EXPECT_EQ(Pty::normalise(p.before()), "2\n" + kClear + screens::kSearchHeader);
  p.sendline("RAVI");
  ASSERT_TRUE(p.expect(onterminal(screens::kSearchCode)));
  // Spelled like neither stored code, "aB1" must find both AB1 and ab1, shown in file order, and
  // leave out X9. No record holds the name RAVI, so the code alone decides.
  p.sendline("aB1");
  ASSERT_TRUE(p.expect(onterminal(screens::kSearchAgain)));
  EXPECT_EQ(Pty::normalise(p.before()), "aB1\n" + kClear + screens::kSearchResults + "\n" +
                                            screens::fullview(kP) + "\n\n" + screens::fullview(kR) +
                                            "\n");
  p.sendline("n");
  // Until key mode is on, the terminal would echo the key and hold it back until Enter, and the
  // check below for a silent pause would fail.
  ASSERT_TRUE(e2e::awaitkeymode(p));
  p.send("k");
  ASSERT_TRUE(p.expect(kClear));
  EXPECT_EQ(Pty::normalise(p.before()), "n\n") << "the key pause shows nothing, nor the key";
  EXPECT_TRUE(e2e::leave(p));
  EXPECT_EQ(e2e::readfile(dir.file("filename")), kFile);
}

// The terminal's locale decides what of a stored text would reach it as a control: C1 bytes in a
// single-byte locale, U+0080-U+009F and bytes of no character in a UTF-8 one. Letters are shown as
// stored in either.
TEST(SearchUnderTerminal, StoredTextIsShownForTheTerminalsLocale) {
  // The literals are split because a hex escape takes in every hex digit that follows: "\xb3d"
  // would be read as one escape. The same goes for the digits after \x9b and \x9d below.
  const std::string muller = "M\xc3\xbcller", lodz =
                                                  "\xc5\x81\xc3\xb3"
                                                  "d\xc5\xba";
  Fields stored(17, "");
  stored[0] = muller;
  stored[1] =
      "\xc2\x9b"
      "2J";  // CSI as a UTF-8 character
  stored[5] =
      "\x9d"
      "0;owned\x9c";  // an 8-bit terminal's title, OSC ... ST
  stored[6] = lodz;
  struct Case {
    const char* what;
    std::vector<std::string> env;
    Fields shown;
  };
  Fields utf8 = stored, eightbit = stored;
  // U+009B is one character in UTF-8, so its two bytes give one "?". The lone bytes 0x9d and 0x9c
  // form no character and give one each.
  utf8[1] = "?2J";
  utf8[5] = "?0;owned?";
  // Byte by byte, 0xc2 is a letter and only 0x9b falls in 0x80-0x9f, so the first byte stays.
  // Likewise only the 0x81 in the first letter of lodz is replaced; the bytes of muller are all
  // above that range.
  eightbit[1] = "\xc2?2J";
  eightbit[5] = "?0;owned?";
  eightbit[6] =
      "\xc5?\xc3\xb3"
      "d\xc5\xba";
  // LC_ALL outranks LC_CTYPE, which outranks LANG. A bare name unsets the variable, so whatever
  // the test was started with cannot decide the outcome.
  const Case cases[] = {
      {"LC_ALL=C.UTF-8", {"LC_ALL=C.UTF-8", "LC_CTYPE", "LANG"}, utf8},
      {"LANG=C", {"LC_ALL", "LC_CTYPE", "LANG=C"}, eightbit},
      {"LC_CTYPE over LANG", {"LC_ALL", "LC_CTYPE=C.UTF-8", "LANG=C"}, utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir("vardock-locale");
    e2e::writefile(dir.file("filename"), record("L1", stored));
    Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path(), c.env);
    ASSERT_TRUE(e2e::signin(p));
    ASSERT_TRUE(e2e::choose(p, "2"));
    ASSERT_TRUE(e2e::line(p, "SEARCHED:", "someone"));
    ASSERT_TRUE(e2e::line(p, "ENTER CONVICT CODE:", "L1"));
    ASSERT_TRUE(p.expect(onterminal(screens::kSearchAgain)));
    EXPECT_EQ(Pty::normalise(p.before()),
              "L1\n" + kClear + screens::kSearchResults + "\n" + screens::fullview(c.shown) + "\n");
    p.sendline("n");
    ASSERT_TRUE(e2e::awaitkeymode(p));
    p.send("k");
    EXPECT_TRUE(e2e::leave(p));
  }
}

TEST(ModifyUnderTerminal, OneFieldChangesInPlaceAndTheNewRecordIsShown) {
  e2e::TempDir dir("vardock-edit");
  e2e::writefile(dir.file("filename"), kFile);
  Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path());
  ASSERT_TRUE(e2e::signin(p));
  ASSERT_TRUE(p.expect("=> ENTER YOUR CHOICE:"));

  p.sendline("3");
  ASSERT_TRUE(p.expect(onterminal(screens::kModifyName)));
  p.sendline("MEENA");
  ASSERT_TRUE(p.expect(onterminal(screens::kModifyCode)));
  // X9 is the middle record, so the final comparison of the file covers a neighbour on each side
  // of the change.
  p.sendline("X9");
  ASSERT_TRUE(p.expect(onterminal(screens::kModifyMenu + screens::kModifyChoice)));
  EXPECT_EQ(Pty::normalise(p.before()), "X9\n" + screens::kModifyOld + screens::oldview(kQ));
  // Not a valid choice: the program must say so and ask again without leaving the record.
  p.sendline("20");
  ASSERT_TRUE(p.expect(onterminal(screens::kModifyElse + screens::kModifyChoice)));
  p.sendline("17");
  ASSERT_TRUE(p.expect(onterminal(screens::modifyprompt(17))));
  p.sendline("01-02-2024");
  ASSERT_TRUE(p.expect(onterminal(screens::kModifyAnother)));
  Fields changed = kQ;
  // Menu choice 17 is the last field, at index 16.
  changed[16] = "01-02-2024";
  EXPECT_EQ(Pty::normalise(p.before()), "01-02-2024\n" + kClear + screens::kModifyEdited +
                                            screens::kModifyNewRecord + screens::listview(changed));
  p.sendline("n");
  ASSERT_TRUE(p.expect(screens::kModifyExit));
  ASSERT_TRUE(e2e::awaitkeymode(p));
  p.send("\r");
  EXPECT_TRUE(e2e::leave(p));
  // Compares the whole file: the edited record keeps its place and code, and the other two,
  // including the codes differing only in case, are unchanged to the byte.
  EXPECT_EQ(e2e::readfile(dir.file("filename")),
            record("AB1", kP) + record("X9", changed) + record("ab1", kR));
}

}  // namespace
