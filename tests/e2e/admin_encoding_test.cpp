// vardock-admin encoding and recode: the register's declared encoding printed, set, refused over
// text it cannot hold, forced and removed; a register kept in each code page converted to UTF-8
// whole or not at all; check's findings of text the declared encoding cannot hold; and a recode
// ended at each of its steps, by kill -9 or by a signal, leaving the old register or the new one
// with settings that agree, or a state that check tells and check --repair settles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "adminrun.h"
#include "settings/settings.h"
#include "store/atomicfile.h"
#include "support/quicksettings.h"

#ifndef STOPAT_LIB
#error "STOPAT_LIB must name the library that stops a program before a chosen call"
#endif

namespace {

using e2e::admin;
using e2e::Ran;
using e2e::TempDir;

// A station: the register's bytes, and vardock.conf declaring `encoding` ("" for no line).
void station(const TempDir& dir, const std::string& data, const std::string& encoding) {
  if (!data.empty()) e2e::writefile(dir.file("filename"), data);
  chmod(dir.file("filename").c_str(), 0600);
  std::string conf = testsupport::quicksettings();
  if (!encoding.empty()) conf += "encoding = " + encoding + "\n";
  e2e::writefile(dir.file("vardock.conf"), conf);
  chmod(dir.file("vardock.conf").c_str(), 0600);
}

// What vardock.conf declares now, as every program reads it ("?" when it cannot be read).
std::string declared(const TempDir& dir) {
  settings::Settings s;
  std::string error;
  const std::string path = dir.file("vardock.conf");
  if (!settings::readsettings(s, error, nullptr, path.c_str(), settings::Unsafe::read))
    return "?" + error;
  return store::encodingname(s.encoding);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// "José Ñúñez" and a byte that each code page reads differently, in each of them and in UTF-8.
struct Page {
  const char* name;
  std::string jose;  // José Ñúñez
  std::string odd;   // 0x9b: cp437 ¢, cp850 ø, cp1252 ›
  std::string oddutf8;
};
const std::vector<Page> kPages = {
    {"cp437",
     "Jos\x82 \xa5\xa3\xa4"
     "ez",
     "\x9b", "\xc2\xa2"},
    {"cp850",
     "Jos\x82 \xa5\xa3\xa4"
     "ez",
     "\x9b", "\xc3\xb8"},
    {"cp1252",
     "Jos\xe9 \xd1\xfa\xf1"
     "ez",
     "\x9b", "\xe2\x80\xba"},
};
const std::string kJoseUtf8 =
    "Jos\xc3\xa9 \xc3\x91\xc3\xba\xc3\xb1"
    "ez";

struct SetCase {
  const char* what;
  std::string data;
  std::string before;  // declared before ("" none)
  std::vector<std::string> args;
  int status;
  std::string out;    // a part of standard output
  std::string err;    // a part of standard error ("" for none at all)
  std::string after;  // declared after
};

TEST(AdminEncoding, PrintedSetRefusedForcedAndRemoved) {
  const std::string plain = e2e::record("A1", {"RAVI"});
  const std::string cp850 = plain + e2e::record("B2", {"", "M\x82NA"});  // gender: "MéNA"
  const std::string utf8 = plain + e2e::record("C3", {kJoseUtf8});
  const std::string undefined = plain + e2e::record("D4", {"", "", "", "", "", "\x81"});
  const std::vector<SetCase> cases = {
      {"none declared", plain, "", {"encoding"}, 0, "none\n", "", "none"},
      {"one declared", plain, "cp850", {"encoding"}, 0, "cp850\n", "", "cp850"},
      {"set over ASCII",
       plain,
       "",
       {"encoding", "cp1252"},
       0,
       "the register's encoding is now cp1252 (it was none)",
       "",
       "cp1252"},
      {"set over UTF-8", utf8, "", {"encoding", "utf-8"}, 0, "is now utf-8", "", "utf-8"},
      {"another spelling", utf8, "", {"encoding", "UTF8"}, 0, "is now utf-8", "", "utf-8"},
      {"set over its own code page",
       cp850,
       "",
       {"encoding", "cp850"},
       0,
       "is now cp850",
       "",
       "cp850"},
      {"utf-8 over a code page's bytes",
       cp850,
       "",
       {"encoding", "utf-8"},
       1,
       "",
       "filename: record 2, code \"B2\": field gender holds a byte at offset 1 that is not UTF-8; "
       "the encoding is not changed (--force sets it all the same)",
       "none"},
      {"a byte cp1252 leaves undefined",
       undefined,
       "",
       {"encoding", "cp1252"},
       1,
       "",
       "record 2, code \"D4\": field haircolor holds a byte at offset 0 that is no character of "
       "cp1252",
       "none"},
      {"forced",
       cp850,
       "",
       {"encoding", "utf-8", "--force"},
       0,
       "is now utf-8",
       "record 2, code \"B2\": field gender holds a byte at offset 1 that is not UTF-8; set all "
       "the same",
       "utf-8"},
      {"already so",
       plain,
       "cp437",
       {"encoding", "cp437"},
       0,
       "cp437 already; nothing",
       "",
       "cp437"},
      {"removed",
       cp850,
       "cp850",
       {"encoding", "none"},
       0,
       "no longer declared (it was cp850)",
       "",
       "none"},
      {"no register yet", "", "", {"encoding", "utf-8"}, 0, "is now utf-8", "", "utf-8"},
      {"an unknown name",
       plain,
       "",
       {"encoding", "latin1"},
       2,
       "",
       "unknown encoding latin1",
       "none"},
      {"two names",
       plain,
       "",
       {"encoding", "utf-8", "cp850"},
       2,
       "",
       "one encoding at most",
       "none"},
      {"--force alone",
       plain,
       "",
       {"encoding", "--force"},
       2,
       "",
       "--force goes with a NAME",
       "none"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("vardock-admin-encoding");
    station(dir, c.data, c.before);
    const std::string conf = e2e::readfile(dir.file("vardock.conf"));
    Ran r = admin(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << e2e::describe(c.args, r);
    EXPECT_TRUE(contains(r.out, c.out)) << r.out;
    if (c.err.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    EXPECT_EQ(declared(dir), c.after);
    if (c.after == (c.before.empty() ? "none" : c.before)) {
      EXPECT_EQ(e2e::readfile(dir.file("vardock.conf")), conf) << "unchanged byte for byte";
    }
    if (!c.data.empty()) {
      EXPECT_EQ(e2e::readfile(dir.file("filename")), c.data);
    }
  }
}

TEST(AdminEncoding, RecodeFromEachCodePage) {
  for (const Page& page : kPages) {
    for (const bool fromsetting : {false, true}) {
      SCOPED_TRACE(std::string(page.name) + (fromsetting ? ", declared" : ", --from"));
      TempDir dir("vardock-admin-recode");
      const std::string old = e2e::record("A1", {"RAVI"}) +
                              e2e::record("J\x82", {page.jose, "", "", "", "", page.odd}) +
                              e2e::record("B2", {"MEENA"});
      station(dir, old, fromsetting ? page.name : "");
      std::vector<std::string> args = {"recode", "--to", "utf-8"};
      if (!fromsetting) args.insert(args.end(), {"--from", page.name});
      Ran r = admin(dir.path(), args);
      ASSERT_EQ(r.status, 0) << e2e::describe(args, r);
      EXPECT_EQ(r.err, "");
      // The code too: it is text like any other field.
      const std::string code = page.name == std::string("cp1252") ? "J\xe2\x80\x9a" : "J\xc3\xa9";
      const std::string recoded = e2e::record("A1", {"RAVI"}) +
                                  e2e::record(code, {kJoseUtf8, "", "", "", "", page.oddutf8}) +
                                  e2e::record("B2", {"MEENA"});
      EXPECT_EQ(e2e::readfile(dir.file("filename")), recoded);
      EXPECT_EQ(declared(dir), "utf-8");
      // The old one kept under its dated name, and nothing else left.
      std::string kept;
      for (const std::string& name : e2e::entries(dir.path()))
        if (name.rfind(std::string("filename.") + page.name + "-", 0) == 0) kept = name;
      ASSERT_NE(kept, "") << "no copy kept";
      EXPECT_EQ(e2e::readfile(dir.file(kept)), old);
      EXPECT_EQ(e2e::entries(dir.path()),
                (std::vector<std::string>{"filename", kept, "vardock.conf"}));
      EXPECT_TRUE(contains(r.out, "3 records recoded from " + std::string(page.name) +
                                      " to utf-8 (3 fields changed); the register replaced is "
                                      "kept as " +
                                      kept))
          << r.out;
      Ran check = admin(dir.path(), {"check"});
      EXPECT_FALSE(contains(check.out, "filename: record")) << check.out;
    }
  }
}

struct Refusal {
  const char* what;
  std::string data;
  std::string before;
  std::vector<std::string> args;
  int status;
  std::string err;  // a part of standard error
  std::string out;  // a part of standard output, for one that has nothing to change
  std::string after;
};

TEST(AdminEncoding, RecodeIsWholeOrNothing) {
  const std::string plain = e2e::record("A1", {"RAVI"});
  // 15 letters with accents: 15 bytes in cp850, 30 in UTF-8, beyond the name's 29.
  const std::string wide = plain + e2e::record("W2", {std::string(15, '\x82')});
  const std::string fits = plain + e2e::record("F3", {std::string(14, '\x82')});
  const std::vector<Refusal> cases = {
      {"a field that no longer fits",
       wide,
       "",
       {"recode", "--to", "utf-8", "--from", "cp850"},
       1,
       "filename: record 2, code \"W2\": field name would be 30 bytes in UTF-8, more than the 29 "
       "it holds: shorten it first; nothing was changed",
       "",
       "none"},
      {"a byte the code page leaves undefined",
       plain + e2e::record("U4", {"\x81"}),
       "",
       {"recode", "--to", "utf-8", "--from", "cp1252"},
       1,
       "record 2, code \"U4\": field name holds a byte at offset 0 that is no character of cp1252",
       "",
       "none"},
      {"a register that is UTF-8 already",
       plain + e2e::record("C3", {kJoseUtf8}),
       "",
       {"recode", "--to", "utf-8", "--from", "cp850"},
       1,
       "its text is UTF-8 already (converting it from cp850 would garble it): declare it so with "
       "vardock-admin encoding utf-8",
       "",
       "none"},
      {"declared utf-8 already",
       plain + e2e::record("C3", {kJoseUtf8}),
       "utf-8",
       {"recode", "--to", "utf-8"},
       0,
       "",
       "utf-8 already; nothing was changed",
       "utf-8"},
      {"declared utf-8, text that is not, no --from",
       plain + e2e::record("B2", {"M\x82NA"}),
       "utf-8",
       {"recode", "--to", "utf-8"},
       1,
       "filename: record 2, code \"B2\": field name is not UTF-8, although vardock.conf declares "
       "utf-8: give --from CP, the code page it was written in (cp437, cp850 or cp1252), to "
       "convert the fields that are not UTF-8; nothing was changed",
       "",
       "utf-8"},
      {"declared utf-8, text that is, --from",
       plain + e2e::record("C3", {kJoseUtf8}),
       "utf-8",
       {"recode", "--to", "utf-8", "--from", "cp850"},
       0,
       "",
       "utf-8 already; nothing was changed",
       "utf-8"},
      {"declared utf-8, a byte --from leaves undefined",
       plain + e2e::record("U4", {"\x81"}),
       "utf-8",
       {"recode", "--to", "utf-8", "--from", "cp1252"},
       1,
       "record 2, code \"U4\": field name holds a byte at offset 0 that is no character of cp1252",
       "",
       "utf-8"},
      {"declared utf-8, no register yet, --from",
       "",
       "utf-8",
       {"recode", "--to", "utf-8", "--from", "cp850"},
       0,
       "",
       "utf-8 already; nothing was changed",
       "utf-8"},
      {"--from against the setting",
       fits,
       "cp850",
       {"recode", "--to", "utf-8", "--from", "cp1252"},
       1,
       "vardock.conf: declares the register's encoding cp850, not cp1252 as --from says",
       "",
       "cp850"},
      {"no --from and none declared",
       fits,
       "",
       {"recode", "--to", "utf-8"},
       2,
       "give --from CP, the code page it is kept in",
       "",
       "none"},
      {"no --to", fits, "", {"recode", "--from", "cp850"}, 2, "--to utf-8", "", "none"},
      {"--to a code page",
       fits,
       "",
       {"recode", "--to", "cp850", "--from", "cp437"},
       2,
       "converted to utf-8 alone",
       "",
       "none"},
      {"--from utf-8",
       fits,
       "",
       {"recode", "--to", "utf-8", "--from", "utf-8"},
       2,
       "cp437, cp850 or cp1252",
       "",
       "none"},
      {"a trailing piece",
       fits + "XYZ",
       "",
       {"recode", "--to", "utf-8", "--from", "cp850"},
       1,
       "ends in a piece of 3 bytes; save it first with vardock-admin check --repair",
       "",
       "none"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("vardock-admin-recode");
    station(dir, c.data, c.before);
    const std::vector<std::string> files = e2e::entries(dir.path());
    const std::string conf = e2e::readfile(dir.file("vardock.conf"));
    Ran r = admin(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << e2e::describe(c.args, r);
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    EXPECT_TRUE(contains(r.out, c.out)) << r.out;
    EXPECT_EQ(e2e::readfile(dir.file("filename")), c.data);
    EXPECT_EQ(e2e::readfile(dir.file("vardock.conf")), conf);
    EXPECT_EQ(e2e::entries(dir.path()), files) << "no file made or left";
    EXPECT_EQ(declared(dir), c.after);
  }
}

// The setting forced to utf-8 over a register written in cp850, and UTF-8 typed after it: a
// recode from cp850 converts what is not UTF-8 and leaves the rest, and there is the way back.
TEST(AdminEncoding, RecodeUnderADeclaredUtf8ConvertsOnlyWhatIsNot) {
  TempDir dir("vardock-admin-recode");
  const std::string old = e2e::record("A1", {"RAVI"}) +
                          e2e::record("J\x82", {kPages[1].jose, "M\x82NA"}) +
                          e2e::record("C3", {kJoseUtf8});
  station(dir, old, "");
  Ran forced = admin(dir.path(), {"encoding", "--force", "utf-8"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  ASSERT_EQ(declared(dir), "utf-8");

  Ran r = admin(dir.path(), {"recode", "--to", "utf-8", "--from", "cp850"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string recoded = e2e::record("A1", {"RAVI"}) +
                              e2e::record("J\xc3\xa9", {kJoseUtf8, "M\xc3\xa9NA"}) +
                              e2e::record("C3", {kJoseUtf8});
  EXPECT_EQ(e2e::readfile(dir.file("filename")), recoded);
  EXPECT_EQ(declared(dir), "utf-8");
  std::string kept;
  for (const std::string& name : e2e::entries(dir.path()))
    if (name.rfind("filename.cp850-", 0) == 0) kept = name;
  ASSERT_NE(kept, "") << "no copy kept";
  EXPECT_EQ(e2e::readfile(dir.file(kept)), old);
  EXPECT_EQ(r.out,
            "vardock.conf declares utf-8, but not all the text was: 3 records recoded from cp850 "
            "to utf-8 (3 fields that were not UTF-8 changed, the others left as they were); the "
            "register replaced is kept as " +
                kept + "; the register's encoding is utf-8\n");
  Ran check = admin(dir.path(), {"check"});
  EXPECT_FALSE(contains(check.out, "filename: ")) << check.out;

  Ran again = admin(dir.path(), {"recode", "--to", "utf-8", "--from", "cp850"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(again.out, "utf-8 already; nothing was changed")) << again.out;
  EXPECT_EQ(e2e::readfile(dir.file("filename")), recoded);
}

TEST(AdminEncoding, RecodeWithNothingToConvertOnlyDeclares) {
  const struct {
    const char* what;
    std::string data;
    std::string out;
  } cases[] = {
      {"one record of ASCII alone", e2e::record("A1", {"RAVI"}), "1 record holds ASCII alone"},
      {"two records of ASCII alone", e2e::record("A1", {"RAVI"}) + e2e::record("B2", {"MEENA"}),
       "2 records hold ASCII alone"},
      {"no register yet", "", "no record yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool registered = !c.data.empty();
    TempDir dir("vardock-admin-recode");
    station(dir, c.data, "");
    Ran r = admin(dir.path(), {"recode", "--to", "utf-8", "--from", "cp437"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, c.out)) << r.out;
    EXPECT_TRUE(contains(r.out, "the register's encoding is now utf-8")) << r.out;
    EXPECT_EQ(declared(dir), "utf-8");
    EXPECT_EQ(e2e::entries(dir.path()), registered
                                            ? (std::vector<std::string>{"filename", "vardock.conf"})
                                            : (std::vector<std::string>{"vardock.conf"}));
    if (registered) {
      EXPECT_EQ(e2e::readfile(dir.file("filename")), c.data);
    }
  }
}

struct CheckCase {
  const char* what;
  std::string data;
  std::string declared;
  std::vector<std::string> findings;  // the record findings, in order
};

TEST(AdminEncoding, CheckTellsTextTheDeclaredEncodingCannotHold) {
  const std::string a = e2e::record("A1", {"RAVI"});
  const std::string cp850 = e2e::record("B2", {"", "M\x82NA"});
  const std::string utf8 = e2e::record("C3", {kJoseUtf8});
  const std::string undefined = e2e::record("D4", {"", "", "", "", "", "OK\x8d"});
  const std::string recodeline =
      "filename: text that is not UTF-8 in 2 records (the first: record 2, code \"B2\": field "
      "gender), and vardock.conf declares no encoding: a register kept in a code page is "
      "converted with vardock-admin recode --from CP --to utf-8 (CP: the one of the programs "
      "that wrote it, cp437, cp850 or cp1252)";
  const std::vector<CheckCase> cases = {
      {"UTF-8, declared", a + utf8, "utf-8", {}},
      {"UTF-8, none declared", a + utf8, "", {}},
      {"a code page's bytes, declared so", a + cp850 + undefined, "cp850", {}},
      {"a code page's bytes, declared utf-8",
       a + cp850 + utf8,
       "utf-8",
       {"filename: record 2, code \"B2\": field gender holds a byte at offset 1 that is not UTF-8, "
        "the register's declared encoding",
        "filename: text that is not UTF-8 in 1 record (the first: record 2, code \"B2\": field "
        "gender), although vardock.conf declares utf-8: text written in a code page is converted "
        "with vardock-admin recode --from CP --to utf-8, which leaves the fields that are UTF-8 "
        "as they are (CP: the one of the programs that wrote it, cp437, cp850 or cp1252)"}},
      {"a byte cp1252 leaves undefined",
       a + undefined + cp850,
       "cp1252",
       {"filename: record 2, code \"D4\": field haircolor holds a byte at offset 2 that is no "
        "character of cp1252, the register's declared encoding"}},
      {"a code page's bytes, none declared",
       a + cp850 + utf8 + undefined,
       "",
       {"filename: record 2, code \"B2\": field gender holds bytes that are not UTF-8",
        "filename: record 4, code \"D4\": field haircolor holds bytes that are not UTF-8",
        recodeline}},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("vardock-admin-check-encoding");
    station(dir, c.data, c.declared);
    chmod(dir.path().c_str(), 0700);
    Ran r = admin(dir.path(), {"check"});
    std::vector<std::string> told;
    for (const std::string& line : r.lines())
      if (line.rfind("filename:", 0) == 0) told.push_back(line);
    EXPECT_EQ(told, c.findings) << r.out << r.err;
  }
}

// A CSV row of the export's 18 columns: the code, the name, the rest empty.
std::string row(const std::string& code, const std::string& name) {
  return code + "," + name + std::string(16, ',') + "\r\n";
}

struct ImportCase {
  const char* what;
  std::string csv;  // the rows after the header
  std::vector<std::string> args;
  int status;
  std::string err;    // a part of standard error ("" for none at all)
  std::string added;  // the records appended to the register
};

// Into a register declared cp850 an import stores the file's UTF-8 text in cp850, counts the
// field limits in its bytes, and refuses what cp850 cannot hold; --keep-bytes takes bytes as they
// are.
TEST(AdminEncoding, ImportStoresTextInTheDeclaredCodePage) {
  const std::string stored = e2e::record("J\x82", {"RAVI"});  // code "Jé" in cp850
  const std::string wide(29, 'x');
  const std::string accents = "\xc3\xa9" + std::string(28, 'x');  // 30 bytes in UTF-8, 29 in cp850
  const std::vector<ImportCase> cases = {
      {"UTF-8 text",
       row("A1", kJoseUtf8),
       {},
       0,
       "",
       e2e::record("A1", {"Jos\x82 \xa5\xa3\xa4"
                          "ez"})},
      {"the limit in cp850's bytes",
       row("A2", accents),
       {},
       0,
       "",
       e2e::record("A2", {"\x82" + std::string(28, 'x')})},
      {"a character cp850 cannot hold",
       row("A3", "10 \xe2\x82\xac") + row("A4", wide),
       {},
       1,
       "in.csv: row 2, column 2 (name): holds a character at offset 3 that cp850, the register's "
       "declared encoding, cannot hold",
       ""},
      {"a code stored already, as cp850 has it",
       row("J\xc3\xa9", "MEENA"),
       {},
       1,
       "in.csv: row 2, column 1 (id): the code \"J\xc3\xa9\" is stored already (record 1)",
       ""},
      {"--keep-bytes",
       row("A5", "M\x82NA"),
       {"--keep-bytes"},
       0,
       "",
       e2e::record("A5", {"M\x82NA"})},
      // The code page's own bytes, as an export of such a register writes them.
      {"--keep-bytes, a code that is not ASCII",
       row("K\x82", "M\x82NA") + row("A6", "X"),
       {"--keep-bytes"},
       0,
       "",
       e2e::record("K\x82", {"M\x82NA"}) + e2e::record("A6", {"X"})},
      {"--keep-bytes, a code stored already",
       row("J\x82", "X"),
       {"--keep-bytes"},
       1,
       "(id): the code \"J?\" is stored already (record 1)",
       ""},
      {"bytes that are not UTF-8, without --keep-bytes",
       row("A7", "M\x82NA"),
       {},
       1,
       "in.csv: row 2, column 2 (name): holds bytes that are not UTF-8 at offset 1 "
       "(vardock-admin check reports it; --keep-bytes takes it)",
       ""},
  };
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("vardock-admin-import-encoding");
    station(dir, stored, "cp850");
    e2e::writefile(dir.file("in.csv"), e2e::kCsvHeader + c.csv);
    std::vector<std::string> args = {"import", "--csv", "in.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = admin(dir.path(), args);
    EXPECT_EQ(r.status, c.status) << e2e::describe(args, r);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
    EXPECT_EQ(e2e::readfile(dir.file("filename")), stored + c.added);
  }
}

struct ExportCase {
  std::string what;
  std::string declared;    // "" for none
  std::string code, name;  // the stored bytes of the second record's first two fields
  std::string csv;         // its first two CSV fields as the export writes them
  std::string id, json;    // its code and name as the JSON reads back
  bool latin1;             // whether the JSON names "name" in its latin1 array
  std::string err;         // standard error of the export ("" for nothing)
};

// An export writes a declared register's text as UTF-8 read in its encoding, and a register that
// declares none byte for byte as stored; a byte the encoding does not define goes as stored, told.
TEST(AdminEncoding, ExportWritesTheDeclaredEncodingsTextInUtf8) {
  const std::string told =
      "vardock-admin: filename: record 2 (code \"B2\"), field name holds a byte at offset ";
  std::vector<ExportCase> cases = {
      {"none declared: the bytes as stored", "", "B2", kPages[1].jose, "B2," + kPages[1].jose, "B2",
       "Jos\xc2\x82 \xc2\xa5\xc2\xa3\xc2\xa4"
       "ez",
       true, ""},
      {"none declared: UTF-8 as it is", "", "B2", kJoseUtf8, "B2," + kJoseUtf8, "B2", kJoseUtf8,
       false, ""},
      {"utf-8 declared", "utf-8", "B2", kJoseUtf8, "B2," + kJoseUtf8, "B2", kJoseUtf8, false, ""},
      {"utf-8 declared, a byte that is not UTF-8", "utf-8", "B2", "M\xe9NA", "B2,M\xe9NA", "B2",
       "M\xc3\xa9NA", true, told + "1 that is not UTF-8: written as"},
      {"cp850: a code, quotes and a comma", "cp850", "J\x82", "\x82,\"",
       "J\xc3\xa9,\"\xc3\xa9,\"\"\"", "J\xc3\xa9", "\xc3\xa9,\"", false, ""},
      {"cp437: a whole field of three-byte characters", "cp437", "B2", std::string(29, '\xc4'),
       "B2," +
           [] {
             std::string s;
             for (int i = 0; i < 29; ++i) s += "\xe2\x94\x80";
             return s;
           }(),
       "B2", "", false, ""},
      {"cp1252: a byte it does not define", "cp1252", "B2",
       "A\x81"
       "B",
       "B2,A\x81"
       "B",
       "B2",
       "A\xc2\x81"
       "B",
       true, told + "1 that is no character of cp1252: written as"},
      // Valid UTF-8 as bytes, but not cp1252: still read as Latin-1 and named.
      {"cp1252: undefined bytes that look like UTF-8", "cp1252", "B2", "\xc3\x81", "B2,\xc3\x81",
       "B2", "\xc3\x83\xc2\x81", true, told + "1 that is no character of cp1252: written as"},
  };
  cases[5].json = cases[5].csv.substr(3);
  for (const Page& p : kPages) {
    cases.push_back({std::string(p.name) + ": José Ñúñez", p.name, "B2", p.jose, "B2," + kJoseUtf8,
                     "B2", kJoseUtf8, false, ""});
    cases.push_back({std::string(p.name) + ": a byte each page reads its own way", p.name, "B2",
                     p.odd, "B2," + p.oddutf8, "B2", p.oddutf8, false, ""});
  }
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("vardock-admin-export-encoding");
    station(dir, e2e::record("A1", {"RAVI"}) + e2e::record(c.code, {c.name, "MALE"}), c.declared);
    Ran csv = admin(dir.path(), {"export", "--csv"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, e2e::kCsvHeader + "A1,RAVI" + std::string(16, ',') + "\r\n" + c.csv +
                           ",,MALE" + std::string(14, ',') + "\r\n");
    Ran json = admin(dir.path(), {"export", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json parsed = nlohmann::json::parse(json.out);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_FALSE(parsed[0].contains("latin1"));
    EXPECT_EQ(parsed[1]["id"], c.id);
    EXPECT_EQ(parsed[1]["name"], c.json);
    EXPECT_EQ(parsed[1]["gender"], "MALE");
    EXPECT_EQ(parsed[1].contains("latin1"), c.latin1);
    if (c.latin1) {
      EXPECT_EQ(parsed[1]["latin1"], nlohmann::json::array({"name"}));
    }
    Ran strict = admin(dir.path(), {"export", "--csv", "--strict"});
    if (c.err.empty()) {
      EXPECT_EQ(csv.err, "");
      EXPECT_EQ(json.err, "");
      EXPECT_EQ(strict.status, c.declared.empty() && c.latin1 ? 1 : 0) << strict.err;
    } else {
      EXPECT_EQ(csv.err.rfind(c.err + " the register holds it\n", 0), 0u) << csv.err;
      EXPECT_EQ(json.err.rfind(c.err + " Latin-1", 0), 0u) << json.err;
      EXPECT_EQ(strict.status, 1);
      EXPECT_EQ(strict.out, "");
      EXPECT_TRUE(contains(strict.err, "and --strict refuses it")) << strict.err;
    }
  }
}

// What an export of a station kept in a code page writes, an import into another such station
// stores byte for byte as the first holds it.
TEST(AdminEncoding, ExportThenImportKeepsACodePagesBytes) {
  for (const Page& p : kPages) {
    SCOPED_TRACE(p.name);
    const std::string bytes = e2e::record("A1", {p.jose, p.odd}) +
                              e2e::record("K" + p.odd, {"", "", "", "", "", "", "", p.jose});
    TempDir from("vardock-admin-export-from");
    station(from, bytes, p.name);
    Ran out = admin(from.path(), {"export", "--csv", "out.csv"});
    ASSERT_EQ(out.status, 0) << out.err;
    TempDir into("vardock-admin-import-into");
    station(into, "", p.name);
    e2e::writefile(into.file("in.csv"), e2e::readfile(from.file("out.csv")));
    Ran in = admin(into.path(), {"import", "--csv", "in.csv"});
    ASSERT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(e2e::readfile(into.file("filename")), bytes);
  }
}

// In a register declared cp850, find looks for what is typed as cp850 holds it, and find and list
// show the stored text in UTF-8; a byte cp850 leaves undefined there is none: each is a letter.
TEST(AdminEncoding, FindAndListShowACodePagesTextInUtf8) {
  TempDir dir("vardock-admin-find-encoding");
  station(dir,
          e2e::record("A1", {"RAVI"}) +
              e2e::record("J\x82", {std::string("Jos\x82 \xa5\xa3\xa4") + "ez", "M"}),
          "cp850");
  struct Look {
    std::vector<std::string> args;
    std::string shown;  // a part of standard output
  };
  const std::vector<Look> looks = {
      {{"find", "jos\xc3\xa9"}, std::string("J\xc3\xa9        ") + kJoseUtf8},
      {{"find", "--code", "J\xc3\xa9"}, "1 of 2 records"},
      {{"find", "--name", "\xc3\x91\xc3\xba"}, "1 of 2 records"},
      {{"list"}, kJoseUtf8},
      {{"find", "--code", "J\xc3\xa9", "--full"}, "CONVICT CODE: J\xc3\xa9"},
      {{"find", "--code", "J\xc3\xa9", "--full"}, kJoseUtf8},
  };
  for (const Look& l : looks) {
    SCOPED_TRACE(l.args[0] + " " + (l.args.size() > 1 ? l.args[1] : ""));
    Ran r = admin(dir.path(), l.args);
    EXPECT_EQ(r.status, 0) << e2e::describe(l.args, r);
    EXPECT_TRUE(contains(r.out, l.shown)) << r.out;
  }
}

std::vector<std::string> temps(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : e2e::entries(dir))
    if (store::tempname(name)) found.push_back(name);
  return found;
}

std::vector<std::string> keptcopies(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : e2e::entries(dir))
    if (name.rfind("filename.cp850-", 0) == 0 && !store::tempname(name)) found.push_back(name);
  return found;
}

// Where the recode is ended, and what a kill -9 there leaves: the register converted or not, and
// what check says of the note, if one is left.
struct Point {
  const char* at;        // VARDOCK_STOP_AT
  bool replaced;         // the register is the new one
  bool declared;         // vardock.conf declares utf-8
  bool kept;             // the copy of the old register is in place
  const char* told;      // check's finding of the note; nullptr: no note is left
  const char* repaired;  // what check --repair says it did
};

const std::vector<Point> kPoints = {
    {"rename:filename.cp850-*", false, false, false, nullptr, nullptr},
    {"rename:filename.recode", false, false, true, nullptr, nullptr},
    {"rename:filename", false, false, true,
     "before it replaced the register: the register and "
     "vardock.conf are as they were",
     "the note is removed"},
    {"rename:vardock.conf", true, false, true, "once it had replaced the register",
     "vardock.conf now declares it, and the note is removed"},
    {"unlink:filename.recode", true, true, true,
     "once the register was converted and vardock.conf declared utf-8: nothing is left to do but "
     "remove this note",
     "the note is removed"},
};

struct Recode {
  std::string old = e2e::record("A1", {"RAVI"}) + e2e::record("J2", {"Jos\x82 \xa5\xa3\xa4"
                                                                     "ez"});
  std::string recoded = e2e::record("A1", {"RAVI"}) + e2e::record("J2", {kJoseUtf8});
};

// The tool stopped before `point`, then ended by `sig` (continued after it, so that a signal that
// can be caught is delivered); its exit status.
int endat(const TempDir& dir, const std::string& point, int sig) {
  const pid_t pid = e2e::spawnadmin(dir.path(), {"recode", "--to", "utf-8", "--from", "cp850"},
                                    e2e::stoppedat(point));
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, WUNTRACED) != pid) return -1;
  if (!WIFSTOPPED(status)) return status;  // it never came to the point
  kill(pid, sig);
  kill(pid, SIGCONT);
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

TEST(AdminEncoding, KilledAtEachStepTheStateIsOneCheckTellsAndRepairSettles) {
  const Recode r;
  for (const Point& p : kPoints) {
    SCOPED_TRACE(p.at);
    TempDir dir("vardock-admin-recode-kill");
    station(dir, r.old, "");
    chmod(dir.path().c_str(), 0700);
    const int status = endat(dir, p.at, SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_EQ(e2e::readfile(dir.file("filename")), p.replaced ? r.recoded : r.old);
    EXPECT_EQ(declared(dir), p.declared ? "utf-8" : "none");
    EXPECT_EQ(keptcopies(dir.path()).size(), p.kept ? 1u : 0u);
    EXPECT_EQ(e2e::exists(dir.file("filename.recode")), p.told != nullptr);
    Ran check = admin(dir.path(), {"check"});
    if (p.told) {
      EXPECT_TRUE(contains(check.out, std::string("filename.recode: a recode from cp850 to utf-8 "
                                                  "was stopped before its end, ") +
                                          p.told))
          << check.out;
      // Nothing else may start over what it left.
      Ran again = admin(dir.path(), {"recode", "--to", "utf-8", "--from", "cp850"});
      EXPECT_EQ(again.status, 1);
      EXPECT_TRUE(contains(again.err,
                           "filename.recode: a recode stopped before its end left this "
                           "note"))
          << again.err;
      Ran set = admin(dir.path(), {"encoding", "utf-8"});
      EXPECT_EQ(set.status, 1);
    }
    Ran repaired = admin(dir.path(), {"check", "--repair"});
    if (p.repaired) {
      EXPECT_TRUE(contains(repaired.out, p.repaired)) << repaired.out;
    }
    // Settled: the register and what vardock.conf declares agree, and nothing is left over.
    EXPECT_FALSE(e2e::exists(dir.file("filename.recode")));
    EXPECT_EQ(temps(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(declared(dir), p.replaced ? "utf-8" : "none");
    EXPECT_EQ(e2e::readfile(dir.file("filename")), p.replaced ? r.recoded : r.old);
    Ran after = admin(dir.path(), {"check"});
    EXPECT_FALSE(contains(after.out, "filename.recode")) << after.out;
    // The register as vardock.conf declares it: converted and declared, or as it was.
    EXPECT_EQ(contains(after.out, "filename: "), !p.replaced) << after.out;
    // And a recode now ends as one that nobody stopped.
    Ran done = admin(dir.path(), {"recode", "--to", "utf-8", "--from", "cp850"});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(e2e::readfile(dir.file("filename")), r.recoded);
    EXPECT_EQ(declared(dir), "utf-8");
  }
}

// A signal that can be caught either undoes all (before the register is replaced) or waits until
// the setting agrees with it: never the one without the other, and nothing left over.
TEST(AdminEncoding, EndedBySignalsAtEachStepTheOldOrTheWholeNew) {
  const Recode r;
  for (const Point& p : kPoints) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::string(p.at) + ", " + strsignal(sig));
      TempDir dir("vardock-admin-recode-signal");
      station(dir, r.old, "");
      const int status = endat(dir, p.at, sig);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
      // Before the note the signal undoes the recode; from the note on it comes once all is done.
      const bool whole = p.kept;
      EXPECT_EQ(e2e::readfile(dir.file("filename")), whole ? r.recoded : r.old);
      EXPECT_EQ(declared(dir), whole ? "utf-8" : "none");
      EXPECT_EQ(keptcopies(dir.path()).size(), whole ? 1u : 0u);
      EXPECT_FALSE(e2e::exists(dir.file("filename.recode")));
      EXPECT_EQ(temps(dir.path()), std::vector<std::string>{});
    }
  }
}

// Run as root (as CI is) in a station of another account: the new register, the copy of the old
// one and vardock.conf keep the station's owner, group and mode.
TEST(AdminEncoding, RecodeKeepsOwnersAndModes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to recode a station of another account";
  constexpr unsigned kStation = 4321;
  const Recode r;
  TempDir dir("vardock-admin-recode-owners");
  station(dir, r.old, "");
  ASSERT_EQ(chown(dir.path().c_str(), kStation, kStation), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  ASSERT_EQ(chown(dir.file("filename").c_str(), kStation, kStation + 1), 0);
  ASSERT_EQ(chmod(dir.file("filename").c_str(), 0640), 0);
  ASSERT_EQ(chown(dir.file("vardock.conf").c_str(), kStation, kStation), 0);
  Ran ran = admin(dir.path(), {"recode", "--to", "utf-8", "--from", "cp850"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  ASSERT_EQ(e2e::readfile(dir.file("filename")), r.recoded);
  const std::vector<std::string> kept = keptcopies(dir.path());
  ASSERT_EQ(kept.size(), 1u);
  for (const std::string& name : {std::string("filename"), kept[0]}) {
    struct stat st;
    ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kStation) << name;
    EXPECT_EQ(st.st_gid, kStation + 1) << name;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
  }
  struct stat conf;
  ASSERT_EQ(stat(dir.file("vardock.conf").c_str(), &conf), 0);
  EXPECT_EQ(conf.st_uid, kStation);
  EXPECT_EQ(conf.st_gid, kStation);
  EXPECT_EQ(conf.st_mode & 07777, 0600u);
}

}  // namespace
