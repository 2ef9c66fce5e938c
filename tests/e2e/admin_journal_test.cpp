// vardock-admin journal on, off, status and head: the first entry and the register's state in it,
// the settings line and the file's owner and mode, what status finds and what head prints.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "adminrun.h"
#include "support/quicksettings.h"

namespace {

using e2e::admin;
using e2e::Ran;
using e2e::TempDir;
using json = nlohmann::ordered_json;

// Runs the system's own tool, so the expected digest does not come from the program under test.
// The tool prints the digest, spaces and the path, and the cut at the first space keeps the digest
// alone.
std::string sha256sum(const std::string& path) {
  Ran r = e2e::runprogram("/usr/bin/sha256sum", {path}, "");
  return r.out.substr(0, r.out.find(' '));
}

// Parses the journal into one JSON value a line, in file order, so index 0 is the entry with seq
// 1. For "{}\n{}\n" the line ends are found at 2 and 5, and `at` goes 0, 3, 6, where the loop
// stops. A line that is not JSON makes json::parse throw, which fails the test.
std::vector<json> entries(const TempDir& dir) {
  std::vector<json> out;
  const std::string text = e2e::readfile(dir.file("vardock.journal"));
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    out.push_back(json::parse(text.substr(at, nl - at)));
    at = nl + 1;
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so every test has a directory of its own and
// starts with a register of two records and settings without a journal line.
class AdminJournal : public testing::Test {
 protected:
  void SetUp() override {
    e2e::writefile(dir_.file("filename"), kRegister);
    e2e::writefile(dir_.file("vardock.conf"), conf_);
  }
  TempDir dir_{"vardock-admin-journal"};
  const std::string kRegister = e2e::record("A12", {"RAVI"}) + e2e::record("B7", {"MEENA"});
  const std::string conf_ = testsupport::quicksettings();
};

TEST_F(AdminJournal, OnOffStatusAndHeadRoundTrip) {
  // With the settings off, an absent journal is the normal state and status ends with 0; head has
  // nothing to print and ends with 1.
  Ran before = admin(dir_.path(), {"journal", "status"});
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.out, "journal: off (vardock.conf)\nvardock.journal: absent\n");
  Ran nohead = admin(dir_.path(), {"journal", "head"});
  EXPECT_EQ(nohead.status, 1);
  EXPECT_NE(nohead.err.find("never on"), std::string::npos) << nohead.err;

  Ran on = admin(dir_.path(), {"journal", "on"});
  ASSERT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.err, "");
  // The whole file is compared: the line goes at the end and no other byte of the settings
  // changes.
  EXPECT_EQ(e2e::readfile(dir_.file("vardock.conf")), conf_ + "journal = on\n");
  EXPECT_EQ(e2e::modeof(dir_.file("vardock.journal")), 0600);
  std::vector<json> all = entries(dir_);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["seq"], 1);
  EXPECT_EQ(all[0]["op"], "on");
  EXPECT_EQ(all[0]["program"], "vardock-admin");
  EXPECT_EQ(all[0]["account"], nullptr);
  EXPECT_EQ(all[0]["records"], 2);
  EXPECT_EQ(all[0]["register_sha256"], sha256sum(dir_.file("filename")));
  EXPECT_EQ(all[0]["tail"], 0);
  EXPECT_EQ(all[0]["reads"], false);
  EXPECT_EQ(all[0]["prev"], "");
  EXPECT_NE(on.out.find("on (changes)"), std::string::npos) << on.out;
  EXPECT_NE(on.out.find(sha256sum(dir_.file("filename"))), std::string::npos) << on.out;
  EXPECT_EQ(e2e::readfile(dir_.file("filename")), kRegister);

  // Turning on what is already on succeeds but appends nothing, so repeated runs do not lengthen
  // the chain.
  Ran again = admin(dir_.path(), {"journal", "on"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "the journal is already on (changes)\n");
  EXPECT_EQ(entries(dir_).size(), 1u);

  // Asking for reads as well is a change, although the journal is on: it adds a second entry, and
  // the settings line is replaced, not joined by another.
  Ran reads = admin(dir_.path(), {"journal", "on", "--reads"});
  ASSERT_EQ(reads.status, 0) << reads.err;
  EXPECT_EQ(e2e::readfile(dir_.file("vardock.conf")), conf_ + "journal = on reads\n");
  all = entries(dir_);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["reads"], true);
  // This is the link of the chain: an entry's prev is the hash of the one before it.
  EXPECT_EQ(all[1]["prev"], all[0]["hash"]);

  Ran head = admin(dir_.path(), {"journal", "head"});
  EXPECT_EQ(head.status, 0) << head.err;
  EXPECT_EQ(head.out, all[1]["hash"].get<std::string>() + "\n");
  Ran status = admin(dir_.path(), {"journal", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.lines().at(0), "journal: on (changes and reads) (vardock.conf)");
  // rfind from position 0 matches only at the start, so this tests a prefix and leaves the rest of
  // the line open.
  EXPECT_EQ(status.lines().at(1).rfind("vardock.journal: 2 entries, ", 0), 0u) << status.out;
  EXPECT_NE(status.out.find("its last word: on"), std::string::npos) << status.out;
  EXPECT_EQ(status.lines().at(2), "head: " + all[1]["hash"].get<std::string>());

  // Off removes the line: the settings are byte for byte what they were before.
  Ran off = admin(dir_.path(), {"journal", "off"});
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(e2e::readfile(dir_.file("vardock.conf")), conf_);
  // Turning off is itself an entry, and the journal stays on disk with its earlier ones.
  all = entries(dir_);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2]["op"], "off");
  EXPECT_EQ(all[2]["records"], 2);
  EXPECT_FALSE(all[2].contains("reads"));
  Ran offagain = admin(dir_.path(), {"journal", "off"});
  EXPECT_EQ(offagain.status, 0);
  EXPECT_EQ(offagain.out, "the journal is already off\n");
  EXPECT_EQ(entries(dir_).size(), 3u);
  Ran after = admin(dir_.path(), {"journal", "status"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find("its last word: off"), std::string::npos) << after.out;
}

// Each case pairs a journal with settings so that one thing is wrong. `whole` is the single entry
// that a real run of on left, and the damaged journals are built from it.
TEST_F(AdminJournal, StatusFindsWhatIsAmissAndOnRefusesADamagedJournal) {
  ASSERT_EQ(admin(dir_.path(), {"journal", "on"}).status, 0);
  const std::string whole = e2e::readfile(dir_.file("vardock.journal"));
  struct Case {
    const char* name;
    std::string journal;  // "" for none
    std::string conf;
    const char* finding;
  };
  const Case cases[] = {
      {"absent while the settings say on", "", conf_ + "journal = on\n", "absent, while"},
      {"a torn last line", whole + "{\"seq\":2,", conf_ + "journal = on\n", "torn"},
      {"a last line that is no entry", whole + "garbage\n", conf_ + "journal = on\n",
       "no entry of the journal"},
      {"on, while the settings say off", whole, conf_, "every program follows the journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case writes no journal, so the one left by the run of on must go first; later
    // cases likewise start without their predecessor's file.
    unlink(dir_.file("vardock.journal").c_str());
    if (!c.journal.empty()) e2e::writefile(dir_.file("vardock.journal"), c.journal);
    e2e::writefile(dir_.file("vardock.conf"), c.conf);
    // Findings go to the error stream and make the status 1.
    Ran r = admin(dir_.path(), {"journal", "status"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.finding), std::string::npos) << r.err;
  }
  // Nothing is chained to a line that is no entry.
  e2e::writefile(dir_.file("vardock.journal"), whole + "garbage\n");
  // The last case left the settings without a journal line, so this run would have to append an
  // entry. The refusal must leave both files as they were, which the two comparisons below check.
  Ran on = admin(dir_.path(), {"journal", "on", "--reads"});
  EXPECT_EQ(on.status, 1);
  EXPECT_NE(on.err.find("nothing can be chained to it"), std::string::npos) << on.err;
  EXPECT_EQ(e2e::readfile(dir_.file("vardock.journal")), whole + "garbage\n");
  EXPECT_EQ(e2e::readfile(dir_.file("vardock.conf")), conf_);
}

// The steps share one directory and build on each other. The part that needs root comes last,
// because GTEST_SKIP leaves the test at once and the checks before it must run for any account.
TEST_F(AdminJournal, NoSettingsNoRegisterAndTheRegistersOwner) {
  unlink(dir_.file("vardock.conf").c_str());
  Ran nosettings = admin(dir_.path(), {"journal", "on"});
  EXPECT_EQ(nosettings.status, 2);
  EXPECT_NE(nosettings.err.find("vardock.conf: absent"), std::string::npos) << nosettings.err;
  // e2e::entries lists the names in the directory, unlike entries above, which parses the journal.
  // The register alone is left, so the refused run created no file.
  EXPECT_EQ(e2e::entries(dir_.path()), std::vector<std::string>{"filename"});

  // A station without a register yet starts from none.
  e2e::writefile(dir_.file("vardock.conf"), conf_);
  unlink(dir_.file("filename").c_str());
  ASSERT_EQ(admin(dir_.path(), {"journal", "on"}).status, 0);
  std::vector<json> all = entries(dir_);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["records"], 0);
  EXPECT_EQ(all[0]["register_sha256"],
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // Run by root, the journal is the register's owner's and group's, as every file of the station.
  if (geteuid() != 0) GTEST_SKIP() << "only root can give the register to another account";
  // The settings still say on from the step above. With the journal gone, on must create it anew,
  // and that is when its owner is set.
  unlink(dir_.file("vardock.journal").c_str());
  e2e::writefile(dir_.file("filename"), kRegister);
  // The two numbers differ, so an owner and group taken the wrong way round would show.
  ASSERT_EQ(chown(dir_.file("filename").c_str(), 4242, 4343), 0);
  ASSERT_EQ(admin(dir_.path(), {"journal", "on"}).status, 0);
  struct stat st;
  ASSERT_EQ(stat(dir_.file("vardock.journal").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Turning the journal on and off while the encoding is set and removed: the two hold the register's
// lock and the settings' at once, and must take them in one order, or each waits for the other for
// ever. A run that does not end is stopped by `timeout` (status 124).
TEST_F(AdminJournal, TurnedWhileTheEncodingChangesEveryRunEnds) {
  std::string data;
  for (int k = 0; k < 20000; ++k) data += e2e::record("K" + std::to_string(k), {"CONVICT"});
  e2e::writefile(dir_.file("filename"), data);
  // Puts the time limit and the program before the arguments: {"journal", "on"} runs as `timeout
  // 10 <adminbin> journal on`. Statuses are collected here and checked at the end.
  auto run = [&](std::vector<std::string> args, std::vector<int>& statuses) {
    args.insert(args.begin(), {"10", e2e::adminbin()});
    statuses.push_back(e2e::runprogram("/usr/bin/timeout", args, dir_.path()).status);
  };
  // One vector for each thread, so neither needs a lock: `turned` is filled by the journal thread
  // and `declared` by this one.
  std::vector<int> turned, declared;
  for (int round = 0; round < 20; ++round) {
    std::thread journal([&] {
      run({"journal", "on"}, turned);
      run({"journal", "off"}, turned);
    });
    run({"encoding", "cp850"}, declared);
    run({"encoding", "none"}, declared);
    // `turned` may be read only after the join, since the other thread writes to it until then.
    journal.join();
    // One hang is enough to show it, and each costs the whole time-out.
    if (turned != std::vector<int>(turned.size(), 0) ||
        declared != std::vector<int>(declared.size(), 0))
      break;
  }
  // Up to 40 statuses in each vector, two a round, and fewer when a failed round ended the loop
  // early.
  for (int status : turned) EXPECT_EQ(status, 0);
  for (int status : declared) EXPECT_EQ(status, 0);
}

}  // namespace
