// The store's changes with the journal on: each writes its entry ahead, holding what it did field
// by field, and its outcome after; a journal that cannot be written refuses the change and leaves
// the register as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "store/changes.h"
#include "store/datafile.h"
#include "store/fields.h"
#include "store/journal.h"
#include "support/faults.h"
#include "support/testsupport.h"

namespace {

using store::json;
using testsupport::bytes;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::writefile;

const record kA = makerecord("A1", {"RAVI", "MALE", "34"});
const record kB = makerecord("B2", {"MEENA", "FEMALE", "29"});
const record kB2 = makerecord("B2", {"MEENA TWO", "FEMALE", "30"});  // a second record, same code
const record kC = makerecord("C3", {"OLAF", "MALE", "41"});
const std::string kRegister = bytes(kA) + bytes(kB) + bytes(kC) + bytes(kB2);

std::vector<json> entries() {
  std::vector<json> all;
  const std::string text = readfile(store::kJournalFile);
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    all.push_back(json::parse(text.substr(at, nl - at)));
  return all;
}

class JournalHooks : public testsupport::InTempDir {
 protected:
  void SetUp() override {
    writefile(store::kDataFile, kRegister);
    store::RegisterState state;
    ASSERT_FALSE(store::registerstate(store::kDataFile, state).failed());
    store::DataFile held;
    ASSERT_FALSE(held.open(store::DataFile::Mode::update).failed());
    ASSERT_FALSE(journal_.turn(true, false, state).failed());
  }
  store::Journal journal_{store::JournalMode::changes, {"rita", "vardock"}};
};

// The change's entry and its outcome, the last two entries; the common keys as the session's.
void lasttwo(const std::string& op, json& change, json& outcome) {
  const std::vector<json> all = entries();
  ASSERT_GE(all.size(), 3u);
  change = all[all.size() - 2];
  outcome = all.back();
  EXPECT_EQ(change["op"], op);
  EXPECT_EQ(change["account"], "rita");
  EXPECT_EQ(change["program"], "vardock");
  EXPECT_EQ(change["size"], static_cast<long long>(kRegister.size()));
  EXPECT_EQ(outcome["op"], "done");
  EXPECT_EQ(outcome["of"], change["seq"]);
}

TEST_F(JournalHooks, AnAddHoldsTheWholeRecordAndWhereItWent) {
  const record added = makerecord("D4", {"DORA", "FEMALE", "52"});
  ASSERT_EQ(store::appendnew(added, 2, nullptr, store::kDataFile, nullptr, &journal_).how,
            store::Added::added);
  json change, outcome;
  lasttwo("add", change, outcome);
  EXPECT_EQ(change["code"], "D4");
  EXPECT_EQ(change["position"], 4);
  EXPECT_EQ(change["sha256"], store::recordsha256(added));
  EXPECT_EQ(change["data"]["record"], store::recorddata(added));
  EXPECT_EQ(outcome["position"], 4);
  EXPECT_EQ(readfile(store::kDataFile), kRegister + bytes(added));
}

// One field (the dialogue's number and the member's name, its text before and after), and all 17
// (the whole record before and after); the first record with the code, at its position.
TEST_F(JournalHooks, AModifyHoldsTheFieldBeforeAndAfter) {
  const store::Field& name = *store::member("name");
  record one = kB;
  std::memset(one.name, 0, sizeof one.name);
  std::memcpy(one.name, "MEENA K", 7);
  ASSERT_EQ(store::rewritefields("B2", 2, one, name.offset, name.width, nullptr, store::kDataFile,
                                 &journal_, 1)
                .how,
            store::Saved::saved);
  json change, outcome;
  lasttwo("modify", change, outcome);
  EXPECT_EQ(change["code"], "B2");
  EXPECT_EQ(change["position"], 1);
  EXPECT_EQ(change["field"], 1);
  EXPECT_EQ(change["name"], "name");
  EXPECT_EQ(change["before_sha256"], store::recordsha256(kB));
  EXPECT_EQ(change["after_sha256"], store::recordsha256(one));
  EXPECT_EQ(change["data"]["before"], "MEENA");
  EXPECT_EQ(change["data"]["after"], "MEENA K");

  record all = makerecord("B2", {"SOMEONE ELSE", "MALE", "61"});
  ASSERT_EQ(store::rewritefields("B2", 2, all, sizeof all.id, sizeof all - sizeof all.id, nullptr,
                                 store::kDataFile, &journal_, 18)
                .how,
            store::Saved::saved);
  lasttwo("modify", change, outcome);
  EXPECT_EQ(change["field"], 18);
  EXPECT_EQ(change["name"], "all");
  EXPECT_EQ(change["data"]["before"], store::recorddata(one));
  EXPECT_EQ(change["data"]["after"], store::recorddata(all));
  EXPECT_EQ(change["after_sha256"], store::recordsha256(all));
  EXPECT_EQ(readfile(store::kDataFile), bytes(kA) + bytes(all) + bytes(kC) + bytes(kB2));
}

TEST_F(JournalHooks, ADeleteHoldsEveryRecordItRemovedWithItsPosition) {
  store::DataFile data;
  ASSERT_EQ(
      store::deletematching(data, "B2", 2, store::kDataFile, store::kScratchFile, &journal_).how,
      store::Removed::removed);
  data.close();
  json change, outcome;
  lasttwo("delete", change, outcome);
  EXPECT_EQ(change["code"], "B2");
  EXPECT_EQ(change["removed"],
            json::parse(R"([{"position":1,"sha256":")" + store::recordsha256(kB) +
                        R"("},{"position":3,"sha256":")" + store::recordsha256(kB2) + R"("}])"));
  EXPECT_EQ(change["data"]["records"], json({store::recorddata(kB), store::recorddata(kB2)}));
  EXPECT_EQ(readfile(store::kDataFile), bytes(kA) + bytes(kC));
}

// A change whose entry cannot be written is not made: the journal in its place is no file, or the
// disk is full at the journal's write.
TEST_F(JournalHooks, AJournalThatCannotBeWrittenRefusesEveryChange) {
  const std::string journal = readfile(store::kJournalFile);
  struct Change {
    const char* what;
    long journalwrite;  // which of the change's writes is the journal's line
    std::function<bool()> refused;
  };
  const std::vector<Change> changes = {
      {"add", 1,
       [&] {
         return store::appendnew(makerecord("D4", {"DORA"}), 2, nullptr, store::kDataFile, nullptr,
                                 &journal_)
                    .how == store::Added::unjournalled;
       }},
      {"modify", 1,
       [&] {
         record r = kB;
         return store::rewritefields("B2", 2, r, sizeof r.id, sizeof r - sizeof r.id, nullptr,
                                     store::kDataFile, &journal_, 18)
                    .how == store::Saved::unjournalled;
       }},
      // After the copy's one write of the records kept.
      {"delete", 2,
       [&] {
         store::DataFile data;
         return store::deletematching(data, "B2", 2, store::kDataFile, store::kScratchFile,
                                      &journal_)
                    .how == store::Removed::unjournalled;
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(std::remove(store::kJournalFile), 0);
    ASSERT_EQ(mkdir(store::kJournalFile, 0700), 0);
    EXPECT_TRUE(c.refused());
    EXPECT_EQ(readfile(store::kDataFile), kRegister);
    ASSERT_EQ(rmdir(store::kJournalFile), 0);
    writefile(store::kJournalFile, journal);
    {
      faults::Injector full({{faults::Kind::write, c.journalwrite, faults::Effect::enospc}});
      EXPECT_TRUE(c.refused());
      EXPECT_TRUE(full.hit(faults::Kind::write));
    }
    EXPECT_EQ(readfile(store::kDataFile), kRegister);
    EXPECT_EQ(readfile(store::kJournalFile), journal) << "nothing of the refused change is in it";
  }
}

}  // namespace
