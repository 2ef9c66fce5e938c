// vardock-admin find and list: which records each filter selects, the one-line view within 80
// columns, the full view, and an empty, absent or unreadable register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adminrun.h"

namespace {

const char kNoRecordYet[] =
    "filename: the register holds no record yet (vardock makes it with the first add)\n";

using e2e::admin;
using e2e::Ran;
using e2e::TempDir;

// The 17 fields in display order from the five that find shows; the rest are empty.
std::vector<std::string> fields(const std::string& name, const std::string& sex,
                                const std::string& age, const std::string& crime,
                                const std::string& date) {
  std::vector<std::string> f(17);
  f[0] = name;
  f[1] = sex;
  f[2] = age;
  f[7] = crime;
  f[16] = date;
  return f;
}

const std::vector<e2e::Convict> kStation = {
    {"A12", fields("RAVI KUMAR", "MALE", "34", "THEFT OF A BICYCLE", "05-01-2023")},
    {"a12", fields("ANIL", "MALE", "40", "FRAUD", "01-02-2020")},
    {"B77", fields("MEENA DEVI", "FEMALE", "29", "FORGERY", "12-11-2022")},
    {"Ab12", fields("Ravi Teja", "M", "22", "theft", "03-03-2021")},
};

std::string registerof(const std::vector<e2e::Convict>& convicts) {
  std::string bytes;
  for (const e2e::Convict& c : convicts) bytes += e2e::record(c);
  return bytes;
}

// The code and position of each record line between the heading and the count.
std::vector<std::pair<std::string, std::string>> shownrecords(const Ran& r) {
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<std::string> lines = r.lines();
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& l = lines[i];
    std::string code = l.substr(0, l.find(' '));
    std::string position = l.substr(l.find_last_of(' ') + 1);
    shown.emplace_back(code, position);
  }
  return shown;
}

struct FilterCase {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> shown;  // code, position
};

TEST(AdminFind, EachFilterSelectsItsRecordsInFileOrder) {
  TempDir dir("vardock-admin-find");
  e2e::writefile(dir.file("filename"), registerof(kStation));
  const std::vector<FilterCase> cases = {
      {{}, {{"A12", "1"}, {"a12", "2"}, {"B77", "3"}, {"Ab12", "4"}}},
      {{"--code", "A12"}, {{"A12", "1"}}},
      {{"--code", "a12"}, {{"a12", "2"}}},
      {{"--code", "A1"}, {}},          // the whole code, never a part of it
      {{"--code", "A12       "}, {}},  // nor a longer one that starts with it
      {{"--code-nocase", "a12"}, {{"A12", "1"}, {"a12", "2"}}},
      {{"--name", "ravi"}, {{"A12", "1"}, {"Ab12", "4"}}},
      {{"--name", "RAVI", "--crime", "bicycle"}, {{"A12", "1"}}},  // every filter must match
      {{"--crime=THEFT"}, {{"A12", "1"}, {"Ab12", "4"}}},
      {{"--gender", "male"}, {{"A12", "1"}, {"a12", "2"}, {"B77", "3"}}},  // a part: FEMALE too
      {{"--sex", "fem"}, {{"B77", "3"}}},
      {{"--datearr", "2022"}, {{"B77", "3"}}},
      {{"--name", ""}, {{"A12", "1"}, {"a12", "2"}, {"B77", "3"}, {"Ab12", "4"}}},
      {{"--name", "NOBODY"}, {}},
      // The plain names of the fields, as the dialogue's labels have them.
      {{"--arrested", "2022"}, {{"B77", "3"}}},
      {{"--arrested=2020", "--sex", "MALE"}, {{"a12", "2"}}},
      // A bare TEXT: anywhere in any field, the code included, ignoring case.
      {{"ravi"}, {{"A12", "1"}, {"Ab12", "4"}}},
      {{"theft"}, {{"A12", "1"}, {"Ab12", "4"}}},
      {{"b77"}, {{"B77", "3"}}},
      {{"2020"}, {{"a12", "2"}}},
      {{"ravi", "bicycle"}, {{"A12", "1"}}},  // every TEXT must be somewhere
      {{"--crime", "theft", "teja"}, {{"Ab12", "4"}}},
      {{"--", "--name"}, {}},  // after "--" an operand, even one that looks like an option
  };
  for (const FilterCase& c : cases) {
    std::vector<std::string> args = {"find"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = admin(dir.path(), args);
    SCOPED_TRACE(e2e::describe(args, r));
    EXPECT_EQ(r.status, c.shown.empty() ? 1 : 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(shownrecords(r), c.shown);
    ASSERT_FALSE(r.lines().empty());
    EXPECT_EQ(r.lines().back(), std::to_string(c.shown.size()) + " of 4 records");
  }
  EXPECT_EQ(e2e::readfile(dir.file("filename")), registerof(kStation)) << "find changes nothing";
}

// Letters outside ASCII compare without regard to case too, by the table of Latin, Greek and
// Cyrillic letters; bytes that are not UTF-8 are compared as they are.
TEST(AdminFind, LettersWithAccentsAndOtherAlphabetsIgnoringCase) {
  TempDir dir("vardock-admin-find");
  const std::vector<e2e::Convict> convicts = {
      {"M1", fields("M\xc3\xbcller", "", "", "", "")},                            // Müller
      {"M2", fields("JOS\xc3\x89 \xc3\x85SE", "", "", "", "")},                   // JOSÉ ÅSE
      {"M3", fields("\xc5\x81UKASZ \xc5\xbb\xc3\x93\xc5\x81W", "", "", "", "")},  // ŁUKASZ ŻÓŁW
      {"M4", fields("\xd0\x94\xd0\x9c\xd0\x98\xd0\xa2\xd0\xa0\xd0\x98\xd0\x99", "", "", "",
                    "")},                                                          // ДМИТРИЙ
      {"M5", fields("\xce\x9d\xce\x99\xce\x9a\xce\x9f\xce\xa3", "", "", "", "")},  // ΝΙΚΟΣ
      {"M6", fields("M\xfcller", "", "", "", "")},  // Latin-1 bytes, not UTF-8
  };
  e2e::writefile(dir.file("filename"), registerof(convicts));
  const std::vector<FilterCase> cases = {
      {{"--name", "M\xc3\x9cLLER"}, {{"M1", "1"}}},                            // MÜLLER
      {{"--name", "m\xc3\xbcller"}, {{"M1", "1"}}},                            // müller
      {{"--name", "MULLER"}, {}},                                              // Ü is not U
      {{"--name", "jos\xc3\xa9"}, {{"M2", "2"}}},                              // josé
      {{"\xc3\xa5se"}, {{"M2", "2"}}},                                         // åse, a bare TEXT
      {{"--name", "\xc5\x82ukasz \xc5\xbc\xc3\xb3\xc5\x82w"}, {{"M3", "3"}}},  // łukasz żółw
      {{"--name", "\xd0\xb4\xd0\xbc\xd0\xb8\xd1\x82\xd1\x80\xd0\xb8\xd0\xb9"},
       {{"M4", "4"}}},                                                          // дмитрий
      {{"--name", "\xce\xbd\xce\xb9\xce\xba\xce\xbf\xcf\x83"}, {{"M5", "5"}}},  // νικοσ
      {{"--name", "m\xfcller"}, {{"M6", "6"}}},  // the same bytes, as they are
  };
  for (const FilterCase& c : cases) {
    std::vector<std::string> args = {"find"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = admin(dir.path(), args);
    SCOPED_TRACE(e2e::describe(args, r));
    EXPECT_EQ(r.status, c.shown.empty() ? 1 : 0);
    EXPECT_EQ(shownrecords(r), c.shown);
  }
}

// Long fields: a text found across the 16-byte steps of the scan, at a field's very end, and in
// the record's last field.
TEST(AdminFind, PartsOfLongFieldsAnywhereInThem) {
  TempDir dir("vardock-admin-find");
  std::vector<std::string> f(17);
  f[0] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012";       // name: 29 of 30 bytes
  f[11] = std::string(40, 'x') + "AND A FINE";  // punishment: 50 bytes, no NUL
  f[16] = "2023-12-31 10:00:00";                // date of arrest: 19 of 20 bytes
  e2e::writefile(dir.file("filename"), e2e::record("L1", f) + e2e::record("L2", {"SHORT"}));
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"--name", "nopqrs"}, true},        // starts in the first 16 bytes, ends in the next
      {{"--name", "QRSTU"}, true},         // wholly in the second 16
      {{"--name", "Z012"}, true},          // the last bytes before the NUL
      {{"--name", "Z0123"}, false},        // one past them
      {{"--punishment", "a fine"}, true},  // up to the field's last byte, which has no NUL
      {{"--punishment", "fine!"}, false}, {{"--datearr", "10:00:00"}, true},
      {{"--datearr", "10:00:01"}, false}, {{"--name", "bcd", "--datearr", "2023"}, true},
  };
  for (const auto& [filters, found] : cases) {
    std::vector<std::string> args = {"find"};
    args.insert(args.end(), filters.begin(), filters.end());
    Ran r = admin(dir.path(), args);
    SCOPED_TRACE(e2e::describe(args, r));
    EXPECT_EQ(r.status, found ? 0 : 1);
    using Shown = std::vector<std::pair<std::string, std::string>>;
    const Shown expected = found ? Shown{{"L1", "1"}} : Shown{};
    EXPECT_EQ(shownrecords(r), expected);
  }
}

// Columns in UTF-8 characters, as a terminal counts them.
std::size_t columnsof(const std::string& line) {
  std::size_t n = 0;
  for (unsigned char c : line) n += (c & 0xc0) != 0x80;
  return n;
}

TEST(AdminFind, OneLineARecordWithin80ColumnsLongFieldsCutVisiblyControlBytesShownAsQuestionMarks) {
  TempDir dir("vardock-admin-find");
  const std::vector<e2e::Convict> convicts = {
      {"C1",
       fields("ABCDEFGHIJKLMNOPQRSTUVWXYZ012", "MALE", "34", "ROBBERY\x1b[2J\x07", "05-01-2023")},
      {"123456789", fields("JOS\xc3\x89 \xc3\x85SE", "F", "5",
                           "CRIMINAL BREACH OF TRUST BY A SERVANT", "2023-12-31 10:00:00")},
      {"T\tAB", fields("TAB\tNAME", "", "", "", "")},
  };
  e2e::writefile(dir.file("filename"), registerof(convicts));
  Ran r = admin(dir.path(), {"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "CODE      NAME                 SEX    AGE   CRIME            ARRESTED       POS\n"
            "C1        ABCDEFGHIJKLMNOPQRS~ MALE   34    ROBBERY?[2J?     05-01-2023       1\n"
            "123456789 JOS\xc3\x89 \xc3\x85SE             F      5     CRIMINAL BREACH~ "
            "2023-12-3~       2\n"
            "T AB      TAB NAME                                                            3\n"
            "3 records\n");
  for (const std::string& line : r.lines()) EXPECT_LE(columnsof(line), 79u) << line;
}

// Stored text is shown as vardock shows it on a terminal of the locale's charset, whether the
// output is that terminal or a pipe to a pager: in UTF-8, U+0080-U+009F and bytes of no
// character as '?'; in a single-byte charset, the C1 bytes 0x80-0x9f, each byte one column. The
// one-line view, the full view and the findings of check alike.
TEST(AdminFind, StoredTextIsShownForTheCharsetOfTheLocale) {
  TempDir dir("vardock-admin-find");
  const std::string code = "K\x9b";  // CSI as an 8-bit terminal takes it, and no UTF-8
  const std::string name =
      "M\xc3\xbcller \xc2\x9b"
      "2J";                         // ü, then CSI as a UTF-8 character
  const std::string sex = "\xc3(";  // a lead byte without its continuation
  const std::string crime =
      "\x9d"
      "0;x\x9c";  // an 8-bit terminal's title: OSC ... ST
  e2e::writefile(dir.file("filename"),
                 registerof({{code, fields(name, sex, "3", crime, "")}, {code, {"PLAIN"}}}));
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string line;                // record 1 in the one-line view
    std::vector<std::string> shown;  // code, name, sex, crime as the full view shows them
  };
  const Case cases[] = {
      {"LC_ALL=C.UTF-8",
       {"LC_ALL=C.UTF-8", "LC_CTYPE", "LANG"},
       "K?        M\xc3\xbcller ?2J           ?(     3     ?0;x?                             1",
       {"K?", "M\xc3\xbcller ?2J", "?(", "?0;x?"}},
      {"LANG=C",
       {"LC_ALL", "LC_CTYPE", "LANG=C"},
       "K?        M\xc3\xbcller \xc2?2J         \xc3(     3     ?0;x?                             "
       "1",
       {"K?", "M\xc3\xbcller \xc2?2J", "\xc3(", "?0;x?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ran list = admin(dir.path(), {"list"}, c.env);
    EXPECT_EQ(list.status, 0) << list.err;
    ASSERT_EQ(list.lines().size(), 4u) << list.out;
    EXPECT_EQ(list.lines()[1], c.line);
    EXPECT_EQ(list.lines()[2].substr(0, 16), "K?        PLAIN ");

    Ran full = admin(dir.path(), {"find", "--name", "ller", "--full"}, c.env);
    EXPECT_EQ(full.status, 0) << full.err;
    std::vector<std::string> f = fields(c.shown[1], c.shown[2], "3", c.shown[3], "");
    EXPECT_EQ(full.out, "\nPOSITION: 1\nCONVICT CODE: " + c.shown[0] + screens::fullview(f) +
                            "\n\n1 of 2 records\n");

    Ran check = admin(dir.path(), {"check"}, c.env);
    EXPECT_NE(check.out.find("filename: record 2, code \"" + c.shown[0] +
                             "\": the same code as record 1\n"),
              std::string::npos)
        << check.out;
  }
}

TEST(AdminFind, FullViewShowsEveryFieldAndTheCode) {
  TempDir dir("vardock-admin-find");
  e2e::writefile(dir.file("filename"), registerof(kStation));
  Ran r = admin(dir.path(), {"find", "--code", "B77", "--full"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\nPOSITION: 3"
            "\nCONVICT CODE: B77"
            "\nCONVICT'S NAME IS: MEENA DEVI"
            "\nCONVICT'S GENDER IS: FEMALE"
            "\nCONVICT'S AGE IS: 29"
            "\nCONVICT'S WEIGHT IS: "
            "\nCONVICT'S HEIGHT IS: "
            "\nCONVICT'S HAIRCOLOR IS: "
            "\nCONVICT'S EYECOLOR IS: "
            "\nCONVICT'S CRIME IS: FORGERY"
            "\nFACE DETAIL: "
            "\nCOURT IS: "
            "\nACT IS: "
            "\nPRISONER'S CONVICTION IS: "
            "\nADDRESS OF POLICE STATION: "
            "\nPOLICE NUMBER IS: "
            "\nCONVICT'S EMERGENCY CONTACT IS: "
            "\nRELATION OF EMERGENCY CONTACT WITH CONVICT IS: "
            "\nARRESTED DATE: 12-11-2022\n"
            "\n1 of 4 records\n");
}

struct RegisterCase {
  const char* what;
  bool present;
  std::string bytes;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

TEST(AdminFind, EmptyAbsentAndDamagedRegisters) {
  const std::string heading =
      "CODE      NAME                 SEX    AGE   CRIME            ARRESTED       POS\n";
  const std::string one = e2e::record(kStation[0]);
  const std::string line =
      "A12       RAVI KUMAR           MALE   34    THEFT OF A BICY~ 05-01-2023       1\n";
  const std::vector<RegisterCase> cases = {
      {"empty register, list", true, "", {"list"}, 0, heading + "0 records\n", ""},
      {"empty register, find",
       true,
       "",
       {"find", "--name", "x"},
       1,
       heading + "0 of 0 records\n",
       ""},
      {"no register, list", false, "", {"list"}, 0, kNoRecordYet, ""},
      {"no register, find", false, "", {"find"}, 0, kNoRecordYet, ""},
      {"no register, find with a filter", false, "", {"find", "--name", "x"}, 0, kNoRecordYet, ""},
      {"a trailing piece",
       true,
       one + std::string(100, 'x'),
       {"list"},
       0,
       heading + line + "1 record\n",
       "vardock-admin: filename: ends in a piece of 100 bytes that is not a whole record; it is "
       "left out (see vardock-admin check)\n"},
  };
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("vardock-admin-find");
    if (c.present) e2e::writefile(dir.file("filename"), c.bytes);
    Ran r = admin(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(e2e::exists(dir.file("filename")), c.present) << "nothing is created";
  }
}

TEST(AdminFind, ADirectoryInTheRegistersPlaceIsNotReadable) {
  TempDir dir("vardock-admin-find");
  ASSERT_EQ(mkdir(dir.file("filename").c_str(), 0700), 0);
  Ran r = admin(dir.path(), {"list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vardock-admin: filename: is not a regular file\n");
}

}  // namespace
