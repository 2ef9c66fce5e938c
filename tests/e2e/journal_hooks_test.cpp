// What the programs write to the journal: vardock-admin's changes (import, restore, check
// --repair, recode) with what each replaced, vardock's changes in the name of the operator signed
// in, and the reads (vardock's search, list and refused sign-ins, vardock-admin's find, list,
// export and backup) only when the journal was turned on with --reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adminrun.h"
#include "e2esupport.h"
#include "store/sha256.h"
#include "support/quicksettings.h"
#include "support/screens.h"

namespace {

using e2e::admin;
using e2e::Pty;
using e2e::Ran;
using e2e::record;
using e2e::TempDir;
using json = nlohmann::json;

// Two records, at positions 0 and 1, so the first one appended lands at position 2. The counts and
// positions expected below rest on this.
const std::string kRegister =
    record("A1", {"RAVI", "MALE", "34"}) + record("B2", {"MEENA", "FEMALE", "29"});

// Reads the journal afresh at each call. Only text ended by a newline counts as an entry, and a
// line that does not parse throws, which fails the test.
std::vector<json> entries(const TempDir& dir) {
  const std::string text = e2e::readfile(dir.file("vardock.journal"));
  std::vector<json> all;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    all.push_back(json::parse(text.substr(at, nl - at)));
  return all;
}

// A station of kRegister with its journal turned on (`reads`: with --reads).
void station(const TempDir& dir, bool reads) {
  // The register has to be in place before the journal is turned on, since the journal starts from
  // what the register holds then.
  e2e::writefile(dir.file("filename"), kRegister);
  e2e::writefile(dir.file("vardock.conf"), testsupport::quicksettings());
  chmod(dir.file("vardock.conf").c_str(), 0600);
  std::vector<std::string> on = {"journal", "on"};
  if (reads) on.push_back("--reads");
  const Ran r = admin(dir.path(), on);
  // An ASSERT returns from the function it stands in, which therefore has to be void; on failure
  // it leaves this helper, not the test that called it.
  ASSERT_EQ(r.status, 0) << r.err;
}

std::string sha(const std::string& bytes) {
  return store::sha256hex(bytes);
}

// One station carried through import, restore, recode and repair, each step starting from the
// register the last one left. Before each command under test, `from` is set to the number of
// entries so far, so all[from] is the first entry that command wrote.
TEST(JournalHooks, ToolChangesHoldWhatTheyAddedReplacedOrCut) {
  TempDir dir("vardock-jhooks");
  station(dir, false);
  std::size_t from = entries(dir).size();
  // One comma after the code and sixteen after the name make 18 columns: the code and its 17
  // fields, all but the name empty.
  e2e::writefile(dir.file("in.csv"), e2e::kCsvHeader + "C3,OLAF" + std::string(16, ',') +
                                         "\r\nD4,DORA" + std::string(16, ',') + "\r\n");
  Ran r = admin(dir.path(), {"import", "--csv", "in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<json> all = entries(dir);
  ASSERT_EQ(all.size(), from + 3) << "an entry a record, then their outcome";
  const std::string olaf = record("C3", {"OLAF"}), dora = record("D4", {"DORA"});
  for (int k = 0; k < 2; ++k) {
    const json& e = all[from + static_cast<std::size_t>(k)];
    EXPECT_EQ(e["op"], "import");
    EXPECT_TRUE(e["account"].is_null());
    EXPECT_EQ(e["program"], "vardock-admin");
    EXPECT_EQ(e["code"], k == 0 ? "C3" : "D4");
    EXPECT_EQ(e["position"], 2 + k);
    // Both entries give the register's size before the import began, not the size at which each
    // record was appended.
    EXPECT_EQ(e["size"], static_cast<long long>(kRegister.size()));
    EXPECT_EQ(e["sha256"], sha(k == 0 ? olaf : dora));
    EXPECT_EQ(e["data"]["record"]["name"], k == 0 ? "OLAF" : "DORA");
  }
  EXPECT_EQ(all[from + 2]["op"], "done");
  // One outcome stands for the whole import and points at the first of its entries.
  EXPECT_EQ(all[from + 2]["of"], all[from]["seq"]);
  const std::string imported = kRegister + olaf + dora;
  ASSERT_EQ(e2e::readfile(dir.file("filename")), imported);

  // A restore of the register as it was before the import.
  e2e::writefile(dir.file("copy"), kRegister);
  from = entries(dir).size();
  r = admin(dir.path(), {"restore", "copy"});
  ASSERT_EQ(r.status, 0) << r.err;
  all = entries(dir);
  ASSERT_EQ(all.size(), from + 2);
  // A reference into `all`, good only until `all` is read again for the next command; the same
  // goes for recode below.
  const json& restore = all[from];
  EXPECT_EQ(restore["op"], "restore");
  EXPECT_EQ(restore["from"], "copy");
  // The two records of kRegister and the two imported; the restore takes the register back to 2.
  EXPECT_EQ(restore["old_records"], 4);
  EXPECT_EQ(restore["old_sha256"], sha(imported));
  EXPECT_EQ(restore["new_records"], 2);
  EXPECT_EQ(restore["new_sha256"], sha(kRegister));
  EXPECT_FALSE(restore.contains("data")) << "a restore's entry holds no personal data";
  EXPECT_EQ(all[from + 1]["op"], "done");

  // A recode from a code page: the register replaced, as by a restore.
  const std::string latin = kRegister + record("J3", {"JOS\xc9"});
  // The byte C9 is an accented E in cp1252 but not valid UTF-8 on its own; the recode must turn it
  // into the two bytes C3 89.
  e2e::writefile(dir.file("copy"), latin);
  ASSERT_EQ(admin(dir.path(), {"restore", "copy"}).status, 0);
  // Taken after the restore above, which writes entries of its own that must not be counted as the
  // recode's.
  from = entries(dir).size();
  r = admin(dir.path(), {"recode", "--to", "utf-8", "--from", "cp1252"});
  ASSERT_EQ(r.status, 0) << r.err;
  all = entries(dir);
  ASSERT_EQ(all.size(), from + 2);
  const json& recode = all[from];
  EXPECT_EQ(recode["op"], "recode");
  EXPECT_EQ(recode["from"], "cp1252");
  EXPECT_EQ(recode["to"], "utf-8");
  EXPECT_EQ(recode["old_sha256"], sha(latin));
  EXPECT_EQ(recode["new_records"], 3);
  EXPECT_EQ(recode["new_sha256"], sha(e2e::readfile(dir.file("filename"))));
  EXPECT_EQ(all[from + 1]["op"], "done");
  EXPECT_EQ(e2e::readfile(dir.file("filename")), kRegister + record("J3", {"JOS\xc3\x89"}));
  // Every change so far replayed: the journal gives the register as it is.
  const Ran verified = admin(dir.path(), {"journal", "verify"});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

  // A trailing piece (as a torn append leaves one) cut off.
  const std::string recoded = e2e::readfile(dir.file("filename"));
  // Written straight to the file, so the journal knows nothing of these five bytes until the
  // repair. They start where the whole records end, hence the offset and length expected below.
  e2e::writefile(dir.file("filename"), recoded + "PIECE");
  from = entries(dir).size();
  r = admin(dir.path(), {"check", "--repair"});
  all = entries(dir);
  ASSERT_EQ(all.size(), from + 2) << r.out << r.err;
  const json& repair = all[from];
  EXPECT_EQ(repair["op"], "repair");
  EXPECT_EQ(repair["offset"], static_cast<long long>(recoded.size()));
  EXPECT_EQ(repair["length"], 5);
  EXPECT_EQ(repair["piece_sha256"], sha("PIECE"));
  EXPECT_EQ(repair["records"], 3);
  EXPECT_EQ(all[from + 1]["op"], "done");
  EXPECT_EQ(e2e::readfile(dir.file("filename")), recoded);
}

// The tool's reads: what each disclosed, where to and how much.
struct ToolRead {
  std::vector<std::string> args;
  const char* op;
  // As the journal names it: "-" is standard output, anything else the file.
  const char* to;
  long long records;
};

// None of these changes the register, so they can run one after another on one station and the
// counts hold. The lower-case meena has to find MEENA.
const ToolRead kToolReads[] = {
    {{"find", "--name", "meena"}, "find", "-", 1},
    {{"list"}, "list", "-", 2},
    {{"export", "--csv"}, "export", "-", 2},
    {{"export", "--json", "out.json"}, "export", "out.json", 2},
    {{"export", "--csv", "-"}, "export", "./-", 2},  // a file of that name, not standard output
    {{"backup", "copy"}, "backup", "copy", 2},
};

TEST(JournalHooks, ToolReadsAreWrittenOnlyWhenTheJournalKeepsReads) {
  for (bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "on --reads" : "on");
    TempDir dir("vardock-jhooks");
    station(dir, reads);
    for (const ToolRead& t : kToolReads) {
      SCOPED_TRACE(t.args[0]);
      const std::size_t from = entries(dir).size();
      const Ran r = admin(dir.path(), t.args);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<json> all = entries(dir);
      // A backup prints the journal's head, its own entry (when reads are kept) included.
      if (t.args[0] == "backup") {
        // `all` was read after the backup, so its last entry is the head to be printed with or
        // without reads kept. The check therefore stands before the branch on `reads`.
        EXPECT_NE(r.out.find("journal head " + all.back()["hash"].get<std::string>() + " (entry " +
                             std::to_string(all.back()["seq"].get<long long>()) + ")\n"),
                  std::string::npos)
            << r.out;
      }
      if (!reads) {
        EXPECT_EQ(all.size(), from);
        continue;
      }
      // A read adds a single entry, with no outcome entry after it as a change has.
      ASSERT_EQ(all.size(), from + 1);
      const json& e = all.back();
      EXPECT_EQ(e["op"], t.op);
      EXPECT_EQ(e["to"], t.to);
      EXPECT_EQ(e["records"], t.records);
      EXPECT_TRUE(e["account"].is_null());
    }
    const std::string text = e2e::readfile(dir.file("vardock.journal"));
    // The register holds the name in capitals, so the lower-case form could have come only from
    // the argument given to find.
    EXPECT_EQ(text.find("meena"), std::string::npos) << "a text looked for is no business of it";
  }
}

// vardock: a refused sign-in (never the name or the password typed), a search and a list when
// reads are kept; an add in the operator's name either way.
TEST(JournalHooks, VardockWritesItsReadsOnlyWithReadsAndItsChangesInTheOperatorsName) {
  for (bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "on --reads" : "on");
    TempDir dir("vardock-jhooks");
    station(dir, reads);
    const std::size_t from = entries(dir).size();
    Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path());
    ASSERT_TRUE(e2e::line(p, "ENTER USERNAME:-", "intruder"));
    ASSERT_TRUE(p.expect("ENTER PASSWORD:-"));
    ASSERT_TRUE(e2e::typemasked(p, "guess"));
    p.send("\r");
    ASSERT_TRUE(p.expect("LOGIN IS UNSUCESSFUL"));
    ASSERT_TRUE(e2e::awaitkeymode(p));
    p.send(" ");
    // The same process goes on after the refusal, so the failed and the good sign-in belong to one
    // session.
    ASSERT_TRUE(e2e::signin(p));
    ASSERT_TRUE(e2e::choose(p, "2"));
    ASSERT_TRUE(e2e::line(p, "ENTER THE PRISONER NAME TO BE SEARCHED:", "X"));
    // Typed in lower case on purpose: the search must still show B2, while the journal keeps the
    // code as typed.
    ASSERT_TRUE(e2e::line(p, "ENTER CONVICT CODE:", "b2"));
    ASSERT_TRUE(e2e::line(p, "WOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):", "n"));
    ASSERT_TRUE(e2e::awaitkeymode(p));
    p.send(" ");
    ASSERT_TRUE(e2e::choose(p, "4"));
    // The list pauses once for each of the two records; the key sent after the loop leaves it.
    for (int shown = 0; shown < 2; ++shown) {
      ASSERT_TRUE(p.expect("::PRESS ENTER TO VIEW MORE RECORDS!::"));
      ASSERT_TRUE(e2e::awaitkeymode(p));
      p.send(" ");
    }
    ASSERT_TRUE(e2e::awaitkeymode(p));
    p.send(" ");
    ASSERT_TRUE(e2e::startadding(p, "X"));
    ASSERT_TRUE(e2e::add(
        p, {"C3", {"OLAF", "MALE", "41", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}},
        "n"));
    ASSERT_TRUE(e2e::endadding(p));
    ASSERT_TRUE(e2e::leave(p));

    const std::vector<json> all = entries(dir);
    std::vector<std::string> ops;
    for (std::size_t k = from; k < all.size(); ++k) ops.push_back(all[k]["op"]);
    const std::vector<std::string> expected =
        reads ? std::vector<std::string>{"signin-failed", "search", "list", "add", "done"}
              : std::vector<std::string>{"add", "done"};
    // An ASSERT, because the indexes used below are right only if the entries are exactly these,
    // in this order.
    ASSERT_EQ(ops, expected);
    if (reads) {
      const json& refused = all[from];
      // Nobody is signed in at that point, so there is no account to name.
      EXPECT_TRUE(refused["account"].is_null());
      EXPECT_TRUE(refused["code"].is_null());
      EXPECT_EQ(all[from + 1]["typed"], "b2");
      EXPECT_EQ(all[from + 1]["shown"], 1);
      EXPECT_EQ(all[from + 1]["account"], "kobu");
      EXPECT_EQ(all[from + 2]["shown"], 2);
    }
    // With reads or without, the last two entries are the add and its outcome, so the second from
    // the end is the add.
    EXPECT_EQ(all[all.size() - 2]["account"], "kobu");
    EXPECT_EQ(all[all.size() - 2]["program"], "vardock");
    const std::string text = e2e::readfile(dir.file("vardock.journal"));
    EXPECT_EQ(text.find("intruder"), std::string::npos) << "the name typed at a refused sign-in";
    EXPECT_EQ(text.find("guess"), std::string::npos) << "the password typed";
  }
}

}  // namespace
