// vardock-admin backup and restore: the copy and its SHA-256, a copy taken while vardock is in the
// middle of a delete, a restore that replaces the register byte for byte and keeps the old one,
// and every bad SRC refused with nothing changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "adminrun.h"

namespace {

using e2e::admin;
using e2e::Ran;
using e2e::TempDir;

// The time now in UTC as YYYYMMDD-HHMMSS, as dated names have it.
std::string utcnow() {
  // The text has a fixed width and runs from year to second, so comparing two of them as strings
  // compares the times: "095959" sorts before "100000". The tests rely on this to bracket a dated
  // name between two calls.
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &t);
  return text;
}

// The digest comes from the system's own tool, so the program's SHA-256 is checked against another
// implementation. The tool prints the digest, blanks and the path; the cut at the first blank
// keeps the digest. Output with no blank is returned whole and then fails the comparison.
std::string sha256sum(const std::string& path) {
  Ran r = e2e::runprogram("/usr/bin/sha256sum", {path}, "");
  return r.out.substr(0, r.out.find(' '));
}

TEST(AdminBackup, CopiesTheWholeRecordsWithTheirCountAndSha256) {
  TempDir dir("vardock-admin-backup");
  const std::string data = e2e::record("A12", {"RAVI"}) + e2e::record("B7", {"MEENA"});
  e2e::writefile(dir.file("filename"), data);
  // DEST exists beforehand with other bytes, so the checks below also show that a backup replaces
  // it whole instead of adding to it or refusing.
  e2e::writefile(dir.file("copy"), "an older copy, replaced");
  Ran r = admin(dir.path(), {"backup", "copy"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(e2e::readfile(dir.file("copy")), data);
  // Two records of 386 bytes make 772. The last line names DEST as it was typed, "copy", though
  // the digest is worked out here from the full path.
  EXPECT_EQ(r.out, "2 records, 772 bytes\n" + sha256sum(dir.file("copy")) + "  copy\n");
  EXPECT_EQ(e2e::modeof(dir.file("copy")), 0600);
  // An exact listing, so a temporary or lock file left behind would fail it too.
  EXPECT_EQ(e2e::entries(dir.path()), (std::vector<std::string>{"copy", "filename"}));

  // A trailing piece is not a record: left out, and told.
  e2e::writefile(dir.file("filename"), data + "xyz");
  // The register is now 775 bytes: the copy must stop at 772 and the 3 left over are reported on
  // the error stream. The status is still 0, so a piece is a warning and not a failure.
  Ran piece = admin(dir.path(), {"backup", dir.file("whole")});
  EXPECT_EQ(piece.status, 0);
  EXPECT_EQ(e2e::readfile(dir.file("whole")), data);
  EXPECT_NE(piece.err.find("ends in a piece of 3 bytes that is not a whole record"),
            std::string::npos)
      << piece.err;

  e2e::writefile(dir.file("filename"), "");
  Ran empty = admin(dir.path(), {"backup", "empty"});
  EXPECT_EQ(empty.status, 0);
  // Only the first line is compared, which leaves the digest line out of this check.
  EXPECT_EQ(empty.out.substr(0, empty.out.find('\n')), "0 records, 0 bytes");
  EXPECT_EQ(e2e::readfile(dir.file("empty")), "");
}

TEST(AdminBackup, NoRegisterOrNoPlaceForTheCopy) {
  TempDir dir("vardock-admin-backup");
  // A nightly backup from the station's first day on: a copy of no record, and status 0.
  Ran none = admin(dir.path(), {"backup", "copy"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(none.lines(),
            (std::vector<std::string>{
                "filename: the register holds no record yet (vardock makes it with the first add)",
                "0 records, 0 bytes",
                "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  copy"}));
  // The copy is the only entry: backing up an absent register must not create one.
  EXPECT_EQ(e2e::entries(dir.path()), std::vector<std::string>{"copy"});
  EXPECT_EQ(e2e::readfile(dir.file("copy")), "");
  EXPECT_EQ(e2e::modeof(dir.file("copy")), 0600);
  ASSERT_EQ(unlink(dir.file("copy").c_str()), 0);

  e2e::writefile(dir.file("filename"), e2e::record("A12", {"RAVI"}));
  Ran nowhere = admin(dir.path(), {"backup", "no/such/dir/copy"});
  EXPECT_EQ(nowhere.status, 1);
  // The count and digest belong to a finished copy, so a failed one must leave standard output
  // empty.
  EXPECT_EQ(nowhere.out, "");
  EXPECT_NE(nowhere.err.find("no/such/dir/copy: cannot create a temporary file beside it"),
            std::string::npos)
      << nowhere.err;
}

// A register large enough that vardock's delete takes a while to copy it.
std::string bigregister(std::size_t n) {
  // Record i has the code "R" followed by i and sits at offset i * 386. The delete test finds its
  // victims by this rule. With 100000 records the text is 38,600,000 bytes, hence the reserve.
  std::string bytes;
  bytes.reserve(n * e2e::kRecordSize);
  for (std::size_t i = 0; i < n; ++i)
    bytes += e2e::record("R" + std::to_string(i), {"CONVICT", "M"});
  return bytes;
}

// A file that is absent gives -1 and an empty one 0, so a caller testing for more than 0 treats
// both as not yet written.
long long sizeof_(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// One session deletes six records, one a round, while a backup is taken beside each delete.
// Whatever the timing, a copy must equal the register just before or just after that delete, never
// a mixture. The password is asked once, before the loop, and the later rounds go on from the
// question about another record.
TEST(AdminBackup, ACopyTakenInTheMiddleOfADeleteIsWhole) {
  TempDir dir("vardock-admin-backup");
  // The copies go into a directory apart from the register and its scratch file.
  TempDir copies("vardock-admin-backup");
  constexpr std::size_t kRecords = 100000;
  std::string before = bigregister(kRecords);
  e2e::writefile(dir.file("filename"), before);
  e2e::Pty p = e2e::Pty::spawn(e2e::thisbuild(), {}, dir.path());
  ASSERT_TRUE(e2e::signin(p));
  ASSERT_TRUE(e2e::choose(p, "5"));
  ASSERT_TRUE(p.expect("ENTER PASSWORD\r\n"));
  ASSERT_TRUE(e2e::typemasked(p, "zint"));
  ASSERT_TRUE(p.expect("*ACCESS GRANTED*"));
  int overlapped = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The victims are R1000, R18000, R35000 and so on up to R86000, rising so that each earlier
    // victim stood before the present one.
    const std::size_t victim = 1000 + static_cast<std::size_t>(round) * 17000;
    std::string after = before;
    // Each earlier round took out one record ahead of this one, so the victim has moved down by
    // `round` places. In round 2, R35000 stands at index 34998, as R1000 and R18000 are gone.
    after.erase((victim - static_cast<std::size_t>(round)) * e2e::kRecordSize, e2e::kRecordSize);
    ASSERT_TRUE(e2e::line(p, "ENTER THE NAME OF CONVICT TO BE DELETED:", "CONVICT"));
    ASSERT_TRUE(
        e2e::line(p, "ENTER THE ID OF RECORD TO BE DELETED:", "R" + std::to_string(victim)));
    // The delete is copying once its scratch file grows; the copy is taken then.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The wait ends in one of three ways: the scratch file has bytes, 20 seconds have passed, or
    // the register's size has changed because the delete finished between two looks. The last
    // keeps a quick delete from costing the whole 20 seconds.
    while (sizeof_(dir.file("temp")) <= 0 && std::chrono::steady_clock::now() < until &&
           sizeof_(dir.file("filename")) == static_cast<long long>(before.size()))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Looked at again after the loop, since the loop may have ended for another reason. It says
    // only that the delete was copying just before the backup started; which of the two states the
    // copy holds is left open.
    const bool midway = sizeof_(dir.file("temp")) > 0;
    const std::string name = copies.file("copy-" + std::to_string(round));
    Ran r = admin(dir.path(), {"backup", name});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(p.expect("DELETED SUCCESFULLY...", 60));
    const std::string copy = e2e::readfile(name);
    // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print their contents on
    // a failure, and each is over 38 million bytes. The message gives the sizes instead.
    EXPECT_TRUE(copy == before || copy == after)
        << "a copy of " << copy.size() << " bytes is neither the register before the delete ("
        << before.size() << ") nor after it";
    overlapped += midway;
    ASSERT_TRUE(e2e::awaitkeymode(p));
    p.send(" ");
    // The answer is "y" for rounds 0 to 4 and "n" in round 5, which leads to the exit prompt
    // awaited after the loop.
    ASSERT_TRUE(e2e::line(p, "DO YOU LIKE TO DELETE ANOTHER RECORD.(Y/N):", round < 5 ? "y" : "n"));
    ASSERT_EQ(e2e::readfile(dir.file("filename")), after);
    // The next round measures from here: both its expected result and its wait loop compare with
    // the size of `before`.
    before = after;
  }
  ASSERT_TRUE(e2e::key(p, "PRESS ANY KEY TO EXIT...", " "));
  ASSERT_TRUE(e2e::leave(p));
  // A single round may miss the moment, so one overlap in six is enough. With none, the rounds
  // above would have shown nothing about a copy taken during a delete.
  EXPECT_GT(overlapped, 0) << "no copy was taken while a delete was copying";
}

// One refused restore: what SRC and the register hold, and the exact status and message expected.
// The words in angle brackets are markers that the test turns into a set-up and never writes as
// contents.
struct BadSource {
  const char* what;
  // bytes of SRC; "<dir>" for a directory, "<none>" for no file, "<register>" for the register
  std::string src;
  // The underscore is needed because `register` is a reserved word in C++.
  std::string register_;
  // In these cases 2 goes with a SRC that cannot serve at all (absent, a directory, the register
  // itself) and 1 with contents that are not whole records, in SRC or in the register.
  int status;
  std::string err;
};

TEST(AdminRestore, ABadSourceIsRefusedAndNothingChanges) {
  const std::string reg = e2e::record("A12", {"RAVI"}) + e2e::record("B7", {"MEENA"});
  const std::string good = e2e::record("Z9", {"ZED"});
  // The sizes in the messages follow from the contents: "not a register" is 14 bytes and so 0
  // records, while a whole record and 385 bytes of another make 1 record and a piece. The last
  // case has a good SRC, so the refusal there comes from the register alone.
  const std::vector<BadSource> cases = {
      {"no SRC", "<none>", reg, 2,
       "vardock-admin: src: cannot be opened: No such file or directory; nothing was restored\n"},
      {"SRC a directory", "<dir>", reg, 2,
       "vardock-admin: src: is not a regular file; nothing was restored\n"},
      {"SRC not whole records", good + e2e::record("Y8", {}).substr(0, 385), reg, 1,
       "vardock-admin: src: is not whole records: a piece of 385 bytes follows its 1 record of "
       "386 bytes; nothing was restored\n"},
      {"SRC shorter than a record", "not a register", reg, 1,
       "vardock-admin: src: is not whole records: a piece of 14 bytes follows its 0 records of "
       "386 bytes; nothing was restored\n"},
      {"SRC the register itself", "<register>", reg, 2,
       "vardock-admin: filename: is the register itself; nothing was restored\n"},
      {"the register ends in a piece", good, reg + "xy", 1,
       "vardock-admin: filename: ends in a piece of 2 bytes; save it first with vardock-admin "
       "check --repair; nothing was restored\n"},
  };
  for (const BadSource& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("vardock-admin-restore");
    e2e::writefile(dir.file("filename"), c.register_);
    if (c.src == "<dir>")
      ASSERT_EQ(mkdir(dir.file("src").c_str(), 0700), 0);
    else if (c.src != "<none>" && c.src != "<register>")
      e2e::writefile(dir.file("src"), c.src);
    // Listed after the set-up and before the run, so the same check fits cases with and without a
    // SRC file.
    const std::vector<std::string> names = e2e::entries(dir.path());
    Ran r = admin(dir.path(), {"restore", c.src == "<register>" ? "filename" : "src"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(e2e::readfile(dir.file("filename")), c.register_) << "the register is as it was";
    EXPECT_EQ(e2e::entries(dir.path()), names) << "no file is added or left";
  }
}

TEST(AdminRestore, ReplacesTheRegisterByteForByteAndKeepsTheOldOne) {
  TempDir dir("vardock-admin-restore");
  const std::string old = e2e::record("A12", {"RAVI"}) + e2e::record("B7", {"MEENA"});
  std::string src =
      e2e::record("Z9", {"ZED"}) + e2e::record("Y8", {"WHY"}) + e2e::record("X7", {"EX"});
  // Index 586 is byte 200 of the second record. A restore that parsed the records and wrote them
  // afresh could lose this byte; the comparison with `src` below would then fail.
  src[386 + 200] = '\x7f';  // bytes after a NUL come along too: a copy, not a re-make
  e2e::writefile(dir.file("filename"), old);
  // The mode is set to something other than the 0600 expected of the kept copy, so the two mode
  // checks below cannot be met by one fixed value.
  chmod(dir.file("filename").c_str(), 0640);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  e2e::writefile(dir.file("sub/src"), src);
  Ran r = admin(dir.path(), {"restore", "sub/src"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "3 records restored from sub/src; the register replaced is kept as "
            "filename.before-restore\n");
  EXPECT_EQ(e2e::readfile(dir.file("filename")), src);
  EXPECT_EQ(e2e::readfile(dir.file("filename.before-restore")), old);
  EXPECT_EQ(e2e::modeof(dir.file("filename")), 0640) << "the register keeps its mode";
  EXPECT_EQ(e2e::modeof(dir.file("filename.before-restore")), 0600);
  // The new register, the kept one and the source's directory are all that may remain; a temporary
  // file would show up here.
  EXPECT_EQ(e2e::entries(dir.path()),
            (std::vector<std::string>{"filename", "filename.before-restore", "sub"}));

  // A backup restored into a station that has no register yet: nothing to keep.
  TempDir fresh("vardock-admin-restore");
  // The restore above left the three records of `src` in the register, so the two old ones are put
  // back before the backup is taken.
  e2e::writefile(dir.file("filename"), old);
  ASSERT_EQ(admin(dir.path(), {"backup", fresh.file("copy")}).status, 0);
  Ran into = admin(fresh.path(), {"restore", "copy"});
  EXPECT_EQ(into.status, 0) << into.err;
  EXPECT_EQ(into.out, "2 records restored from copy\n");
  EXPECT_EQ(e2e::readfile(fresh.file("filename")), old);
  // There was no register whose mode could be kept, so the new one gets 0600.
  EXPECT_EQ(e2e::modeof(fresh.file("filename")), 0600);
  EXPECT_EQ(e2e::entries(fresh.path()), (std::vector<std::string>{"copy", "filename"}));
}

// Each restore after the first keeps the register it replaces beside the earlier ones, under a
// name dated in UTC, and never touches what an earlier restore kept.
TEST(AdminRestore, ASecondRestoreKeepsTheEarlierCopiesToo) {
  TempDir dir("vardock-admin-restore");
  // Restore k puts states[k] in place and sets states[k - 1] aside. As names are collected in that
  // order, kept[i] must always hold states[i].
  const std::string states[] = {e2e::record("A1", {"FIRST"}), e2e::record("B2", {"SECOND"}),
                                e2e::record("C3", {"THIRD"}), e2e::record("D4", {"FOURTH"})};
  e2e::writefile(dir.file("filename"), states[0]);
  // The optional "-2" is for two restores within the same second. Only the second and third
  // restores have dated names, so at most one clash can happen and no higher number is needed.
  const std::regex dated("filename\\.before-restore-(\\d{8}-\\d{6})(-2)?");
  std::vector<std::string> kept;
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("restore " + std::to_string(k));
    e2e::writefile(dir.file("src"), states[k]);
    // The clock is read on both sides of the run, and the stamp in the name must lie between the
    // two readings, ends included, as the whole run may fit into one second.
    const std::string before = utcnow();
    Ran r = admin(dir.path(), {"restore", "src"});
    const std::string after = utcnow();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string prefix = "1 record restored from src; the register replaced is kept as ";
    ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
    // The last character left off is the newline that ends the message.
    const std::string name = r.out.substr(prefix.size(), r.out.size() - prefix.size() - 1);
    std::smatch m;
    if (k == 1) {
      EXPECT_EQ(name, "filename.before-restore");
    } else {
      ASSERT_TRUE(std::regex_match(name, m, dated)) << name;
      EXPECT_LE(before, m[1].str());
      EXPECT_LE(m[1].str(), after);
    }
    kept.push_back(name);
    EXPECT_EQ(e2e::readfile(dir.file("filename")), states[k]);
    // Every copy kept so far is read again after each restore, so one overwritten by a later
    // restore is caught in the round that did it.
    for (std::size_t i = 0; i < kept.size(); ++i)
      EXPECT_EQ(e2e::readfile(dir.file(kept[i])), states[i]) << kept[i] << " is as it was kept";
  }
  EXPECT_EQ(e2e::entries(dir.path()).size(), 5u) << "the register, src and three kept copies";
}

// A directory as DEST: a dated file of its own there, named on the last line, never over
// another backup.
TEST(AdminBackup, IntoADirectoryADatedFileOfItsOwn) {
  TempDir dir("vardock-admin-backup");
  const std::string data = e2e::record("A12", {"RAVI"});
  e2e::writefile(dir.file("filename"), data);
  ASSERT_EQ(mkdir(dir.file("nightly").c_str(), 0700), 0);
  // Group 1 is the path as printed, relative to the station's directory, and group 2 the time
  // stamp. The number at the end is optional, for a name already taken in the same second.
  const std::regex named("[0-9a-f]{64}  (nightly/vardock-(\\d{8}-\\d{6})(-\\d+)?\\.backup)");
  std::vector<std::string> written;
  // With and without the closing slash the printed path must have exactly one slash after
  // "nightly", as the pattern allows no second one.
  for (const std::string dest : {"nightly", "nightly/"}) {
    SCOPED_TRACE(dest);
    const std::string before = utcnow();
    Ran r = admin(dir.path(), {"backup", dest});
    const std::string after = utcnow();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = r.lines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "1 record, 386 bytes");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m, named)) << lines[1];
    EXPECT_LE(before, m[2].str());
    EXPECT_LE(m[2].str(), after);
    EXPECT_EQ(e2e::readfile(dir.file(m[1].str())), data);
    EXPECT_EQ(e2e::modeof(dir.file(m[1].str())), 0600);
    written.push_back(m[1].str());
  }
  // Both runs can fall within one second and so share a stamp; the names must differ even then.
  EXPECT_NE(written[0], written[1]) << "the second backup is a file of its own";
  // Two entries for two backups: neither run left a temporary file in the directory.
  EXPECT_EQ(e2e::entries(dir.file("nightly")).size(), 2u);
}

}  // namespace
