// Each kind of change killed with SIGKILL at every point between two of its calls that change a
// file, the journal on (a preloaded library counts those calls and kills the program before the
// Nth, for N = 1, 2, ... until a run ends by itself): afterwards the register is all old or all
// new, as without the journal, and the journal agrees with it or names the one change as not known
// to be done. The next change resolves that from the register, and its outcome must agree too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adminrun.h"
#include "e2esupport.h"
#include "support/quicksettings.h"
#include "support/screens.h"

#ifndef KILLAT_LIB
#error "KILLAT_LIB must name the library that kills the program at its Nth change of a file"
#endif

namespace {

using e2e::admin;
using e2e::Pty;
using e2e::Ran;
using e2e::record;
using e2e::TempDir;
using json = nlohmann::json;

const std::vector<std::string> kFields = {"RAVI",    "MALE",      "34",      "70",    "5.8",
                                          "BLACK",   "BROWN",     "SCAR",    "THEFT", "DISTRICT",
                                          "IPC 379", "TWO YEARS", "MG ROAD", "FIR 7", "98765",
                                          "BROTHER", "05-01-2023"};

std::vector<std::string> with(std::vector<std::string> fields, std::size_t k,
                              const std::string& text) {
  fields[k] = text;
  return fields;
}

const std::string kBefore = record("A1", kFields) + record("B2", with(kFields, 0, "MEENA")) +
                            record("C3", with(kFields, 0, "OLAF"));

std::vector<std::string> env(long killat) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> e = {"LC_ALL=C.UTF-8", std::string("LD_PRELOAD=") + KILLAT_LIB,
                                "ASAN_OPTIONS=" + std::string(asan ? asan : "") +
                                    (asan && *asan ? ":" : "") + "verify_asan_link_order=0"};
  if (killat > 0) e.push_back("VARDOCK_KILL_AT=" + std::to_string(killat));
  return e;
}

// The journal's whole lines, parsed; a line that does not parse fails the test.
std::vector<json> entries(const std::string& path) {
  const std::string text = e2e::readfile(path);
  std::vector<json> all;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    const json e = json::parse(text.substr(at, nl - at), nullptr, false);
    EXPECT_FALSE(e.is_discarded()) << "line " << all.size() + 1 << " does not parse";
    all.push_back(e);
  }
  return all;
}

// Every entry chained to the one before it, numbered on from it.
testing::AssertionResult chained(const std::vector<json>& all) {
  for (std::size_t k = 1; k < all.size(); ++k) {
    if (all[k]["prev"] != all[k - 1]["hash"])
      return testing::AssertionFailure()
             << "entry " << k + 1 << " is not chained to the one before";
    if (all[k]["seq"].get<long long>() != all[k - 1]["seq"].get<long long>() + 1)
      return testing::AssertionFailure() << "entry " << k + 1 << " is not numbered on";
  }
  return testing::AssertionSuccess();
}

// What the journal says of the change of kind `op` whose entry is among entries [from, upto):
// "none" (no entry of it), "done", "undone", or "open" (written, and not known to be done).
std::string said(const std::vector<json>& all, std::size_t from, std::size_t upto,
                 const std::string& op) {
  long long seq = 0;
  for (std::size_t k = from; k < all.size(); ++k) {
    const json& e = all[k];
    if (seq == 0 && k < upto && e["op"] == op) seq = e["seq"].get<long long>();
    if (seq != 0 && (e["op"] == "done" || e["op"] == "undone") && e["of"] == seq)
      return e["op"].get<std::string>();
  }
  return seq == 0 ? "none" : "open";
}

struct Station {
  std::string conf;
  std::string journal;
};

// A station whose journal was turned on over kBefore.
Station journalled() {
  TempDir dir("vardock-jcrash");
  e2e::writefile(dir.file("filename"), kBefore);
  e2e::writefile(dir.file("vardock.conf"), testsupport::quicksettings());
  chmod(dir.file("vardock.conf").c_str(), 0600);
  const Ran on = admin(dir.path(), {"journal", "on"});
  EXPECT_EQ(on.status, 0) << on.err;
  return {e2e::readfile(dir.file("vardock.conf")), e2e::readfile(dir.file("vardock.journal"))};
}

void lay(const TempDir& dir, const Station& s) {
  e2e::writefile(dir.file("filename"), kBefore);
  e2e::writefile(dir.file("vardock.conf"), s.conf);
  e2e::writefile(dir.file("vardock.journal"), s.journal);
  chmod(dir.file("vardock.conf").c_str(), 0600);
  chmod(dir.file("vardock.journal").c_str(), 0600);
}

// One change, driven to its end; false when the program did not get there (it was killed).
using Change = std::function<bool(const std::string& dir, long killat)>;

bool indialogue(const std::string& dir, long killat,
                const std::function<testing::AssertionResult(Pty&)>& steps) {
  Pty p = Pty::spawn(e2e::thisbuild(), {}, dir, env(killat));
  if (!e2e::signin(p)) return false;
  const bool ended = static_cast<bool>(steps(p));
  if (!ended) {
    EXPECT_TRUE(e2e::killed_by(p.wait(), SIGKILL)) << "it stopped, and was not killed";
  }
  return ended;
}

const e2e::Convict kAdded = {"D4", with(kFields, 0, "NEW ONE")};

testing::AssertionResult adding(Pty& p) {
  TRY(e2e::startadding(p, "X"));
  return e2e::add(p, kAdded, "n");
}

testing::AssertionResult modifying(Pty& p) {
  TRY(e2e::choose(p, "3"));
  TRY(e2e::line(p, e2e::onterminal(screens::kModifyName), "MEENA"));
  TRY(e2e::line(p, e2e::onterminal(screens::kModifyCode), "B2"));
  TRY(e2e::line(p, e2e::onterminal(screens::kModifyChoice), "1"));
  TRY(e2e::line(p, e2e::onterminal(screens::modifyprompt(1)), "MEENA K"));
  return p.expect(e2e::onterminal(screens::kModifyAnother));
}

testing::AssertionResult deleting(Pty& p) {
  TRY(e2e::opendelete(p));
  TRY(e2e::askdelete(p, "B2"));
  return p.expect("DELETED SUCCESFULLY...");
}

std::string csvrow(const std::string& code, const std::string& name) {
  return code + "," + name + ",34,MALE,70,5.8,BLACK,BROWN,THEFT,SCAR,DISTRICT,IPC 379,TWO YEARS," +
         "MG ROAD,FIR 7,98765,BROTHER,05-01-2023\r\n";
}

// The record that csvrow makes (its fields in display order).
std::string csvrecord(const std::string& code, const std::string& name) {
  return record(code,
                {name, "MALE", "34", "70", "5.8", "BLACK", "BROWN", "THEFT", "SCAR", "DISTRICT",
                 "IPC 379", "TWO YEARS", "MG ROAD", "FIR 7", "98765", "BROTHER", "05-01-2023"});
}

bool importing(const std::string& dir, long killat) {
  e2e::writefile(dir + "/in.csv", e2e::kCsvHeader + csvrow("E5", "FIVE") + csvrow("F6", "SIX"));
  const Ran r =
      e2e::runprogram(e2e::adminbin(), {"import", "--csv", "in.csv"}, dir, "", env(killat));
  if (r.status == 0) return true;
  EXPECT_EQ(r.status, -1) << "it failed, and was not killed: " << r.err;
  return false;
}

struct Kind {
  const char* op;
  Change change;
  std::string after;  // the register once the change is made
};

const Kind kKinds[] = {
    {"add", [](const std::string& d, long n) { return indialogue(d, n, adding); },
     kBefore + record(kAdded)},
    {"modify", [](const std::string& d, long n) { return indialogue(d, n, modifying); },
     record("A1", kFields) + record("B2", with(kFields, 0, "MEENA K")) +
         record("C3", with(kFields, 0, "OLAF"))},
    {"delete", [](const std::string& d, long n) { return indialogue(d, n, deleting); },
     record("A1", kFields) + record("C3", with(kFields, 0, "OLAF"))},
    {"import", importing, kBefore + csvrecord("E5", "FIVE") + csvrecord("F6", "SIX")},
};

TEST(JournalCrash, KilledAtEveryPointTheJournalAgreesWithTheRegisterOrNamesTheChange) {
  const Station station = journalled();
  ASSERT_FALSE(station.journal.empty());
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.op);
    std::map<std::string, int> seen;  // how often the journal said what, right after a kill
    bool ended = false;
    for (long n = 1; !ended && n < 200; ++n) {
      SCOPED_TRACE("killed before call " + std::to_string(n));
      TempDir dir("vardock-jcrash");
      lay(dir, station);
      const std::size_t from = entries(dir.file("vardock.journal")).size();
      ended = kind.change(dir.path(), n);
      // The register as the next open for a change finds it: an import stopped before its note
      // was removed is cut back then, so the follow-up below shows it.
      std::vector<json> all = entries(dir.file("vardock.journal"));
      ASSERT_TRUE(chained(all));
      const std::size_t upto = all.size();
      const std::string now = said(all, from, upto, kind.op);
      if (ended) {
        EXPECT_EQ(now, "done");
        EXPECT_EQ(e2e::readfile(dir.file("filename")), kind.after);
        break;
      }
      ++seen[now];
      const std::string reg = e2e::readfile(dir.file("filename"));
      const bool noted = e2e::exists(dir.file("filename.append"));
      if (!noted) {
        ASSERT_TRUE(reg == kBefore || reg == kind.after) << "the register is neither old nor new";
        if (now == "none" || now == "undone") {
          EXPECT_EQ(reg, kBefore) << now;
        }
        if (now == "done") {
          EXPECT_EQ(reg, kind.after);
        }
      } else {
        EXPECT_NE(now, "done") << "told done with the import's note still there";
      }

      // The next change, run to its end, settles the killed one from what the register holds.
      e2e::writefile(dir.file("next.csv"), e2e::kCsvHeader + csvrow("Z9", "NEXT"));
      const Ran next =
          e2e::runprogram(e2e::adminbin(), {"import", "--csv", "next.csv"}, dir.path(), "", env(0));
      ASSERT_EQ(next.status, 0) << next.err;
      const std::string settled = e2e::readfile(dir.file("filename"));
      const std::string z = csvrecord("Z9", "NEXT");
      ASSERT_TRUE(settled == kBefore + z || settled == kind.after + z)
          << "after the next change the register is neither old nor new";
      all = entries(dir.file("vardock.journal"));
      ASSERT_TRUE(chained(all));
      const std::string outcome = said(all, from, upto, kind.op);
      if (now == "none") {
        EXPECT_EQ(outcome, "none");
      } else {
        EXPECT_EQ(outcome, settled == kind.after + z ? "done" : "undone")
            << "the journal's outcome disagrees with the register";
      }
      // Replayed from its start, the journal gives the register as it is.
      const Ran verify = admin(dir.path(), {"journal", "verify"});
      EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    }
    EXPECT_TRUE(ended) << "the change never ran to its end";
    std::string tally;
    int kills = 0;
    for (const auto& [what, count] : seen) {
      tally += " " + what + " " + std::to_string(count);
      kills += count;
    }
    std::printf("[ crash    ] %s killed at %d points, the journal then saying:%s\n", kind.op, kills,
                tally.c_str());
  }
}

}  // namespace
