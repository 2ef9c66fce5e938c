// vardock-admin undelete, erase and journal rotate: each round trip through the register and the
// journal (put back, erased, rotated, and the chain verified after each), and a kill -9 at each
// rename of erase and rotate leaving the old journal or the new one, never a torn one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "adminrun.h"
#include "journalfixture.h"
#include "store/atomicfile.h"

#ifndef STOPAT_LIB
#error "STOPAT_LIB must name the library that stops a program before a chosen call"
#endif

namespace {

using e2e::admin;
using e2e::contains;
using e2e::holding;
using e2e::Ran;
using e2e::Station;
using e2e::TempDir;

// A journal whose every line is a whole entry.
bool whole(const std::string& journal) {
  if (journal.empty() || journal.back() != '\n') return false;
  std::size_t at = 0;
  while (at < journal.size()) {
    const std::size_t nl = journal.find('\n', at);
    if (!e2e::Json::parse(journal.substr(at, nl - at), nullptr, false).is_object()) return false;
    at = nl + 1;
  }
  return true;
}

// RAVI KUMAR (A12) added, changed, deleted, added again; MEENA (B7) beside him.
Station ravi(const std::string& dir) {
  Station s(dir);
  s.on();
  s.add("A12", {"RAVI KUMAR", "M", "34"});
  s.add("B7", {"MEENA", "F"});
  s.modify(0, "crime", "THEFT BY RAVI KUMAR");
  s.remove("A12");
  s.add("A12", {"RAVI KUMAR", "M", "35"});
  return s;
}

TEST(Undelete, PutsBackTheRecordsOfTheLastDeleteAndJournalsIt) {
  TempDir dir("vardock-undelete");
  Station s(dir.path());
  s.on();
  s.add("A12", {"RAVI KUMAR", "M", "34"});
  s.add("B7", {"MEENA", "F"});
  s.add("A12x", {"OTHER"});
  const std::string before = s.records[0];
  s.remove("A12");
  s.write();
  // Stored now: refused; its own records back once the code is free.
  Ran stored = admin(dir.path(), {"undelete", "B7"});
  EXPECT_EQ(stored.status, 1);
  Ran r = admin(dir.path(), {"undelete", "A12"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Numbered as list numbers them.
  EXPECT_EQ(r.out, "1 record of A12 put back as record 3 (removed by entry 8)\n");
  const std::string now = e2e::readfile(dir.file("filename"));
  EXPECT_EQ(now, s.records[0] + s.records[1] + before);
  Ran v = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(v.status, 0) << v.out;
  Ran h = admin(dir.path(), {"history", "A12"});
  EXPECT_TRUE(contains(h.out, "undelete  A12  -  -> \"RAVI KUMAR\" (of entry 8)")) << h.out;
  // Once back, it is stored: a second undelete is refused, the register as it was.
  Ran again = admin(dir.path(), {"undelete", "A12"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(contains(again.err, "a record with the code A12 is stored")) << again.err;
  EXPECT_EQ(e2e::readfile(dir.file("filename")), now);
}

TEST(Undelete, RefusesWhatItCannotPutBack) {
  TempDir dir("vardock-undelete");
  Station s(dir.path());
  s.on();
  s.add("A12", {"RAVI"});
  s.add("B7", {"MEENA"});
  s.remove("B7");
  s.write();
  const std::string reg = e2e::readfile(dir.file("filename"));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* told;
  };
  const Case cases[] = {
      {{"undelete", "C3"}, 1, "holds no delete of C3 told done"},
      {{"undelete", "B7", "--entry", "4"}, 1, "entry 4 is no delete of B7"},
      {{"undelete", "B7", "--entry", "99"}, 1, "holds no entry 99"},
      {{"undelete", "A12", "--entry", "6"}, 1, "entry 6 is no delete of A12"},
      {{"undelete", "B7", "--entry", "x"}, 2, "--entry takes an entry's number"},
      {{"undelete", "0123456789"}, 2, "a code has 1 to 9 bytes"},
      {{"undelete"}, 2, "give the CODE"},
  };
  for (const Case& c : cases) {
    Ran r = admin(dir.path(), c.args);
    SCOPED_TRACE(e2e::describe(c.args, r));
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(contains(r.err, c.told));
    EXPECT_EQ(e2e::readfile(dir.file("filename")), reg);
  }
  // --entry N names the delete to undo.
  Ran r = admin(dir.path(), {"undelete", "B7", "--entry", "6"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Erase, NoByteOfTheErasedRecordsIsLeftAndTheChainStillVerifies) {
  TempDir dir("vardock-erase");
  Station s = ravi(dir.path());
  s.write();
  ASSERT_FALSE(holding(dir, "RAVI").empty());
  Ran r = admin(dir.path(), {"erase", "A12", "--reason", "court order 17/2026"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "A12: 1 record removed from the register, the data of 4 entries erased from the "
            "journal (entry 12)\n");
  EXPECT_EQ(holding(dir, "RAVI"), std::vector<std::string>{});
  EXPECT_EQ(holding(dir, "THEFT BY"), std::vector<std::string>{});
  EXPECT_EQ(e2e::readfile(dir.file("filename")), s.records[0]);  // MEENA alone
  EXPECT_EQ(e2e::modeof(dir.file("vardock.journal")), 0600);
  // The chain verifies, MEENA's entries are whole, and the erase tells who, when and why.
  Ran v = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(v.status, 0) << v.out;
  EXPECT_FALSE(holding(dir, "MEENA").empty());
  Ran h = admin(dir.path(), {"history", "A12"});
  EXPECT_TRUE(contains(h.out, "add  A12  -  (erased)")) << h.out;
  EXPECT_TRUE(contains(h.out, "erase  A12  -  1 record removed: \"court order 17/2026\"")) << h.out;
  // Nothing of it can be put back; an erase of a code no record has still blanks the journal.
  EXPECT_EQ(admin(dir.path(), {"undelete", "A12"}).status, 1);
  Ran none = admin(dir.path(), {"erase", "A12", "--reason", "again"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_TRUE(contains(none.out, "0 records removed from the register, the data of 0 entries"))
      << none.out;
  EXPECT_EQ(admin(dir.path(), {"journal", "verify"}).status, 0);
  // Refused: no reason, no journal.
  EXPECT_EQ(admin(dir.path(), {"erase", "B7"}).status, 2);
  TempDir bare("vardock-erase");
  e2e::writefile(bare.file("filename"), s.records[0]);
  EXPECT_EQ(admin(bare.path(), {"erase", "B7", "--reason", "x"}).status, 2);
  EXPECT_EQ(e2e::readfile(bare.file("filename")), s.records[0]);
}

TEST(Rotate, TheOldFileIsKeptAndTheNewOneContinuesTheChain) {
  TempDir dir("vardock-rotate");
  Station s = ravi(dir.path());
  s.write();
  const std::string old = e2e::readfile(dir.file("vardock.journal"));
  Ran r = admin(dir.path(), {"journal", "rotate"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string kept;
  for (const std::string& name : e2e::entries(dir.path()))
    if (name.rfind("vardock.journal-", 0) == 0) kept = name;
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(e2e::modeof(dir.file(kept)), 0600);
  const std::string keptbytes = e2e::readfile(dir.file(kept));
  EXPECT_EQ(keptbytes.substr(0, old.size()), old) << "the old entries, as they were";
  const e2e::Json end = e2e::Json::parse(keptbytes.substr(old.size()));
  EXPECT_EQ(end["op"], "rotate");
  EXPECT_EQ(end["file"], kept);
  const std::string fresh = e2e::readfile(dir.file("vardock.journal"));
  const e2e::Json begin = e2e::Json::parse(fresh);
  EXPECT_EQ(begin["op"], "continued");
  EXPECT_EQ(begin["head"], end["hash"]);
  EXPECT_EQ(begin["prev"], end["hash"]);
  EXPECT_EQ(begin["seq"], end["seq"].get<long long>() + 1);
  EXPECT_EQ(begin["records"], 2);
  // Verified alone, the pair in order, and the station's chain without FILE; out of order, not.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"journal", "verify"},
        std::vector<std::string>{"journal", "verify", "vardock.journal"},
        std::vector<std::string>{"journal", "verify", kept, "vardock.journal"},
        std::vector<std::string>{"journal", "verify", "--head", s.entries.back()["hash"]}}) {
    Ran v = admin(dir.path(), args);
    EXPECT_EQ(v.status, 0) << e2e::describe(args, v);
  }
  Ran wrong = admin(dir.path(), {"journal", "verify", "vardock.journal", kept});
  EXPECT_EQ(wrong.status, 1) << wrong.out;
  // history reads across, and an erase reaches the kept file too.
  Ran h = admin(dir.path(), {"history", "B7"});
  EXPECT_TRUE(contains(h.out, "add  B7")) << h.out;
  Ran e = admin(dir.path(), {"erase", "A12", "--reason", "request"});
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(holding(dir, "RAVI"), std::vector<std::string>{});
  EXPECT_EQ(admin(dir.path(), {"journal", "verify", kept, "vardock.journal"}).status, 0);
}

// The tool started in dir with the stopping library preloaded, stopped before `point`, then
// killed there; its wait status.
int killedat(const std::string& dir, const std::vector<std::string>& args,
             const std::string& point) {
  const pid_t pid = e2e::spawnadmin(dir, args, e2e::stoppedat(point));
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, WUNTRACED) != pid) return -1;
  if (!WIFSTOPPED(status)) return status;
  kill(pid, SIGKILL);
  kill(pid, SIGCONT);
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

TEST(JournalKill, AKillBeforeEachRenameOfEraseOrRotateLeavesTheOldJournalWholeAndARerunFinishes) {
  struct Point {
    std::vector<std::string> args;
    const char* at;
  };
  const Point points[] = {
      {{"erase", "A12", "--reason", "order"}, "rename:filename"},
      {{"erase", "A12", "--reason", "order"}, "rename:vardock.journal"},
      {{"journal", "rotate"}, "rename:vardock.journal-*"},
      {{"journal", "rotate"}, "rename:vardock.journal"},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.at + std::string(" in ") + p.args[0]);
    TempDir dir("vardock-journal-kill");
    Station s = ravi(dir.path());
    s.write();
    const std::string old = e2e::readfile(dir.file("vardock.journal"));
    const int status = killedat(dir.path(), p.args, p.at);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    const std::string now = e2e::readfile(dir.file("vardock.journal"));
    EXPECT_TRUE(whole(now)) << now;
    // Before each rename the journal is the old one, with at most whole entries after it.
    EXPECT_EQ(now.substr(0, old.size()), old);
    Ran v = admin(dir.path(), {"journal", "verify"});
    EXPECT_EQ(v.status, 0) << v.out;
    // Run again, it finishes what the kill stopped.
    Ran again = admin(dir.path(), p.args);
    EXPECT_EQ(again.status, 0) << again.err;
    if (p.args[0] == "erase") {
      EXPECT_EQ(holding(dir, "RAVI"), std::vector<std::string>{});
    }
    EXPECT_EQ(admin(dir.path(), {"journal", "verify"}).status, 0);
  }
}

}  // namespace
