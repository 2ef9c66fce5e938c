// vardock-admin journal verify: a whole chain agrees with its register; a journal broken at any
// byte is found; a change of the register made by another program is found and named by the
// entries it lies between; a head written down must still be in the chain.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "adminrun.h"
#include "journalfixture.h"

namespace {

using e2e::admin;
using e2e::Ran;
using e2e::Station;
using e2e::TempDir;

// on, two adds, a modify, a third add and a delete: 11 entries.
Station small(const std::string& dir) {
  Station s(dir);
  s.on();
  s.add("A12", {"RAVI KUMAR", "34"});
  s.add("B7", {"MEENA"});
  s.modify(0, "name", "RAVI K. KUMAR");
  s.add("C3", {"ARJUN"});
  s.remove("B7");
  return s;
}

TEST(JournalVerify, AWholeChainAgreesWithItsRegister) {
  TempDir dir("vardock-journal");
  Station s = small(dir.path());
  s.write();
  Ran r = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "11 entries in 1 file: the chain is whole, and the register agrees with it (2 "
            "records)\n");
  // The head of the chain, written down, is found; a head of no entry is a finding.
  Ran head = admin(dir.path(), {"journal", "verify", "--head", s.entries[5]["hash"]});
  EXPECT_EQ(head.status, 0) << head.out;
  // As written down by hand: in capitals.
  std::string capitals = s.entries[5]["hash"];
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Ran upper = admin(dir.path(), {"journal", "verify", "--head", capitals});
  EXPECT_EQ(upper.status, 0) << upper.out << upper.err;
  Ran other = admin(dir.path(), {"journal", "verify", "--head", std::string(64, 'e')});
  EXPECT_EQ(other.status, 1) << other.out;
  EXPECT_NE(other.out.find("is in no entry"), std::string::npos) << other.out;
  // A journal that starts from a register that was not empty.
  TempDir started("vardock-journal");
  Station t(started.path());
  t.records = {e2e::record("Z1", {"ZIA"}), e2e::record("Z2", {"ZOE"})};
  t.on();
  t.modify(1, "age", "40");
  t.write();
  Ran z = admin(started.path(), {"journal", "verify"});
  EXPECT_EQ(z.status, 0) << z.out;
  // A register long enough that its records are hashed on several threads.
  TempDir longer("vardock-journal");
  Station l(longer.path());
  for (int i = 0; i < 5000; ++i) l.records.push_back(e2e::record("Z" + std::to_string(i), {"ZIA"}));
  l.on();
  l.modify(4321, "age", "40");
  l.add("A12", {"RAVI"});
  l.write();
  Ran lr = admin(longer.path(), {"journal", "verify"});
  EXPECT_EQ(lr.status, 0) << lr.out;
  EXPECT_NE(lr.out.find("the register agrees with it (5001 records)"), std::string::npos) << lr.out;
}

// Deletes in the middle move every later record: the replay finds each record again by position.
TEST(JournalVerify, FollowsPositionsThroughDeletesInTheMiddle) {
  TempDir dir("vardock-journal");
  Station s(dir.path());
  for (int i = 0; i < 30; ++i) s.records.push_back(e2e::record("Z" + std::to_string(i), {"BASE"}));
  s.on();
  for (int i = 0; i < 20; ++i) s.add("N" + std::to_string(i), {"NEW"});
  for (int i = 0; i < 50; i += 4)
    s.remove((i < 30 ? "Z" : "N") + std::to_string(i < 30 ? i : i - 30));
  for (std::size_t p = 0; p < s.records.size(); p += 3) s.modify(p, "age", std::to_string(p));
  s.remove("Z29");
  s.write();
  Ran r = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(r.status, 0) << r.out;
  // One record edited outside: named by its position now and the entry that wrote it last.
  const std::size_t at = 6;  // modified by an entry
  std::string edited = s.records[at];
  edited[20] = 'Q';
  std::string reg = s.registerbytes();
  reg.replace(at * kRecordSize, kRecordSize, edited);
  e2e::writefile(dir.file("filename"), reg);
  Ran o = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("the record at position 6 (code "), std::string::npos) << o.out;
}

// A register of several thousand records, read in pieces on several threads, with entries that
// touch a few of them and a delete near its start: each kind of change made outside, in any piece,
// is told as the journal can tell it.
TEST(JournalVerify, ALongRegisterChangedOutsideIsToldInEveryPiece) {
  TempDir dir("vardock-journal");
  Station s(dir.path());
  for (int i = 0; i < 7000; ++i) s.records.push_back(e2e::record("Z" + std::to_string(i), {"ZIA"}));
  s.on();
  s.modify(6321, "age", "40");
  const long long modified = s.lastseq() - 1;
  s.modify(100, "age", "41");
  s.remove("Z7");
  s.add("A12", {"RAVI"});
  const std::string last = "entry " + std::to_string(s.lastseq());
  s.write();
  const std::string reg = s.registerbytes();
  const std::string ending = std::to_string(s.entries.size()) + " entries in 1 file: ";
  const std::string untouched =
      "filename: the records that no entry changed since entry 1 are not those it started from: "
      "changed outside after entry 1 (the journal keeps one digest of them all, so which record "
      "and when cannot be told)\n";
  const auto flipped = [&](std::size_t position) {
    std::string r = reg;
    r[position * kRecordSize + 20] ^= 1;
    return r;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"as the journal leaves it", reg,
       ending + "the chain is whole, and the register agrees with it (7000 records)\n"},
      // Z6321, one before its first place since Z7 went.
      {"a record an entry changed, in the last piece", flipped(6320),
       "filename: the record at position 6320 (code Z6321) is not what entry " +
           std::to_string(modified) + " left: changed outside after it\n" + ending + "1 finding\n"},
      {"a record no entry touched, before the one removed", flipped(3),
       untouched + ending + "1 finding\n"},
      {"a record no entry touched, in a middle piece", flipped(3500),
       untouched + ending + "1 finding\n"},
      {"the record an entry appended", flipped(6999),
       "filename: the record at position 6999 (code A12) is not what entry " +
           std::to_string(s.lastseq() - 1) + " left: changed outside after it\n" + ending +
           "1 finding\n"},
      {"the last record cut off", reg.substr(0, reg.size() - kRecordSize),
       "filename: holds 6999 records where the journal leads to 7000 records: changed outside "
       "after " +
           last + " (the last change)\n" + ending + "1 finding\n"},
      {"a piece written after the last record", reg + std::string(10, 'x'),
       "filename: ends in a piece of 10 bytes that no entry left: written outside after " + last +
           "\n" + ending + "1 finding\n"},
  };
  for (const Case& c : cases) {
    e2e::writefile(dir.file("filename"), c.bytes);
    Ran r = admin(dir.path(), {"journal", "verify"});
    EXPECT_EQ(r.status, c.out.find("finding") == std::string::npos ? 0 : 1) << c.what << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
}

TEST(JournalVerify, FindsAJournalChangedAtAnyByte) {
  TempDir dir("vardock-journal");
  Station s = small(dir.path());
  s.write();
  const std::string journal = s.journaltext();
  const std::string path = dir.file("vardock.journal");
  // Each byte changed in a station of its own, several at once.
  constexpr std::size_t kAtOnce = 8;
  std::vector<std::string> missed(kAtOnce);
  std::vector<std::thread> sweeps;
  for (std::size_t k = 0; k < kAtOnce; ++k) {
    sweeps.emplace_back([&, k] {
      TempDir own("vardock-journal");
      e2e::writefile(own.file("filename"), s.registerbytes());
      for (std::size_t at = k; at < journal.size(); at += kAtOnce) {
        std::string broken = journal;
        broken[at] = journal[at] == 'a' ? 'b' : 'a';
        e2e::writefile(own.file("vardock.journal"), broken);
        Ran r = admin(own.path(), {"journal", "verify"});
        if (r.status != 1)
          missed[k] += "byte " + std::to_string(at) + ": status " + std::to_string(r.status) +
                       "\n" + r.out + r.err;
      }
    });
  }
  for (std::thread& t : sweeps) t.join();
  for (const std::string& m : missed) EXPECT_EQ(m, "");
  // A line taken out, two lines swapped, a line given twice.
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> l;
    for (const auto& e : s.entries) l.push_back(e.dump() + "\n");
    return l;
  }();
  const std::vector<std::vector<std::size_t>> orders = {{0, 1, 2, 3, 5, 6, 7, 8, 9, 10},
                                                        {0, 1, 2, 4, 3, 5, 6, 7, 8, 9, 10},
                                                        {0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10},
                                                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  for (const auto& order : orders) {
    std::string text;
    for (std::size_t k : order) text += lines[k];
    e2e::writefile(path, text);
    Ran r = admin(dir.path(), {"journal", "verify"});
    EXPECT_EQ(r.status, 1) << r.out;
  }
  // The end cut off: a chain cannot tell it by itself, a head written down earlier can.
  std::string cut;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) cut += lines[k];
  e2e::writefile(path, cut);
  EXPECT_EQ(admin(dir.path(), {"journal", "verify"}).status, 0);
  Ran r = admin(dir.path(), {"journal", "verify", "--head", s.entries.back()["hash"]});
  EXPECT_EQ(r.status, 1) << r.out;
}

TEST(JournalVerify, ATornLastLineIsACrashNotAFinding) {
  TempDir dir("vardock-journal");
  Station s = small(dir.path());
  s.write();
  const std::string whole = s.journaltext();
  std::string torn = s.entries.back().dump();
  e2e::writefile(dir.file("vardock.journal"), whole + torn.substr(0, torn.size() / 2));
  Ran r = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("line 12 is torn"), std::string::npos) << r.out;
  // A whole last entry whose line end was taken is no torn append.
  e2e::writefile(dir.file("vardock.journal"), whole.substr(0, whole.size() - 1));
  EXPECT_EQ(admin(dir.path(), {"journal", "verify"}).status, 1);
}

// A journal of thousands of lines is read in blocks, several at once: what is found is told as for
// a short one, line by line in the journal's order, and the replay runs across the blocks.
TEST(JournalVerify, ALongJournalIsToldInItsOwnOrder) {
  TempDir dir("vardock-journal");
  Station s(dir.path());
  for (int i = 0; i < 400; ++i) s.records.push_back(e2e::record("Z" + std::to_string(i), {"BASE"}));
  s.on();
  for (int i = 0; i < 1500; ++i) {
    if (i % 3 == 0)
      s.add("N" + std::to_string(i), {"NEW"});
    else
      s.modify(static_cast<std::size_t>(i) % s.records.size(), "age", std::to_string(i));
    if (i % 250 == 0) s.remove("Z" + std::to_string(i / 250));
  }
  s.write();
  Ran whole = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
  EXPECT_EQ(whole.out, std::to_string(s.entries.size()) +
                           " entries in 1 file: the chain is whole, and the register agrees with "
                           "it (" +
                           std::to_string(s.records.size()) + " records)\n");
  // Lines changed far apart (each one's time: its hash no longer holds), a torn append at the end.
  std::vector<std::string> lines;
  for (const auto& e : s.entries) lines.push_back(e.dump());
  const std::vector<std::size_t> changed = {2, 299, 300, 1777, lines.size()};
  std::string expected;
  for (std::size_t line : changed) {
    std::string& text = lines[line - 1];
    const std::size_t at = text.find("\"time\":\"2");
    ASSERT_NE(at, std::string::npos) << text;
    text[at + 8] = '3';
    expected += "vardock.journal: line " + std::to_string(line) + ": entry " +
                std::to_string(s.entries[line - 1]["seq"].get<long long>()) + " (" +
                s.entries[line - 1]["op"].get<std::string>() +
                "): its hash is not that of its content (the entry was changed)\n";
  }
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  text += lines.front().substr(0, 40);
  e2e::writefile(dir.file("vardock.journal"), text);
  expected += "vardock.journal: line " + std::to_string(lines.size() + 1) +
              " is torn (an append stopped by a kill), and cut at the next append\n" +
              std::to_string(lines.size()) +
              " entries in 1 file: " + std::to_string(changed.size()) + " findings\n";
  Ran r = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, expected);
  // A record changed outside, late in the journal's last block, is still placed by the replay.
  e2e::writefile(dir.file("vardock.journal"), s.journaltext());
  std::string reg = s.registerbytes();
  reg[reg.size() - kRecordSize + 30] ^= 1;
  e2e::writefile(dir.file("filename"), reg);
  Ran o = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(
      o.out.find("the record at position " + std::to_string(s.records.size() - 1) + " (code "),
      std::string::npos)
      << o.out;
}

// A line longer than several reads (a delete of many records holds each one whole) is read whole
// wherever the reads fall, the lines after it are read on, and one torn across several reads is
// still a torn append.
TEST(JournalVerify, ALineLongerThanAReadIsReadWhole) {
  TempDir dir("vardock-journal");
  Station s(dir.path());
  for (int i = 0; i < 6000; ++i)
    s.records.push_back(
        e2e::record(i % 2 ? "TWIN" : "Z" + std::to_string(i), {"A NAME OF SOME LENGTH", "40"}));
  s.on();
  s.add("N1", {"NEW"});
  const std::string before = s.registerbytes();
  const std::string journalbefore = s.journaltext();
  const std::size_t deleteline = s.entries.size() + 1;
  s.remove("TWIN");
  for (int i = 0; i < 5; ++i) s.modify(static_cast<std::size_t>(i), "age", std::to_string(50 + i));
  s.write();
  const std::string longest = s.entries[deleteline - 1].dump();
  ASSERT_EQ(s.entries[deleteline - 1]["op"], "delete");
  ASSERT_GT(longest.size(), std::size_t{3} << 18) << "more than three reads of the journal";
  Ran whole = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
  EXPECT_EQ(whole.out, std::to_string(s.entries.size()) +
                           " entries in 1 file: the chain is whole, and the register agrees with "
                           "it (3001 records)\n");
  // The delete's entry torn by a kill, far into its line: the register as it was before.
  e2e::writefile(dir.file("filename"), before);
  e2e::writefile(dir.file("vardock.journal"),
                 journalbefore + longest.substr(0, longest.size() * 2 / 3));
  Ran torn = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(torn.status, 0) << torn.out << torn.err;
  EXPECT_EQ(torn.out, "vardock.journal: line " + std::to_string(deleteline) +
                          " is torn (an append stopped by a kill), and cut at the next append\n" +
                          std::to_string(deleteline - 1) +
                          " entries in 1 file: the chain is whole, and the register agrees with "
                          "it (6001 records)\n");
}

// An import stopped by a kill leaves its entries without an outcome, its records after the
// register's and the note of the length before it: the next change cuts them off, so verify, which
// changes nothing, takes them as not there.
TEST(JournalVerify, AnImportStoppedByAKillIsNotDone) {
  TempDir dir("vardock-journal");
  Station s(dir.path());
  s.on();
  s.add("A1", {"ASHA"});
  const long long before = s.size();
  for (const char* code : {"I1", "I2"}) {
    const std::string r = e2e::record(code, {"IMRAN"});
    s.entry({{"op", "import"},
             {"code", code},
             {"position", s.records.size()},
             {"size", before},
             {"sha256", e2e::sha256of(r)}},
            {{"record", e2e::fieldsof(r)}});
    s.records.push_back(r);
  }
  s.write();
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("filename").c_str(), &st), 0);
  const std::string note =
      "vardock-append " + std::to_string(before) + " " + std::to_string(st.st_ino) + "\n";
  e2e::writefile(dir.file("filename.append"), note);
  Ran r = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("entry 4 (import) has no outcome: the register shows it not done"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("the register agrees with it (1 record)"), std::string::npos) << r.out;
  // Nothing cut: that is the next change's.
  EXPECT_EQ(e2e::readfile(dir.file("filename")).size(), static_cast<std::size_t>(3 * kRecordSize));
  EXPECT_EQ(e2e::readfile(dir.file("filename.append")), note);
}

// A change made by another program, at several moments and places.
struct Outside {
  const char* what;
  // Makes the station, the outside change included.
  void (*make)(Station& s);
  const char* found;  // in the findings
};

void flip(std::string& r, std::size_t at) {
  r[at] = r[at] == 'X' ? 'Y' : 'X';
}

const Outside kOutside[] = {
    {"a record of the starting point, never touched since",
     [](Station& s) {
       s.records = {e2e::record("Z1", {"ZIA"}), e2e::record("Z2", {"ZOE"})};
       s.on();
       s.add("A12", {"RAVI"});
       flip(s.records[1], 20);
     },
     "changed outside after entry 1"},
    {"a record an add wrote, after it",
     [](Station& s) {
       s.on();
       s.add("A12", {"RAVI"});
       s.add("B7", {"MEENA"});
       flip(s.records[0], 15);
     },
     "the record at position 0 (code A12) is not what entry 2 left: changed outside after it"},
    {"a record edited between two entries, then modified by vardock",
     [](Station& s) {
       s.on();
       s.add("A12", {"RAVI"});
       s.add("B7", {"MEENA"});
       flip(s.records[0], 15);
       s.modify(0, "age", "50");
     },
     "found the record at position 0 other than entry 2 left it: changed outside between entry 2 "
     "and entry 6"},
    {"a record appended between two entries",
     [](Station& s) {
       s.on();
       s.add("A12", {"RAVI"});
       s.records.push_back(e2e::record("X9", {"INTRUDER"}));
       s.add("B7", {"MEENA"});
     },
     "found the register 772 bytes long where the journal leads to 386: changed outside "
     "between entry 3 and entry 4"},
    {"a record removed at the end",
     [](Station& s) {
       s.on();
       s.add("A12", {"RAVI"});
       s.add("B7", {"MEENA"});
       s.records.pop_back();
     },
     "holds 1 record where the journal leads to 2 records: changed outside after entry 5"},
    {"a line end an editor added",
     [](Station& s) {
       s.on();
       s.add("A12", {"RAVI"});
       s.records.back() += "\n";
     },
     "ends in a piece of 1 byte that no entry left: written outside after entry 3"},
    {"a record removed between two entries, then a delete",
     [](Station& s) {
       s.on();
       s.add("A12", {"RAVI"});
       s.add("B7", {"MEENA"});
       s.records.erase(s.records.begin());
       s.remove("B7");
     },
     "found the register 386 bytes long where the journal leads to 772: changed outside "
     "between entry 5 and entry 6"},
    // Registers long enough that their records are hashed on several threads.
    {"a record of a long register, late in it, after an entry wrote it",
     [](Station& s) {
       for (int i = 0; i < 5000; ++i)
         s.records.push_back(e2e::record("Z" + std::to_string(i), {"BASE"}));
       s.on();
       s.modify(4321, "age", "40");
       flip(s.records[4321], 40);
     },
     "the record at position 4321 (code Z4321) is not what entry 2 left: changed outside after "
     "it"},
    {"the last record of a long starting point, never touched since",
     [](Station& s) {
       for (int i = 0; i < 5000; ++i)
         s.records.push_back(e2e::record("Z" + std::to_string(i), {"BASE"}));
       s.on();
       s.modify(7, "age", "40");
       flip(s.records[4999], 40);
     },
     "changed outside after entry 1"},
};

TEST(JournalVerify, NamesAChangeMadeOutsideByTheEntriesAroundIt) {
  for (const Outside& o : kOutside) {
    SCOPED_TRACE(o.what);
    TempDir dir("vardock-journal");
    Station s(dir.path());
    o.make(s);
    s.write();
    Ran r = admin(dir.path(), {"journal", "verify"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(o.found), std::string::npos) << r.out;
  }
}

}  // namespace
