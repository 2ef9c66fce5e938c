// vardock-admin history: the journal's entries one a line, oldest first, chosen by code, account
// and time, or as they are (--json) with their outcomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adminrun.h"
#include "journalfixture.h"

namespace {

using e2e::admin;
using e2e::Ran;
using e2e::Station;
using e2e::TempDir;

// Three days, two accounts, three codes.
Station days(const std::string& dir) {
  Station s(dir);
  // The time and account set here stamp the calls that follow, until they are set again.
  s.when = "2026-12-01T09:00:00.000Z";
  s.on();
  s.when = "2026-12-01T10:00:00.000Z";
  s.add("A12", {"RAVI KUMAR", "M", "34"});
  s.account = "rita";
  s.when = "2026-12-02T11:00:00.000Z";
  s.add("B7", {"MEENA"});
  // Index 0 is A12, which history shows as position 1. The time is not moved on, so this entry and
  // the add of B7 share a stamp and only journal order tells them apart.
  s.modify(0, "age", "35");
  // The last millisecond of the day, so that --until with a bare date is tested at its very edge.
  s.when = "2026-12-03T23:59:59.999Z";
  s.account = "kobu";
  s.remove("B7");
  return s;
}

TEST(History, OneLineAnEntryOldestFirst) {
  TempDir dir("vardock-history");
  days(dir.path()).write();
  Ran r = admin(dir.path(), {"history"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Two blanks part the columns and "-" marks one with nothing to show. The outcomes that follow
  // the changes in the journal get no line here.
  EXPECT_EQ(r.out,
            "2026-12-01T09:00:00.000Z  kobu  on  -  -  0 records\n"
            "2026-12-01T10:00:00.000Z  kobu  add  A12  -  -> \"RAVI KUMAR\"\n"
            "2026-12-02T11:00:00.000Z  rita  add  B7  -  -> \"MEENA\"\n"
            "2026-12-02T11:00:00.000Z  rita  modify  A12  1 age  \"34\" -> \"35\"\n"
            "2026-12-03T23:59:59.999Z  kobu  delete  B7  -  \"MEENA\" ->\n");
}

TEST(History, ChosenByCodeAccountAndTime) {
  TempDir dir("vardock-history");
  days(dir.path()).write();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> ops;  // the chosen entries' op and code
  };
  // Both bounds are inclusive, and a bare date as --until covers its whole day. A --since of 10:00
  // keeps the add made at exactly 10:00:00.000, while an --until of 10:59:59 drops the entries of
  // 11:00.
  const Case cases[] = {
      {{"A12"}, {"add A12", "modify A12"}},
      {{"B7"}, {"add B7", "delete B7"}},
      {{"b7"}, {}},  // the code exactly as stored
      {{"--account", "rita"}, {"add B7", "modify A12"}},
      {{"A12", "--account", "rita"}, {"modify A12"}},
      {{"--since", "2026-12-02"}, {"add B7", "modify A12", "delete B7"}},
      {{"--until", "2026-12-01"}, {"on -", "add A12"}},
      {{"--since", "2026-12-01T10:00", "--until", "2026-12-02T10:59:59"}, {"add A12"}},
      {{"--until", "2026-12-03"}, {"on -", "add A12", "add B7", "modify A12", "delete B7"}},
      {{"--since", "2026-12-03T23:59:59.999Z"}, {"delete B7"}},
      {{"--since", "2026-12-04"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"history"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = admin(dir.path(), args);
    SCOPED_TRACE(e2e::describe(args, r));
    // A choice that matches nothing still ends with status 0, unlike find, which ends with 1.
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> ops;
    for (const std::string& l : r.lines()) {
      // Walks the columns by their two-blank gaps: a is the account's start, b the op's, c2 the
      // op's end and d the code's end. For the add by kobu these are 26, 32, 35 and 40, giving
      // "add" and "A12".
      const std::size_t a = l.find("  ") + 2;
      const std::size_t b = l.find("  ", a) + 2;
      const std::size_t c2 = l.find("  ", b);
      const std::size_t d = l.find("  ", c2 + 2);
      ops.push_back(l.substr(b, c2 - b) + " " + l.substr(c2 + 2, d - c2 - 2));
    }
    EXPECT_EQ(ops, c.ops);
  }
  // A word, a month 13, a one-digit day and a one-digit hour: each is refused with status 2, not
  // taken as a filter that matches nothing.
  for (const char* bad : {"yesterday", "2026-13-01", "2026-12-1", "2026-12-01T9:00"}) {
    Ran r = admin(dir.path(), {"history", "--since", bad});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.out, "");
  }
}

TEST(History, JsonGivesTheEntriesAsTheyAreWithTheirOutcomes) {
  TempDir dir("vardock-history");
  // The Station is kept after writing because its entries, counted from 0, are the expected text:
  // entry 4 is entries[3].
  Station s = days(dir.path());
  s.write();
  Ran r = admin(dir.path(), {"history", "--json", "B7"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The add of B7 (entry 4) and its outcome, the delete (entry 8) and its.
  EXPECT_EQ(r.out, s.entries[3].dump() + "\n" + s.entries[4].dump() + "\n" + s.entries[7].dump() +
                       "\n" + s.entries[8].dump() + "\n");
  // A directory without a journal is an error with status 2, which keeps it apart from a journal
  // with no matching entry.
  TempDir none("vardock-history");
  Ran n = admin(none.path(), {"history"});
  EXPECT_EQ(n.status, 2);
  EXPECT_NE(n.err.find("there is no journal here"), std::string::npos) << n.err;
}

}  // namespace
