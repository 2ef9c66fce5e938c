// The register's declared encoding in the real program under a pseudo-terminal: letters with
// accents typed in a UTF-8 terminal are stored in the register's encoding and listed back as typed,
// one that the register cannot hold is refused and asked again, a terminal in another charset is
// read and written in its own, and an erase takes back a whole character.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "adminrun.h"
#include "e2esupport.h"
#include "support/quicksettings.h"

namespace {

using e2e::Convict;
using e2e::onterminal;
using e2e::Pty;
using e2e::record;

const std::string kJose =
    "Jos\xc3\xa9 \xc3\x91\xc3\xba\xc3\xb1"
    "ez";
const std::string kSenor = "Se\xc3\xb1or";

Convict jose(const std::string& code, const std::string& name, const std::string& date) {
  Convict c{code, std::vector<std::string>(17, "")};
  c.fields[0] = name;
  c.fields[1] = "M";
  c.fields[16] = date;
  return c;
}

const std::vector<std::string> kUtf8Terminal = {"LC_ALL=C.UTF-8", "LC_CTYPE", "LANG"};

// A station whose settings declare `line` ("" for none), with the quick-to-check initial
// credentials.
void station(const e2e::TempDir& dir, const std::string& line) {
  e2e::writefile(dir.file("vardock.conf"), testsupport::quicksettings() + line);
}

// Choice 4 on a register of one record: its list view as the terminal shows it.
testing::AssertionResult listsone(Pty& p, const std::vector<std::string>& shown) {
  TRY(e2e::choose(p, "4"));
  TRY(p.expect(onterminal(screens::kListMore)));
  TRY(p.expect(onterminal(screens::listview(shown))));
  TRY(e2e::awaitkeymode(p));
  p.send(" ");
  TRY(e2e::awaitkeymode(p));
  p.send(" ");
  return testing::AssertionSuccess();
}

struct Declared {
  const char* line;
  std::string code, name, date;  // as the register stores them
};

// "José Ñúñez" typed in a UTF-8 terminal: the register's bytes in filename, the typed text on the
// screen, and the terminal as it was at the end.
TEST(EncodingUnderTerminal, TypedInUtf8StoredInTheRegistersEncodingShownAsTyped) {
  const Declared cases[] = {
      {"encoding = utf-8\n", "J1", kJose, kSenor},
      {"encoding = cp850\n", "J1",
       "Jos\x82 \xa5\xa3\xa4"
       "ez",
       "Se\xa4or"},
      {"", "J1", kJose, kSenor},
  };
  const Convict typed = jose("J1", kJose, kSenor);
  for (const Declared& c : cases) {
    SCOPED_TRACE(c.line);
    e2e::TempDir dir("vardock-encoding");
    station(dir, c.line);
    Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path(), kUtf8Terminal);
    ASSERT_TRUE(e2e::signin(p));
    ASSERT_TRUE(e2e::startadding(p, "JOSE"));
    ASSERT_TRUE(e2e::add(p, typed, "n"));
    ASSERT_TRUE(e2e::endadding(p));
    EXPECT_EQ(e2e::readfile(dir.file("filename")), record(jose(c.code, c.name, c.date)));
    ASSERT_TRUE(listsone(p, typed.fields));
    EXPECT_TRUE(e2e::leave(p));
  }
}

// A character that cp850 has not: told on the screen and asked again; the next answer is stored.
TEST(EncodingUnderTerminal, CharacterTheRegisterCannotHoldIsRefusedAndAskedAgain) {
  e2e::TempDir dir("vardock-encoding");
  station(dir, "encoding = cp850\n");
  Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path(), kUtf8Terminal);
  ASSERT_TRUE(e2e::signin(p));
  ASSERT_TRUE(e2e::startadding(p, "X"));
  ASSERT_TRUE(e2e::line(p, "ENTER CONVICT CODE(To check whether it matches or not): ", "E1"));
  ASSERT_TRUE(e2e::line(p, "ENTER NAME OF CONVICT: ", "5 \xe2\x82\xac"));
  ASSERT_TRUE(p.expect(onterminal(screens::unheld("\xe2\x82\xac") + screens::kAddPrompts[0])));
  p.sendline("5 EUR");
  for (int i = 1; i < screens::kFields; ++i) ASSERT_TRUE(e2e::line(p, e2e::addprompt(i), ""));
  ASSERT_TRUE(p.expect("YOUR RECORD IS ADDED..."));
  ASSERT_TRUE(e2e::key(p, "ADD ANOTHER RECORD...(Y/N) \t", "n"));
  ASSERT_TRUE(e2e::endadding(p));
  EXPECT_TRUE(e2e::leave(p));
  EXPECT_EQ(e2e::readfile(dir.file("filename")), record("E1", {"5 EUR"}));
}

// On a terminal whose own settings erase a byte at a time, a declared register reads its lines
// with an erase of whole characters: "ñ" typed and erased leaves no byte of it. Its own settings
// come back at the end. Without a declared encoding they are left as they are.
TEST(EncodingUnderTerminal, EraseTakesBackAWholeCharacter) {
  for (const char* line : {"encoding = utf-8\n", ""}) {
    SCOPED_TRACE(line);
    e2e::TempDir dir("vardock-encoding");
    station(dir, line);
    e2e::Options o;
    o.path = e2e::thisbuild();
    o.cwd = dir.path();
    o.env = kUtf8Terminal;
    o.tio.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
    const termios own = o.tio;
    Pty p = Pty::start(o);
    ASSERT_TRUE(e2e::signin(p));
    ASSERT_TRUE(e2e::startadding(p, "X"));
    ASSERT_TRUE(e2e::line(p, "ENTER CONVICT CODE(To check whether it matches or not): ", "E1"));
    ASSERT_TRUE(p.expect("ENTER NAME OF CONVICT: "));
    EXPECT_EQ((p.termios_now().c_iflag & IUTF8) != 0, *line != '\0');
    p.send("Jos\xc3\xa9\xc3\xb1\x7f");  // José, ñ, erase
    p.sendline("");
    // Without: as before, the erase took one byte, and the other is stored as typed.
    for (int i = 1; i < screens::kFields; ++i) ASSERT_TRUE(e2e::line(p, e2e::addprompt(i), ""));
    ASSERT_TRUE(p.expect("YOUR RECORD IS ADDED..."));
    ASSERT_TRUE(e2e::key(p, "ADD ANOTHER RECORD...(Y/N) \t", "n"));
    ASSERT_TRUE(e2e::endadding(p));
    ASSERT_TRUE(e2e::choose(p, "6"));
    ASSERT_TRUE(p.expect("THANK YOU FOR USING THIS SOFTWARE"));
    ASSERT_TRUE(e2e::awaitkeymode(p));
    p.send(" ");
    EXPECT_TRUE(e2e::exited_with(p.wait(), 0));
    EXPECT_TRUE(e2e::same_termios(own, p.termios_now()));
    EXPECT_EQ(e2e::readfile(dir.file("filename")),
              record("E1", {*line ? "Jos\xc3\xa9" : "Jos\xc3\xa9\xc3"}));
  }
}

// Every signal that ends a process, sent at a line read of a declared station (the erase of whole
// characters on): the terminal gets its own settings back, and the program ends of that signal.
TEST(EncodingUnderTerminal, EveryEndingSignalAtALineReadPutsTheTerminalsOwnSettingsBack) {
  for (int sig : e2e::endingsignals()) {
    SCOPED_TRACE(strsignal(sig));
    e2e::TempDir dir("vardock-encoding");
    station(dir, "encoding = utf-8\n");
    e2e::Options o;
    o.path = e2e::thisbuild();
    o.cwd = dir.path();
    o.env = kUtf8Terminal;
    o.env.push_back(e2e::plainsignals());
    o.tio.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
    const termios own = o.tio;
    Pty p = Pty::start(o);
    ASSERT_TRUE(e2e::signin(p));
    ASSERT_TRUE(e2e::startadding(p, "X"));
    ASSERT_TRUE(p.expect("ENTER CONVICT CODE(To check whether it matches or not): "));
    ASSERT_NE(p.termios_now().c_iflag & IUTF8, 0u);
    p.kill(sig);
    const e2e::Status s = p.wait();
    EXPECT_TRUE(e2e::killed_by(s, sig));
    EXPECT_TRUE(e2e::same_termios(own, p.termios_now()));
  }
}

// A terminal in Latin-1 (a locale this machine need not have: its name says the charset) on a
// station declared utf-8: what it types is stored as UTF-8 and shown back in Latin-1; one in plain
// ASCII (the C locale) has its letters with accents refused as no characters of its own.
TEST(EncodingUnderTerminal, TerminalInAnotherCharsetIsReadAndWrittenInIt) {
  e2e::TempDir dir("vardock-encoding");
  station(dir, "encoding = utf-8\n");
  {
    Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path(),
                       {"LC_ALL=xx_XX.ISO-8859-1", "LC_CTYPE", "LANG"});
    ASSERT_TRUE(e2e::signin(p));
    ASSERT_TRUE(e2e::startadding(p, "X"));
    ASSERT_TRUE(e2e::add(p,
                         jose("L1",
                              "Jos\xe9 \xd1\xfa\xf1"
                              "ez",
                              "Se\xf1or"),
                         "n"));
    ASSERT_TRUE(e2e::endadding(p));
    EXPECT_EQ(e2e::readfile(dir.file("filename")), record(jose("L1", kJose, kSenor)));
    ASSERT_TRUE(listsone(p, jose("L1",
                                 "Jos\xe9 \xd1\xfa\xf1"
                                 "ez",
                                 "Se\xf1or")
                                .fields));
    EXPECT_TRUE(e2e::leave(p));
  }
  Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path(), {"LC_ALL", "LC_CTYPE", "LANG=C"});
  ASSERT_TRUE(e2e::signin(p));
  ASSERT_TRUE(listsone(p, jose("L1", "Jos? ???ez", "Se?or").fields));
  ASSERT_TRUE(e2e::startadding(p, "X"));
  ASSERT_TRUE(e2e::line(p, "ENTER CONVICT CODE(To check whether it matches or not): ", "A1"));
  ASSERT_TRUE(e2e::line(p, "ENTER NAME OF CONVICT: ", "Jos\xc3\xa9"));
  ASSERT_TRUE(p.expect(onterminal(screens::kNoCharacter + screens::kAddPrompts[0])));
  p.sendline("Jose");
  for (int i = 1; i < screens::kFields; ++i) ASSERT_TRUE(e2e::line(p, e2e::addprompt(i), ""));
  ASSERT_TRUE(e2e::key(p, "ADD ANOTHER RECORD...(Y/N) \t", "n"));
  ASSERT_TRUE(e2e::endadding(p));
  EXPECT_TRUE(e2e::leave(p));
  EXPECT_EQ(e2e::readfile(dir.file("filename")),
            record(jose("L1", kJose, kSenor)) + record("A1", {"Jose"}));
}

// The administrator declares or recodes while a session waits at the menu: the session's next add
// stores what is typed in the encoding declared now, never in the one it signed in with, so the
// register holds one encoding.
TEST(EncodingUnderTerminal, ChangeMadeWhileASessionRunsHoldsForItsNextAdd) {
  const std::string oldjose = record(jose("J1",
                                          "Jos\x82 \xa5\xa3\xa4"
                                          "ez",
                                          "Se\xa4or"));
  const struct {
    const char* line;  // the settings' at the sign-in
    std::vector<std::string> change;
    std::string before, after;  // the register before the add, and after it
  } cases[] = {
      {"encoding = cp850\n",
       {"recode", "--to", "utf-8"},
       oldjose,
       record(jose("J1", kJose, kSenor)) + record("\xc3\x91"
                                                  "2",
                                                  {"\xc3\x91o\xc3\xb1o"})},
      {"",
       {"encoding", "cp850"},
       oldjose,
       oldjose + record("\xa5"
                        "2",
                        {"\xa5o\xa4o"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change[0]);
    e2e::TempDir dir("vardock-encoding");
    station(dir, c.line);
    e2e::writefile(dir.file("filename"), c.before);
    Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path(), kUtf8Terminal);
    ASSERT_TRUE(e2e::signin(p));
    const e2e::Ran changed = e2e::admin(dir.path(), c.change);
    ASSERT_EQ(changed.status, 0) << changed.err;
    ASSERT_TRUE(e2e::startadding(p, "X"));
    Convict typed{
        "\xc3\x91"
        "2",
        std::vector<std::string>(17, "")};
    typed.fields[0] = "\xc3\x91o\xc3\xb1o";
    ASSERT_TRUE(e2e::add(p, typed, "n"));
    ASSERT_TRUE(e2e::endadding(p));
    EXPECT_TRUE(e2e::leave(p));
    EXPECT_EQ(e2e::readfile(dir.file("filename")), c.after);
  }
}

}  // namespace
