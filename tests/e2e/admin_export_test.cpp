// vardock-admin export: CSV as RFC 4180 quotes it, JSON parsed back field for field, bytes that
// are not UTF-8, --strict, and an export FILE that appears only whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adminrun.h"

namespace {

using e2e::admin;
using e2e::Ran;
using e2e::TempDir;

// The names of the 18 columns in record order, and where each lies, written out from the file
// format.
struct Place {
  // Also the key expectsame looks up in the JSON object and the text it seeks in the latin1 list,
  // so it must match the exporter's spelling exactly.
  const char* name;
  std::size_t offset, width;
};
// The fields lie end to end: each offset is the one before plus its width, so name at 10 with 30
// bytes puts age at 40, and datearr ends at 366 + 20 = 386. A changed width moves each later
// offset.
const Place kPlaces[18] = {{"id", 0, 10},           {"name", 10, 30},        {"age", 40, 6},
                           {"gender", 46, 10},      {"weight", 56, 20},      {"height", 76, 20},
                           {"haircolor", 96, 20},   {"eyecolor", 116, 20},   {"crime", 136, 40},
                           {"details", 176, 20},    {"court", 196, 20},      {"act", 216, 20},
                           {"punishment", 236, 50}, {"faddress", 286, 20},   {"fir", 306, 20},
                           {"emergencyc", 326, 20}, {"emergencyr", 346, 20}, {"datearr", 366, 20}};

// A field's bytes up to its NUL.
std::string fieldtext(const std::string& rec, const Place& p) {
  std::string f = rec.substr(p.offset, p.width);
  // Without a NUL, find gives npos and substr keeps the full width, so a name of 30 bytes comes
  // back as all 30.
  return f.substr(0, f.find('\0'));
}

struct CsvCase {
  const char* what;
  std::string name;  // the name field's text
  std::string csv;   // the name field as the CSV must write it
};

TEST(AdminExport, CsvQuotesWhatRfc4180Quotes) {
  // Both long comma cases have the comma at index 18, beyond the first 16 bytes. The literals with
  // \x02 are split because C, D, E and F are hex digits and would otherwise be read as part of the
  // escape. In the last-byte case the closing three quotes are the doubled quote and then the
  // enclosing one.
  const std::vector<CsvCase> cases = {
      {"plain", "RAVI KUMAR", "RAVI KUMAR"},
      {"a comma", "KUMAR, RAVI", "\"KUMAR, RAVI\""},
      {"quotes", "RAVI \"BIKE\" KUMAR", "\"RAVI \"\"BIKE\"\" KUMAR\""},
      {"a newline", "RAVI\nKUMAR", "\"RAVI\nKUMAR\""},
      {"a CRLF", "RAVI\r\nKUMAR", "\"RAVI\r\nKUMAR\""},
      {"blanks kept", "  RAVI  ", "  RAVI  "},
      {"empty", "", ""},
      {"high bytes as they are", "JOS\xc9 \xe5SE", "JOS\xc9 \xe5SE"},
      {"a comma after 16 bytes", "ABCDEFGHIJKLMNOPQR,ST", "\"ABCDEFGHIJKLMNOPQR,ST\""},
      {"a quote as the last byte", std::string(28, 'Q') + "\"",
       "\"" + std::string(28, 'Q') + "\"\"\""},
      {"29 bytes", std::string(29, 'N'), std::string(29, 'N')},
      {"no NUL: the whole width", std::string(30, 'W'), std::string(30, 'W')},
      {"a tab and a control byte, not quoted", "RAVI\tK\x01", "RAVI\tK\x01"},
      {"a control byte, then a comma later",
       "AB\x02"
       "CDEFGHIJKLMNOPQ,R",
       "\"AB\x02"
       "CDEFGHIJKLMNOPQ,R\""},
  };
  for (const CsvCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("vardock-admin-export");
    // The second record, B7, shows that quoting in one row does not carry over into the next.
    e2e::writefile(dir.file("filename"),
                   e2e::record("A12", {c.name, "MALE", "34"}) + e2e::record("B7", {"X"}));
    Ran r = admin(dir.path(), {"export", "--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The record is given sex before age, but the CSV has record order, hence 34 before MALE. Each
    // row needs 17 commas for its 18 columns: 1 + 2 + 14 in the first, 1 + 16 in the second.
    EXPECT_EQ(r.out, std::string(e2e::kCsvHeader) + "A12," + c.csv + ",34,MALE" +
                         std::string(14, ',') + "\r\nB7,X" + std::string(16, ',') + "\r\n");
  }
}

// Every field of the record comes back from the JSON, as text or through the record's latin1 list.
void expectsame(const nlohmann::json& object, const std::string& record) {
  // Stays empty when the object has no latin1 key, and then each field is compared just as the
  // JSON gives it.
  std::vector<std::string> recoded;
  if (object.contains("latin1")) recoded = object["latin1"].get<std::vector<std::string>>();
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(p.name);
    // A failed ASSERT leaves only this function, which must return void for it; the caller goes on
    // with its next record.
    ASSERT_TRUE(object.contains(p.name));
    std::string value = object[p.name].get<std::string>();
    if (std::find(recoded.begin(), recoded.end(), p.name) != recoded.end()) {
      // U+0000..U+00FF back to one byte each.
      std::string bytes;
      for (std::size_t i = 0; i < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (c < 0x80) {
          bytes += value[i];
        } else {
          // U+0080 to U+00BF start with c2 and U+00C0 to U+00FF with c3, so another lead byte
          // would mean a character that cannot stand for one stored byte.
          ASSERT_TRUE(c == 0xc2 || c == 0xc3) << "not Latin-1 in UTF-8";
          // The lead byte gives the top two bits and the next byte the low six: c3 a9 becomes c0 |
          // 29 = e9. The ++i steps over that second byte, so the loop does not take it for a lead.
          bytes += static_cast<char>(((c & 0x03) << 6) | (value[++i] & 0x3f));
        }
      }
      value = bytes;
    }
    EXPECT_EQ(value, fieldtext(record, p));
  }
}

// The last field ends 20 bytes before the record does: its text is looked at as closely.
TEST(AdminExport, CsvQuotesTheRecordsLastFieldToo) {
  // The comma of the first date is at index 16, just past the first 16 bytes. A lone quote becomes
  // four: the enclosing pair around the doubled one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"01/02/2023 AT 10,30", "\"01/02/2023 AT 10,30\""},
      {"01/02/2023 AT 10:30", "01/02/2023 AT 10:30"},
      {"\"", "\"\"\"\""},
  };
  for (const auto& [date, csv] : cases) {
    SCOPED_TRACE(date);
    TempDir dir("vardock-admin-export");
    std::vector<std::string> f(17);
    // Index 16 is the last of the 17 fields that follow the code, so all 17 commas come before its
    // text in the row.
    f[16] = date;
    e2e::writefile(dir.file("filename"), e2e::record("A1", f));
    Ran r = admin(dir.path(), {"export", "--csv"});
    EXPECT_EQ(r.out, std::string(e2e::kCsvHeader) + "A1" + std::string(17, ',') + csv + "\r\n");
  }
}

TEST(AdminExport, JsonParsesBackFieldForField) {
  TempDir dir("vardock-admin-export");
  const std::vector<std::string> records = {
      e2e::record("A12", {"RAVI \"BIKE\" KUMAR", "MALE", "34", "70 KG", "5.8", "BLACK", "BROWN",
                          "THEFT\tOF A BICYCLE", "SCAR", "DISTRICT COURT", "IPC 379",
                          "TWO YEARS RIGOROUS IMPRISONMENT AND A FINE", "MG ROAD", "FIR 1021/2023",
                          "98765 43210", "BROTHER", "05-01-2023"}),
      e2e::record("B77XYZ123", {"MEENA\\DEVI", "", "29", "", "", "", "", "FORGERY\x01\x1b", "", "",
                                "", "", "", "", "", "", "12-11\n2022"}),
      // UTF-8 in one field, Latin-1 bytes (0x80-0xff) in two others.
      e2e::record("C3", {"JOS\xc3\x89", "M", "", "", "", "", "", "\xe9\xe8\x80\xff", "", "", "", "",
                         "\xc3(", "", "", "", ""}),
  };
  std::string bytes;
  for (const std::string& r : records) bytes += r;
  e2e::writefile(dir.file("filename"), bytes);
  Ran r = admin(dir.path(), {"export", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // parse throws on malformed JSON, which fails the test before a field is compared.
  nlohmann::json parsed = nlohmann::json::parse(r.out);
  ASSERT_TRUE(parsed.is_array());
  // An ASSERT, because the loop below indexes parsed by the number of records written.
  ASSERT_EQ(parsed.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    expectsame(parsed[i], records[i]);
  }
  EXPECT_FALSE(parsed[0].contains("latin1")) << "UTF-8 text goes as it is";
  // Recoding is decided field by field: the name in the same record is valid UTF-8 and is not
  // listed. The list follows column order, and faddress is there because its c3 has no
  // continuation byte after it.
  EXPECT_EQ(parsed[2]["latin1"], nlohmann::json::array({"crime", "faddress"}));
  EXPECT_EQ(parsed[2]["name"], "JOS\xc3\x89");
  EXPECT_EQ(parsed[2]["crime"], "\xc3\xa9\xc3\xa8\xc2\x80\xc3\xbf");

  e2e::writefile(dir.file("filename"), "");
  Ran empty = admin(dir.path(), {"export", "--json"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(nlohmann::json::parse(empty.out), nlohmann::json::array());
}

// The export writes its JSON itself; it must be the text nlohmann::json writes for the same
// values, byte for byte, for every byte a field can hold, valid UTF-8 or not.
TEST(AdminExport, JsonIsTheTextTheJsonLibraryWrites) {
  TempDir dir("vardock-admin-export");
  std::string bytes;
  // Starts at 1 because a NUL would end the field. The nine starting values, 1, 30, 59 and so on
  // to 233, put the same byte at different places in the fields.
  for (int first = 1; first < 256; first += 29) {
    std::string rec = e2e::record("K" + std::to_string(first), {});
    int next = first;
    // Skips the code at offset 0, so K1 or K30 stays readable, and leaves each field's last byte
    // alone. That gives 359 places, enough for the first record to hold all 255 values; its name
    // takes bytes 1 to 29 and its age 30 to 34.
    for (const Place& p : kPlaces)
      for (std::size_t i = 0; p.offset > 0 && i + 1 < p.width && next < 256; ++i)
        rec[p.offset + i] = static_cast<char>(next++);
    bytes += rec;
  }
  // UTF-8 of two, three and four bytes beside controls and quotes.
  bytes += e2e::record("U1", {"\xc3\x89\"\\\x7f", "\xe2\x82\xac", "", "\xf0\x9f\x98\x80\x1f"});
  e2e::writefile(dir.file("filename"), bytes);
  Ran r = admin(dir.path(), {"export", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // ordered_json keeps the keys in the order they were read. Plain json sorts them by name, and
  // its dump would differ from the export even when the values agree.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(parsed.size(), bytes.size() / e2e::kRecordSize);
  std::string again = "[";
  // dump() without an indent writes each object on one line, so the whole is "[", one object a
  // line with commas between, then "]".
  for (std::size_t i = 0; i < parsed.size(); ++i) again += (i ? ",\n" : "\n") + parsed[i].dump();
  again += "\n]\n";
  EXPECT_EQ(r.out, again);
  // The comparison above only shows that the text is formatted as the library does it; wrong
  // values would survive the round trip, so they are checked against the stored bytes too.
  for (std::size_t i = 0; i < parsed.size(); ++i)
    expectsame(parsed[i], bytes.substr(i * e2e::kRecordSize, e2e::kRecordSize));
}

TEST(AdminExport, StrictRefusesARegisterThatIsNotUtf8AndWritesNothing) {
  TempDir dir("vardock-admin-export");
  // Holds a letter outside ASCII, so --strict is seen to accept valid UTF-8 and not just plain
  // ASCII.
  const std::string good = e2e::record("A12", {"JOS\xc3\x89"}) + e2e::record("B7", {"X"});
  e2e::writefile(dir.file("filename"), good);
  for (const char* format : {"--csv", "--json"}) {
    Ran ok = admin(dir.path(), {"export", format, "--strict"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, admin(dir.path(), {"export", format}).out) << "the same text when it passes";
  }

  // The bad field is in the last record, after two good ones. Empty output therefore shows that no
  // earlier record was written before the refusal.
  e2e::writefile(dir.file("filename"),
                 good + e2e::record("C3", {"OK", "", "", "", "", "", "", "\xe9T\xe9"}));
  for (const char* format : {"--csv", "--json"}) {
    SCOPED_TRACE(format);
    Ran out = admin(dir.path(), {"export", format, "--strict"});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err,
              "vardock-admin: filename: record 3 (code \"C3\"), field crime: not UTF-8, and "
              "--strict refuses it\n");
    // With a FILE, the refusal must leave neither the export nor a temporary file: the register
    // stays the directory's only entry.
    Ran file = admin(dir.path(), {"export", format, "--strict", "out"});
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(e2e::entries(dir.path()), std::vector<std::string>{"filename"});
  }
}

TEST(AdminExport, ToAFileThatAppearsWholeWithModeSixHundred) {
  TempDir dir("vardock-admin-export");
  e2e::writefile(dir.file("filename"), e2e::record("A12", {"RAVI"}) + e2e::record("B7", {"MEENA"}));
  // Makes both rounds replace an existing file: the CSV replaces this text, and the JSON then
  // replaces the CSV.
  e2e::writefile(dir.file("old.csv"), "an older export, replaced\n");
  for (const char* format : {"--csv", "--json"}) {
    SCOPED_TRACE(format);
    // The export to standard output is the reference for the file's bytes; the count line goes to
    // standard output only when a FILE is named.
    Ran out = admin(dir.path(), {"export", format});
    Ran file = admin(dir.path(), {"export", format, "old.csv"});
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.out, "2 records exported to old.csv\n");
    EXPECT_EQ(e2e::readfile(dir.file("old.csv")), out.out);
    EXPECT_EQ(e2e::modeof(dir.file("old.csv")), 0600);
    EXPECT_EQ(e2e::entries(dir.path()), (std::vector<std::string>{"filename", "old.csv"}))
        << "no temporary file is left";
  }
  // The temporary file is made in the target's own directory, so a missing directory already fails
  // there. The message is matched from x.csv on, as the path before it is the temporary
  // directory's.
  Ran nowhere = admin(dir.path(), {"export", "--csv", dir.file("no/such/dir/x.csv")});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.err.find("x.csv: cannot create a temporary file beside it: No such file"),
            std::string::npos)
      << nowhere.err;
}

}  // namespace
