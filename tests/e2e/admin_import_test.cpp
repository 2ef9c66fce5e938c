// vardock-admin import: a good file adds every row in order; each kind of bad row refuses the
// whole import with the register byte for byte as before; export then import gives every field
// back up to its NUL.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "adminrun.h"

namespace {

using e2e::admin;
using e2e::Ran;
using e2e::TempDir;

// A CSV row of the code and the fields in record order (name, age, gender, ...), the rest empty.
std::string row(const std::string& code, const std::string& name = "", const std::string& age = "",
                const std::string& gender = "") {
  return code + "," + name + "," + age + "," + gender + std::string(14, ',') + "\r\n";
}

TEST(AdminImport, AGoodFileAddsEveryRowInOrder) {
  TempDir dir("vardock-admin-import");
  const std::string before = e2e::record("A12", {"RAVI", "MALE", "34"});
  e2e::writefile(dir.file("filename"), before);
  // A byte order mark, a lone LF as a line end, letters with accents, a header in capitals and
  // blank rows at the end (as a spreadsheet saves them) are all taken.
  std::string header = e2e::kCsvHeader;
  for (char& c : header) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  e2e::writefile(dir.file("in.csv"), "\xef\xbb\xbf" + header +
                                         row("B7", "\"DEVI, MEENA\"", "29", "FEMALE") +
                                         row("a12", "ANIL", "40", "MALE") + "C3,M\xc3\xbcLLER" +
                                         std::string(16, ',') + "\n" + "D4" + std::string(17, ',') +
                                         "\r\n\r\n" + std::string(17, ',') + "\r\n\n");
  Ran r = admin(dir.path(), {"import", "--csv", "in.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4 records added to filename\n");
  EXPECT_EQ(e2e::readfile(dir.file("filename")),
            before + e2e::record("B7", {"DEVI, MEENA", "FEMALE", "29"}) +
                e2e::record("a12", {"ANIL", "MALE", "40"}) + e2e::record("C3", {"M\xc3\xbcLLER"}) +
                e2e::record("D4", {}));
  EXPECT_EQ(e2e::entries(dir.path()), (std::vector<std::string>{"filename", "in.csv"}))
      << "no note is left beside the register";

  TempDir fresh("vardock-admin-import");
  e2e::writefile(fresh.file("in.csv"), std::string(e2e::kCsvHeader) + row("Z9", "ZED"));
  r = admin(fresh.path(), {"import", "--csv", "in.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e2e::readfile(fresh.file("filename")), e2e::record("Z9", {"ZED"}))
      << "a register is made";
  EXPECT_EQ(e2e::modeof(fresh.file("filename")), 0600);
}

// A write that fails in the middle of the append (a full disk; here a file-size limit, which fails
// it in the same way) is told with its reason, and the register is cut back to what it was.
TEST(AdminImport, AWriteThatFailsIsToldAndCutBack) {
  TempDir dir("vardock-admin-import");
  const std::string before = e2e::record("A12", {"RAVI"});
  e2e::writefile(dir.file("filename"), before);
  std::string csv = e2e::kCsvHeader;
  for (int i = 0; i < 2000; ++i) csv += row("Z" + std::to_string(i), "ZED");
  e2e::writefile(dir.file("in.csv"), csv);
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = rlim_t{64} * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Ran r = admin(dir.path(), {"import", "--csv", "in.csv"});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vardock-admin: filename: cannot be written: File too large; nothing was imported\n");
  EXPECT_EQ(e2e::readfile(dir.file("filename")), before);
  EXPECT_EQ(e2e::entries(dir.path()), (std::vector<std::string>{"filename", "in.csv"}));
}

struct BadRow {
  const char* what;
  std::string body;  // after the header
  std::string error;
};

const std::string kByCheck = " (vardock-admin check reports it; --keep-bytes takes it)";

TEST(AdminImport, EachKindOfBadRowRefusesEverything) {
  const std::string before = e2e::record("A12", {"RAVI"}) + e2e::record("B7", {"MEENA"});
  const std::string good = row("C3", "CHARLIE");
  const std::vector<BadRow> cases = {
      {"too few columns", good + "D4,DELTA\r\n", "row 3: 2 columns, where the export has 18"},
      {"too many columns", good + "D4" + std::string(18, ',') + "\r\n",
       "row 3: 19 columns, where the export has 18"},
      {"an empty code", good + row("", "NOBODY"), "row 3, column 1 (id): the code is empty"},
      {"a code of two words", row("D 4", "DELTA"),
       "row 2, column 1 (id): the code \"D 4\" holds a blank: a code is one word"},
      {"a code of ten bytes", row("0123456789"),
       "row 2, column 1 (id): 10 bytes, more than the 9 this field holds"},
      {"a code stored already", good + row("B7", "AGAIN"),
       "row 3, column 1 (id): the code \"B7\" is stored already (record 2)"},
      {"a code twice in the file", good + row("D4") + row("C3", "AGAIN"),
       "row 4, column 1 (id): the code \"C3\" is also in row 2"},
      {"a field over its capacity", row("D4", "N", "123456"),
       "row 2, column 3 (age): 6 bytes, more than the 5 this field holds"},
      {"a NUL byte", row("D4", std::string("NU\0L", 4)),
       "row 2, column 2 (name): holds a NUL byte, which would end the field's text there"},
      {"a quote left open", good + "D4,\"OPEN" + std::string(16, ','),
       "row 3, column 2 (name): a quoted field is not closed before the end of the file"},
      {"a quote inside a field", "D4,SAY \"HI\"" + std::string(16, ',') + "\r\n",
       "row 2, column 2 (name): a double quote inside a field that does not begin with one"},
      {"text after a closing quote", "D4,\"HI\"THERE" + std::string(16, ',') + "\r\n",
       "row 2, column 2 (name): text after the closing quote of a field"},
      // Past the export's 18 columns a column has no field's name to tell.
      {"a fault in a column past the last", "D4" + std::string(20, ',') + "\"X\"Y\r\n",
       "row 2, column 21: text after the closing quote of a field"},
      {"a line break inside quotes", good + "D4,\"TWO\r\nLINES\"" + std::string(16, ',') + "\r\n",
       "row 3, column 2 (name): holds a line break" + kByCheck},
      {"an escape byte", row("D4", "\x1b[2J"),
       "row 2, column 2 (name): holds a control byte" + kByCheck},
      {"a bell in the code", row("D\a4", "BELL"),
       "row 2, column 1 (id): holds a control byte" + kByCheck},
      {"a byte that is not UTF-8", good + row("D4", "M", "", "F\xe9MALE"),
       "row 3, column 4 (gender): holds bytes that are not UTF-8" + kByCheck},
      {"lines ending in a carriage return alone",
       good.substr(0, good.size() - 2) + "\r" + row("D4"),
       "row 2: its lines end in a carriage return alone; save it with LF or CR LF line ends"},
      {"a blank row amid the records", "\r\n" + std::string(17, ',') + "\r\n" + good,
       "row 2: 2 blank rows, to row 3, amid the records"},
  };
  for (const BadRow& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("vardock-admin-import");
    e2e::writefile(dir.file("filename"), before);
    e2e::writefile(dir.file("in.csv"), e2e::kCsvHeader + c.body);
    Ran r = admin(dir.path(), {"import", "--csv", "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vardock-admin: in.csv: " + c.error +
                         "\nvardock-admin: in.csv: 1 error: nothing was imported, the register "
                         "is as it was\n");
    EXPECT_EQ(e2e::readfile(dir.file("filename")), before);
    EXPECT_EQ(e2e::entries(dir.path()), (std::vector<std::string>{"filename", "in.csv"}));
  }
}

TEST(AdminImport, AHeaderThatIsNotTheExportsAndFilesThatCannotBeRead) {
  TempDir dir("vardock-admin-import");
  const std::string before = e2e::record("A12", {"RAVI"});
  e2e::writefile(dir.file("filename"), before);
  e2e::writefile(dir.file("in.csv"), "code,name\r\nC3,X\r\n");
  Ran r = admin(dir.path(), {"import", "--csv", "in.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("in.csv: row 1: the header row is not the export's: id,name,age,"),
            std::string::npos)
      << r.err;
  e2e::writefile(dir.file("in.csv"), "");
  r = admin(dir.path(), {"import", "--csv", "in.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("in.csv: row 1: empty: the header row id,name,"), std::string::npos)
      << r.err;
  r = admin(dir.path(), {"import", "--csv", "missing.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vardock-admin: missing.csv: cannot be opened: No such file or directory\n");
  // The plain names a field goes by, in any case, name it in the header as well.
  e2e::writefile(dir.file("in.csv"),
                 "Code,Name,AGE,Sex,weight,height,haircolor,eyecolor,crime,Face Details,court,act,"
                 "Conviction,Address,police_number,Emergency-Contact,relation,Arrested\r\n" +
                     row("C3", "CHARLIE"));
  r = admin(dir.path(), {"import", "--csv", "in.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e2e::readfile(dir.file("filename")), before + e2e::record("C3", {"CHARLIE"}));
  e2e::writefile(dir.file("filename"), before);
  // A spreadsheet's ';' is told by name, and taken when given.
  std::string semicolons = std::string(e2e::kCsvHeader) + row("C3", "CHARLIE", "30");
  std::replace(semicolons.begin(), semicolons.end(), ',', ';');
  e2e::writefile(dir.file("in.csv"), semicolons);
  r = admin(dir.path(), {"import", "--csv", "in.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vardock-admin: in.csv: row 1: the fields are separated by ';', not by ','; import it "
            "with --separator ';'\nvardock-admin: in.csv: 1 error: nothing was imported, the "
            "register is as it was\n");
  EXPECT_EQ(e2e::readfile(dir.file("filename")), before);
  r = admin(dir.path(), {"import", "--csv", "--separator", ";", "in.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e2e::readfile(dir.file("filename")), before + e2e::record("C3", {"CHARLIE", "", "30"}));
  e2e::writefile(dir.file("filename"), before);
  // A register ending in a piece is not written over.
  e2e::writefile(dir.file("filename"), before + "xy");
  e2e::writefile(dir.file("in.csv"), std::string(e2e::kCsvHeader) + row("C3"));
  r = admin(dir.path(), {"import", "--csv", "in.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("filename: ends in a piece of 2 bytes that the import would write over"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(e2e::readfile(dir.file("filename")), before + "xy");
}

// A file past 4 GiB is read to its end by the 32-bit build, whose size_t would cut its size: here
// its last row, a hole of zeros, is found and refuses the whole import. (The 64-bit build reads it
// the same way; the test costs 4 GiB of page cache, so it runs where the cut could happen.)
TEST(AdminImport, AFilePastFourGibIsReadToItsEnd) {
  if (sizeof(std::size_t) > 4) GTEST_SKIP() << "for the 32-bit build";
  TempDir dir("vardock-admin-import");
  const std::string before = e2e::record("A12", {"RAVI"});
  e2e::writefile(dir.file("filename"), before);
  const std::string head = std::string(e2e::kCsvHeader) + row("C3", "CHARLIE");
  e2e::writefile(dir.file("in.csv"), head);
  const long long size = (4LL << 30) + static_cast<long long>(head.size());
  ASSERT_EQ(truncate(dir.file("in.csv").c_str(), size), 0);
  Ran r = admin(dir.path(), {"import", "--csv", "in.csv"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "vardock-admin: in.csv: row 3: 1 column, where the export has 18\n"
            "vardock-admin: in.csv: 1 error: nothing was imported, the register is as it "
            "was\n");
  EXPECT_EQ(e2e::readfile(dir.file("filename")), before);
}

TEST(AdminImport, ExportThenImportGivesEveryFieldBackUpToItsNul) {
  TempDir from("vardock-admin-import");
  TempDir into("vardock-admin-import");
  std::vector<std::string> records = {
      e2e::record("A12", {"RAVI \"BIKE\", KUMAR", "MALE", "34", "70 KG", "5.8", "BLACK", "BROWN",
                          "THEFT\r\nOF A BICYCLE", "SCAR", "DISTRICT COURT", "IPC 379",
                          "TWO YEARS RIGOROUS IMPRISONMENT AND A FINE OF 5", "MG ROAD STATION",
                          "FIR 1021/2023", "9876543210", "BROTHER", "05-01-2023"}),
      e2e::record("b7", {"M\xc9\xc9NA \xff\x80", "", "29", "", "", "", "", "FORGERY\x01", "", "",
                         "", "", "", "", "", "", "12-11\n2022"}),
      // Every field full to its capacity.
      e2e::record("123456789", {std::string(29, 'N'), std::string(9, 'G'), std::string(5, 'A'),
                                std::string(19, 'W'), std::string(19, 'H'), std::string(19, 'C'),
                                std::string(19, 'E'), std::string(39, 'R'), std::string(19, 'D'),
                                std::string(19, 'O'), std::string(19, 'T'), std::string(49, 'P'),
                                std::string(19, 'F'), std::string(19, 'I'), std::string(19, 'M'),
                                std::string(19, 'L'), std::string(19, 'Y')}),
      e2e::record(
          "E5", {" ,\"", "", "", "", "", "", "", "", "", "", "", "\"\"\"\"", "", "", "", "", ","}),
  };
  // Bytes after a field's NUL carry no meaning; the import writes zeros there.
  records[0][10 + 25] = 'J';
  std::string bytes;
  for (const std::string& r : records) bytes += r;
  e2e::writefile(from.file("filename"), bytes);
  Ran exported = admin(from.path(), {"export", "--csv", into.file("all.csv")});
  ASSERT_EQ(exported.status, 0) << exported.err;
  // Line breaks, control bytes and bytes that are not UTF-8 are taken only when told.
  Ran refused = admin(into.path(), {"import", "--csv", "all.csv"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("row 2, column 9 (crime): holds a line break"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("row 3, column 2 (name): holds bytes that are not UTF-8"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("4 errors: nothing was imported"), std::string::npos) << refused.err;
  EXPECT_FALSE(e2e::exists(into.file("filename")));
  Ran imported = admin(into.path(), {"import", "--csv", "--keep-bytes", "all.csv"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  const std::string back = e2e::readfile(into.file("filename"));
  ASSERT_EQ(back.size(), bytes.size());
  records[0][10 + 25] = '\0';
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(back.substr(i * e2e::kRecordSize, e2e::kRecordSize), records[i]) << "record " << i;
  Ran again = admin(into.path(), {"export", "--csv"});
  EXPECT_EQ(again.out, e2e::readfile(into.file("all.csv"))) << "the same export from both";
}

}  // namespace
