// Every system call that add, modify and delete make, failed one at a time: the dialogue is run
// once for each k = 1, 2, 3 ... with the k-th call of a kind failing, until a run no longer reaches
// a k-th call. After every run the data file holds all its whole records byte for byte (and the
// new, changed or dropped ones only when the command said so), "temp" is gone, and the transcript
// is exactly one of the command's own: success, or the failure the operator is told about.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "settings/settings.h"
#include "store/datafile.h"
#include "store/lock.h"
#include "support/faults.h"
#include "support/quicksettings.h"
#include "support/screens.h"
#include "support/testsupport.h"

namespace {

using faults::Effect;
using faults::Fault;
using faults::Injector;
using faults::Kind;
using screens::kAddAdded;
using screens::kAddAnother;
using screens::kAddClosing;
using screens::kAddCode;
using screens::kAddExists;
using screens::kAddNotRead;
using screens::kAddNotWritten;
using screens::kAddSystemError;
using screens::kClear;
using testsupport::addanswers;
using testsupport::bytes;
using testsupport::exists;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::rundialogue;
using testsupport::writefile;

constexpr std::size_t R = kRecordSize;

// Why a register that is there cannot be opened for a change: what a failed open, lock or stat
// gives, and what a directory or FIFO in its place does.
std::vector<std::string> reasons() {
  return {std::strerror(EIO), std::strerror(ENOSPC), std::strerror(ENOLCK), std::strerror(EISDIR),
          screens::kNotRegular};
}

// Why a lock cannot be had: the lock call refused, or the lock file could not be opened or made.
constexpr int kUnlocked[] = {EIO, ENOLCK, ENOSPC};

// The line of a change whose lock cannot be had, as the system words the reason.
std::string unlocked(const std::string& indent, int err, const char* tail) {
  return screens::unlocked(indent, std::strerror(err), tail);
}

const std::string kReadUnlocked =
    unlocked("\t", ENOLCK,
             "IT IS READ ALL THE SAME, BUT OTHER SESSIONS' CHANGES ARE NOT KEPT OUT MEANWHILE.");

// Records 0 .. kBlockRecords + 2, so that a scan and a copy cross one block boundary. Records 3
// and kBlockRecords + 1 share the code DUP, one on each side of the boundary.
std::vector<record> fixture() {
  std::vector<record> rs;
  for (std::size_t k = 0; k < store::kBlockRecords + 3; ++k) {
    const std::string tag = std::to_string(k);
    const bool dup = k == 3 || k == store::kBlockRecords + 1;
    rs.push_back(makerecord(dup ? "DUP" : "R" + tag,
                            {"NAME " + tag, "M", tag, "70", "5.9", "BLACK", "BROWN", "THEFT " + tag,
                             "SCAR", "HIGH COURT", "IPC 379", "2 YEARS", "STATION " + tag,
                             "FIR " + tag, "MOTHER", "MOTHER", "01/02/2003"}));
  }
  return rs;
}

// --- the add command ---

const std::string kAddOpening = kClear + screens::kAddHeader + screens::kAddFirstName;

const std::vector<std::string> kNewFields = {
    "NEW CONVICT",  "F",     "41",     "60",        "5.4",       "RED",
    "GREEN",        "FRAUD", "MOLE",   "LOW COURT", "IPC 1",     "1 YEAR",
    "EAST STATION", "FIR 9", "FATHER", "FATHER",    "03/04/2005"};

// --- the delete command ---

const std::string kDeleteOpened =
    kClear + screens::kDeleteHeader + screens::kDeleteAsk + screens::kDeleteGranted;
const std::string kDeleteTail = screens::kDeleteAnother + screens::kDeleteExit;

// --- the modify command ---

const std::string kModifyCycle = kClear + screens::kModifyHeader + screens::kModifyAsk;
const std::string kEdited = kClear + screens::kModifyEdited;

std::string ordername(sys::OpenFiles files) {
  return files == sys::OpenFiles::pinned ? "locked, then opened" : "opened, then locked";
}

// One end a dialogue may come to: its exact transcript and the data files it may leave.
struct Outcome {
  std::string what;
  std::string out;
  std::vector<std::string> files;
  bool success;
};

struct Scenario {
  std::string command;
  testsupport::Command body;
  std::string before;  // the data file
  std::string keys;
  std::string input;
  std::vector<Outcome> outcomes;
};

Scenario addscenario(const std::string& before) {
  const std::vector<record> old = testsupport::records(before);
  const std::string whole = bytes(old);
  const std::string added = whole + bytes(makerecord("NEW1", kNewFields));
  // A failed append cuts a trailing piece off with the partial record, or leaves it untouched.
  const std::vector<std::string> unchanged = {before, whole};
  Scenario s{"add", &addrecord, before, "yn ", "SOMEONE\nDUP\nNEW1\n" + addanswers(kNewFields), {}};

  // DUP is stored twice, once on each side of the block boundary; a read may fail before, between
  // or after the two.
  const std::vector<std::pair<std::string, std::string>> first = {
      {"both found", kAddExists + kAddExists},
      {"scan failed at once", kAddNotRead},
      {"scan failed after one", kAddExists + kAddNotRead},
      {"scan failed after both", kAddExists + kAddExists + kAddNotRead},
      // A lock refused with ENOLCK: the scan reads on without it, and says so once.
      {"read on without the lock", kReadUnlocked + kAddExists + kAddExists},
      {"read on without the lock after one", kAddExists + kReadUnlocked + kAddExists},
      {"read on without the lock after both", kAddExists + kAddExists + kReadUnlocked}};
  std::vector<std::pair<std::string, std::string>> second = {
      {"added", screens::addprompts() + kAddAdded},
      {"added, read without the lock", kReadUnlocked + screens::addprompts() + kAddAdded},
      {"not written", screens::addprompts() + kAddNotWritten},
      {"not read", kAddNotRead},
      {"not read again at the append", screens::addprompts() + kAddNotRead}};
  for (int err : kUnlocked)
    second.push_back({std::string("not locked: ") + std::strerror(err),
                      screens::addprompts() + unlocked("\t", err, screens::kAddUnlockedTail)});
  // Whether the journal is there (turned on since the settings were read) cannot be told.
  second.push_back(
      {"not journalled", screens::addprompts() + screens::unjournalled("\t", std::strerror(EIO),
                                                                       screens::kAddUnlockedTail)});
  for (const std::string& why : reasons())
    second.push_back({"not opened at the append: " + why,
                      screens::addprompts() + kAddNotWritten + screens::cannotchange("\t", why)});
  for (const auto& a : first)
    for (const auto& b : second) {
      const bool success = a.first == "both found" && b.first == "added";
      s.outcomes.push_back(
          {a.first + ", " + b.first,
           kAddOpening + kAddCode + a.second + kAddAnother + kAddCode + b.second + kAddAnother +
               kAddClosing,
           b.first.rfind("added", 0) == 0 ? std::vector<std::string>{added} : unchanged, success});
    }
  // After the others: the sweep of second faults takes the first of these as the success.
  for (const std::string& why : reasons())
    s.outcomes.push_back({"cannot be changed: " + why,
                          kAddOpening + "\nSYSTEM ERROR..." + screens::cannotchange("", why) +
                              "\nPRESS ANY KEY TO EXIT",
                          {before},
                          false});
  return s;
}

Scenario deletescenario(const std::string& before) {
  std::string kept;
  for (const record& r : testsupport::records(before))
    if (std::strcmp(r.id, "DUP") != 0) kept += bytes(r);
  Scenario s{"delete", &deleterecord, before, "zint  ", "SOMEONE\nDUP\nn\n", {}};
  // The delete password is read from the settings file first, through the same calls.
  for (int err : {EIO, ENOSPC})
    s.outcomes.push_back({std::string("the settings cannot be read: ") + std::strerror(err),
                          kClear + screens::kDeleteHeader + screens::kDeleteNoSettings +
                              settings::kSettingsFile + ": cannot be read: " + std::strerror(err) +
                              screens::kDeleteNoSettingsBack,
                          {before},
                          false});
  const std::vector<Outcome> theirs = {
      {"no data file",
       kDeleteOpened + screens::kDeleteName + screens::kDeleteNoFile,
       {before},
       false},
      {"no scratch file",
       kDeleteOpened + screens::kDeleteName + screens::kDeleteNoScratch,
       {before},
       false},
      {"delete failed",
       kDeleteOpened + screens::kDeleteName + screens::kDeleteCode + screens::kDeleteFailed +
           kDeleteTail,
       {before},
       false},
      {"no scratch file once the code is in",
       kDeleteOpened + screens::kDeleteName + screens::kDeleteCode + screens::kDeleteNoScratch,
       {before},
       false},
      {"deleted",
       kDeleteOpened + screens::kDeleteName + screens::kDeleteCode + screens::kDeleted +
           kDeleteTail,
       {kept},
       true},
  };
  s.outcomes.insert(s.outcomes.end(), theirs.begin(), theirs.end());
  // The success stays the last outcome.
  for (int err : kUnlocked)
    s.outcomes.insert(s.outcomes.end() - 1,
                      {std::string("not locked: ") + std::strerror(err),
                       kDeleteOpened + screens::kDeleteName + screens::kDeleteCode +
                           unlocked("", err, screens::kDeleteUnlockedTail) + kDeleteTail,
                       {before},
                       false});
  s.outcomes.insert(
      s.outcomes.end() - 1,
      {"not journalled",
       kDeleteOpened + screens::kDeleteName + screens::kDeleteCode +
           screens::unjournalled("", std::strerror(EIO), screens::kDeleteUnlockedTail) +
           kDeleteTail,
       {before},
       false});
  for (const std::string& why : reasons())
    s.outcomes.insert(s.outcomes.end() - 1,
                      {"cannot be changed: " + why,
                       kDeleteOpened + screens::kDeleteName + screens::cannotchange("", why) +
                           "\nPRESS ANY KEY TO GO BACK.",
                       {before},
                       false});
  return s;
}

// The last record (beyond the block boundary) gets a new height.
Scenario modifyscenario(const std::string& before) {
  std::vector<record> rs = testsupport::records(before);
  const std::string code = rs.back().id;
  std::memcpy(rs.back().height, "6.1", 4);
  const std::string changed = bytes(rs) + before.substr(rs.size() * R);
  Scenario s{"modify", &editrecord, before, " ", "SOMEONE\n" + code + "\n5\n6.1\nn\n", {}};
  // The success transcript, with the views in it, is the one a run without faults writes; the
  // failures are cut from it.
  testsupport::writefile(store::kDataFile, before);
  const std::string done = rundialogue(s.keys, s.input, s.body).out;
  const std::size_t edited = done.find(kEdited);
  const std::size_t another = done.find(screens::kModifyAnother);
  if (done.rfind(kModifyCycle, 0) != 0 || edited == std::string::npos ||
      another == std::string::npos ||
      done.substr(another) != screens::kModifyAnother + screens::kModifyExit)
    ADD_FAILURE() << "the modify dialogue without faults is not what this sweep expects:\n" << done;
  // The answer to "try again" is the first byte of the option's line, which means no.
  s.outcomes = {
      {"not found",
       kModifyCycle + screens::kModifyNotFound + screens::kModifyTryAgain + screens::kModifyExit,
       {before},
       false},
      {"scan failed",
       kModifyCycle + screens::kModifyUnread + screens::kModifyTryAgain + screens::kModifyExit,
       {before},
       false},
      {"rewrite failed",
       done.substr(0, edited) + screens::kModifyNotSaved + done.substr(another),
       {before},
       false},
      // Only when the old record cannot be put back either (a second fault).
      {"rewrite failed, not undone",
       done.substr(0, edited) + screens::kModifyNotUndone + done.substr(another),
       {},
       false},
      {"changed", done, {changed}, true},
  };
  for (int err : kUnlocked)
    s.outcomes.insert(s.outcomes.end() - 1,
                      {std::string("not locked: ") + std::strerror(err),
                       done.substr(0, edited) + unlocked("\t", err, screens::kModifyUnlockedTail) +
                           done.substr(another),
                       {before},
                       false});
  s.outcomes.insert(s.outcomes.end() - 1, {"not journalled",
                                           done.substr(0, edited) +
                                               screens::unjournalled("\t", std::strerror(EIO),
                                                                     screens::kModifyUnlockedTail) +
                                               done.substr(another),
                                           {before},
                                           false});
  for (const std::string& why : reasons())
    s.outcomes.insert(s.outcomes.end() - 1, {"cannot be changed: " + why,
                                             kModifyCycle + screens::cannotchange("", why) +
                                                 screens::kModifyTryAgain + screens::kModifyExit,
                                             {before},
                                             false});
  return s;
}

// Which calls to fail, and how. A switch, so that a new kind of call in the table is planned here
// before the sweeps compile. EINTR is injected where the store retries it.
std::vector<Effect> effects(Kind kind) {
  switch (kind) {
    case Kind::open:
      return {Effect::eio, Effect::enospc, Effect::eintr};
    case Kind::read:
    case Kind::pread:
      return {Effect::eio, Effect::eintr, Effect::shortcount};
    case Kind::write:
      return {Effect::eio, Effect::enospc, Effect::eintr, Effect::shortcount, Effect::torn};
    // A file system that cannot copy inside the kernel: the delete copies through its buffer.
    case Kind::copyrange:
      return {Effect::eio, Effect::enospc, Effect::eintr, Effect::shortcount, Effect::unsupported};
    case Kind::fsync:
    case Kind::rename:
    case Kind::link:
      return {Effect::eio, Effect::enospc};
    // A file system that cannot rename without replacing: the link and unlink do it instead.
    case Kind::renamenoreplace:
      return {Effect::eio, Effect::enospc, Effect::unsupported};
    case Kind::close:
    case Kind::lseek:
    case Kind::ftruncate:
    case Kind::unlink:
    case Kind::fstat:
    case Kind::lstat:
    case Kind::fchmod:
    case Kind::fchown:
    case Kind::deleteonclose:
      return {Effect::eio};
    // No lock at all is told and changes nothing; a lock held by another for a moment is waited
    // for.
    case Kind::lock:
      return {Effect::eio, Effect::enolck, Effect::eintr, Effect::busy};
    // The free-space check cannot be made: the delete goes on, its writes checked as ever.
    case Kind::freespace:
      return {Effect::eio};
    // Only between the tries of a rename that Windows refuses while another holds the file, and
    // the clock of a wait for a lock that another holds, which no single session meets.
    case Kind::sleep:
    case Kind::clock:
    // Cannot fail.
    case Kind::geteuid:
      return {};
  }
  return {};
}

// A short count, an interrupted call, a lock held by another for a moment and a rename done
// another way are no failures: the store takes them in its stride.
bool absorbed(Effect e) {
  return e == Effect::shortcount || e == Effect::eintr || e == Effect::busy ||
         e == Effect::unsupported;
}

struct Tally {
  long points = 0;  // runs in which a fault was injected
  long told = 0;    // of which the operator was told of a failure
  std::map<std::string, std::pair<long, long>> perkind;  // points, told
};

class FaultSweep : public testsupport::InTempDir {
 protected:
  void SetUp() override { writefile(settings::kSettingsFile, testsupport::quicksettings()); }

  // Runs the scenario with the given faults on a fresh copy of its data file and checks the end
  // state. Returns the outcome reached (null after a failed check).
  const Outcome* runonce(const Scenario& s, const std::vector<Fault>& plan, sys::OpenFiles files,
                         bool& reached, bool& hit) {
    writefile(store::kDataFile, s.before);
    unlink(store::kScratchFile);
    // Made afresh every other run, so that the faults reach the lock file's making too.
    if (++runs_ % 2 == 0) unlink(store::kLockFile);
    testsupport::Run run{};
    long refused = 0;
    {
      Injector inj(plan, files);
      run = rundialogue(s.keys, s.input, s.body);
      const Fault& f = plan.front();
      reached = f.nth == 0 || inj.calls(f.kind) >= f.nth;
      hit = inj.injected() > 0;
      refused = inj.pinnedrefusals();
    }
    std::string trace = s.command + ", " + ordername(files) + ", " + faults::describe(plan.front());
    EXPECT_EQ(refused, 0) << trace << ": a file renamed over or removed while it was open";
    const Outcome* got = nullptr;
    for (const Outcome& o : s.outcomes)
      if (o.out == run.out) got = &o;
    if (!got) {
      ADD_FAILURE() << trace << ": a transcript that is none of the command's own:\n" << run.out;
      return nullptr;
    }
    EXPECT_EQ(run.status, -1) << trace << ": the command must return to the menu";
    const std::string after = readfile(store::kDataFile);
    bool fileok = false;
    for (const std::string& f : got->files) fileok = fileok || after == f;
    EXPECT_TRUE(fileok) << trace << ": " << got->what << ", but the data file is not what that "
                        << "leaves (" << after.size() << " bytes, " << s.before.size()
                        << " before)";
    EXPECT_FALSE(exists(store::kScratchFile)) << trace << ": temp remains";
    return got;
  }

  long runs_ = 0;

  void sweep(const Scenario& s, sys::OpenFiles files, Tally& tally) {
    for (std::size_t at = 0; at < faults::kKinds; ++at) {
      const Kind kind = static_cast<Kind>(at);
      for (Effect effect : effects(kind)) {
        for (long k = 1;; ++k) {
          ASSERT_LT(k, 100000) << "the calls never end";
          bool reached = false;
          bool hit = false;
          const Outcome* got = runonce(s, {{kind, k, effect}}, files, reached, hit);
          ASSERT_NE(got, nullptr);
          if (!reached) {
            EXPECT_TRUE(got->success) << s.command << ": a run without a fault must succeed";
            break;
          }
          if (!hit) continue;  // a one-byte call cannot be cut short
          ++tally.points;
          ++tally.perkind[faults::name(kind)].first;
          if (!got->success) {
            ++tally.told;
            ++tally.perkind[faults::name(kind)].second;
          }
          if (absorbed(effect)) {
            EXPECT_TRUE(got->success) << s.command << ", " << faults::describe({kind, k, effect})
                                      << ": no failure, but the dialogue ended in: " << got->what;
          }
        }
      }
    }
  }

  // Sweeps the command over the fixture, whole and with a trailing piece, in each order a system
  // holds a file under its lock; some faults must be told and some absorbed.
  void sweepcommand(Scenario (*scenario)(const std::string&), const std::string& command,
                    sys::OpenFiles files) {
    const std::string whole = bytes(fixture());
    Tally tally;
    for (const std::string& before : {whole, whole + std::string(100, 'p')}) {
      sweep(scenario(before), files, tally);
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(tally.told, 0);
    EXPECT_GT(tally.points - tally.told, 0);
    report(command + ", " + ordername(files), tally);
  }

  static void report(const std::string& command, const Tally& t) {
    std::cout << "[ fault sweep ] " << command << ": " << t.points << " fault points, " << t.told
              << " told as failures, " << (t.points - t.told) << " absorbed (";
    const char* sep = "";
    for (const auto& [kind, n] : t.perkind) {
      std::cout << sep << kind << " " << n.first << " (" << n.second << " told)";
      sep = ", ";
    }
    std::cout << ")\n";
  }
};

// Each command in each order: opened, then locked (Linux's), and locked, then opened and closed
// before any rename over it (Windows', played here by a table that refuses to rename over or
// remove a file that is open).
struct Sweep {
  const char* command;
  Scenario (*scenario)(const std::string&);
  sys::OpenFiles files;
};

class FaultSweeps : public FaultSweep, public testing::WithParamInterface<Sweep> {};

TEST_P(FaultSweeps, EveryCallOfTheCommand) {
  sweepcommand(GetParam().scenario, GetParam().command, GetParam().files);
}

const Sweep kSweeps[] = {
    {"add", &addscenario, sys::OpenFiles::replaceable},
    {"add", &addscenario, sys::OpenFiles::pinned},
    {"delete", &deletescenario, sys::OpenFiles::replaceable},
    {"delete", &deletescenario, sys::OpenFiles::pinned},
    {"modify", &modifyscenario, sys::OpenFiles::replaceable},
    {"modify", &modifyscenario, sys::OpenFiles::pinned},
};

INSTANTIATE_TEST_SUITE_P(CommandAndOrder, FaultSweeps, testing::ValuesIn(kSweeps),
                         [](const testing::TestParamInfo<Sweep>& info) {
                           return std::string(info.param.command) + "_" +
                                  (info.param.files == sys::OpenFiles::pinned ? "lockthenopen"
                                                                              : "openthenlock");
                         });

// A second fault in the clean-up after the first: the cut-back, the removal of temp or the
// writing back of the old record is refused too. Nothing whole may be lost even then, and the next
// run without faults repairs what was left behind.
TEST_F(FaultSweep, SecondFaultInTheCleanUp) {
  const std::string whole = bytes(fixture());
  struct Case {
    const char* what;
    Scenario s;
    Kind kind;
    Effect effect;
    Fault second;  // its nth counts from the first fault's call on
  };
  const Case cases[] = {
      {"add, the cut-back refused",
       addscenario(whole),
       Kind::write,
       Effect::torn,
       {Kind::ftruncate, 0, Effect::eio}},
      {"delete, temp cannot be removed",
       deletescenario(whole),
       Kind::write,
       Effect::eio,
       {Kind::unlink, 0, Effect::eio}},
      {"delete, temp cannot be removed after a failed rename",
       deletescenario(whole),
       Kind::rename,
       Effect::eio,
       {Kind::unlink, 0, Effect::eio}},
      {"modify, the old record cannot be written back",
       modifyscenario(whole),
       Kind::write,
       Effect::torn,
       {Kind::write, 2, Effect::eio}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scenario& s = c.s;
    long points = 0;
    for (long k = 1; k < 100000; ++k) {
      writefile(store::kDataFile, s.before);
      unlink(store::kScratchFile);
      Fault second = c.second;
      if (second.nth) second.nth += k;
      testsupport::Run run{};
      bool reached;
      {
        Injector inj({{c.kind, k, c.effect}, second});
        run = rundialogue(s.keys, s.input, s.body);
        reached = inj.calls(c.kind) >= k;
      }
      if (!reached) break;
      ++points;
      const Outcome* got = nullptr;
      for (const Outcome& o : s.outcomes)
        if (o.out == run.out) got = &o;
      ASSERT_NE(got, nullptr) << "k = " << k
                              << ": a transcript that is none of the command's own:\n"
                              << run.out;
      ASSERT_FALSE(got->success) << "k = " << k;
      const std::string after = readfile(store::kDataFile);
      if (s.command == "modify") {
        // Only the record being changed may have suffered; every other one is there byte for byte.
        ASSERT_EQ(after.size(), s.before.size());
        EXPECT_EQ(after.substr(0, after.size() - R), s.before.substr(0, s.before.size() - R));
      } else {
        // The records are all there; a partial one left at the end is no record.
        ASSERT_GE(after.size(), s.before.size());
        EXPECT_EQ(after.substr(0, s.before.size()), s.before);
        EXPECT_LT(after.size() - s.before.size(), R);
      }
      // The next run without faults finds the file fit for work and leaves it exactly right.
      testsupport::Run again = rundialogue(s.keys, s.input, s.body);
      const Outcome& success = *std::find_if(s.outcomes.begin(), s.outcomes.end(),
                                             [](const Outcome& o) { return o.success; });
      // (A record torn by the double fault shows as it now is in the old-record view.)
      if (s.command != "modify") {
        EXPECT_EQ(again.out, success.out) << "k = " << k;
      }
      EXPECT_NE(again.out.find(s.command == "modify" ? kEdited
                               : s.command == "add"  ? kAddAdded
                                                     : screens::kDeleted),
                std::string::npos)
          << "k = " << k << ":\n"
          << again.out;
      EXPECT_EQ(readfile(store::kDataFile), success.files.front()) << "k = " << k;
      EXPECT_FALSE(exists(store::kScratchFile)) << "k = " << k;
    }
    EXPECT_GT(points, 0);
  }
}

// Faults of the real system, without the seam.
using testsupport::FileSizeLimit;

const Outcome& outcome(const Scenario& s, const std::string& what) {
  for (const Outcome& o : s.outcomes)
    if (o.what == what) return o;
  ADD_FAILURE() << "no outcome " << what;
  return s.outcomes.front();
}

TEST_F(FaultSweep, RealFaults) {
  const std::string whole = bytes(fixture());
  const std::size_t last = whole.size() - R;
  enum class Blocker { none, directory, fifo };
  struct Case {
    const char* what;
    Scenario s;
    rlim_t limit;  // file size limit, or 0 for none
    Blocker blocker;
    const char* name;      // what the blocker is put in place of
    const char* expected;  // the outcome
  };
  const Case cases[] = {
      // The disk full: the kernel refuses writes at and beyond the limit, and cuts the one that
      // crosses it short.
      {"add, disk full at the end", addscenario(whole), whole.size(), Blocker::none, nullptr,
       "both found, not written"},
      {"add, disk full within the new record", addscenario(whole), whole.size() + 100,
       Blocker::none, nullptr, "both found, not written"},
      {"delete, disk full in the copy's last piece", deletescenario(whole),
       store::kBlockBytes + 100, Blocker::none, nullptr, "delete failed"},
      {"delete, disk full in the copy's first block", deletescenario(whole), 1000, Blocker::none,
       nullptr, "delete failed"},
      {"modify, the rewrite cut short in the record", modifyscenario(whole), last + 100,
       Blocker::none, nullptr, "rewrite failed"},
      {"modify, the rewrite refused", modifyscenario(whole), last, Blocker::none, nullptr,
       "rewrite failed"},
      // Something that is no regular file where one belongs. A FIFO must not hang an open.
      {"add, temp a directory", addscenario(whole), 0, Blocker::directory, "temp",
       "both found, added"},
      {"modify, temp a directory", modifyscenario(whole), 0, Blocker::directory, "temp", "changed"},
      {"delete, temp a directory", deletescenario(whole), 0, Blocker::directory, "temp",
       "no scratch file"},
      {"delete, temp a FIFO", deletescenario(whole), 0, Blocker::fifo, "temp", "no scratch file"},
      {"add, filename a directory", addscenario(whole), 0, Blocker::directory, "filename",
       "cannot be changed: Is a directory"},
      {"modify, filename a directory", modifyscenario(whole), 0, Blocker::directory, "filename",
       "cannot be changed: Is a directory"},
      {"delete, filename a directory", deletescenario(whole), 0, Blocker::directory, "filename",
       "cannot be changed: Is a directory"},
      {"add, filename a FIFO", addscenario(whole), 0, Blocker::fifo, "filename",
       "cannot be changed: filename is not a regular file"},
      {"modify, filename a FIFO", modifyscenario(whole), 0, Blocker::fifo, "filename",
       "cannot be changed: filename is not a regular file"},
      {"delete, filename a FIFO", deletescenario(whole), 0, Blocker::fifo, "filename",
       "cannot be changed: filename is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    writefile(settings::kSettingsFile, testsupport::quicksettings());
    const bool instead = c.name && std::string(c.name) == store::kDataFile;
    if (!instead) writefile(store::kDataFile, c.s.before);
    if (c.blocker == Blocker::directory) {
      ASSERT_EQ(mkdir(c.name, 0700), 0);
    }
    if (c.blocker == Blocker::fifo) {
      ASSERT_EQ(mkfifo(c.name, 0600), 0);
    }
    testsupport::Run run{};
    if (c.limit) {
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.set());
      run = rundialogue(c.s.keys, c.s.input, c.s.body);
    } else {
      run = rundialogue(c.s.keys, c.s.input, c.s.body);
    }
    const Outcome& want = outcome(c.s, c.expected);
    EXPECT_EQ(run.out, want.out);
    EXPECT_EQ(run.status, -1);
    if (!instead) {
      EXPECT_EQ(readfile(store::kDataFile), want.files.front());
    }
    if (c.blocker != Blocker::none) {
      struct stat st;
      ASSERT_EQ(lstat(c.name, &st), 0) << "the operator's own " << c.name << " is left alone";
      EXPECT_EQ(S_ISDIR(st.st_mode), c.blocker == Blocker::directory);
      EXPECT_EQ(S_ISFIFO(st.st_mode), c.blocker == Blocker::fifo);
    }
    if (!c.name || std::string(c.name) != store::kScratchFile) {
      EXPECT_FALSE(exists(store::kScratchFile));
    }
  }
}

// The reading commands take a data file that is no regular file for one without records.
// The reading commands tell a FIFO in the data file's place for what it is, without hanging on it.
TEST_F(FaultSweep, FifoInPlaceOfTheDataFileIsToldSo) {
  ASSERT_EQ(mkfifo(store::kDataFile, 0600), 0);
  testsupport::Run list = rundialogue(" ", "", &viewrecord);
  EXPECT_EQ(list.out,
            kClear + screens::kListHeader + screens::cannotread("\t\t", screens::kNotRegular));
  EXPECT_EQ(list.status, -1);
  testsupport::Run search = rundialogue(" ", "SOMEONE\nR1\nn\n", &searchrecord);
  EXPECT_EQ(search.out, kClear + screens::kSearchHeader + screens::kSearchName +
                            screens::kSearchCode + kClear + screens::kSearchResults +
                            screens::cannotread("", screens::kNotRegular) + screens::kSearchAgain);
  EXPECT_EQ(search.status, -1);
}

// The settings file's own calls, failed one at a time as the commands' are above: the load of a
// present vardock.conf and the create of an absent one, each run as the whole program up to its
// first menu. Every run either stops before the sign-in with status 1 and one line on standard
// error naming the file, or signs in and runs on; vardock.conf is then whole, or absent, and no
// temporary file is left beside it.
TEST(SettingsFaultSweep, EveryFailureOfTheLoadAndTheFirstCreateIsToldOrAbsorbed) {
  const std::string& conf = testsupport::quicksettings();
  const std::string menu =
      testsupport::kSignInOutput + screens::kBanner + screens::kMainMenu + "\n";
  const std::string told = std::string("vardock: ") + settings::kSettingsFile + ": ";
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present ? "vardock.conf present" : "vardock.conf absent");
    long stopped = 0;
    long ranon = 0;
    for (std::size_t at = 0; at < faults::kKinds; ++at) {
      const Kind kind = static_cast<Kind>(at);
      for (Effect effect : effects(kind)) {
        for (long k = 1;; ++k) {
          ASSERT_LT(k, 1000) << "the calls never end";
          const std::string trace = faults::describe({kind, k, effect});
          testsupport::TempDir dir;
          if (present) writefile(settings::kSettingsFile, conf);
          testsupport::Run run{};
          std::string err;
          bool reached = false;
          bool hit = false;
          {
            testsupport::StderrCapture capture;
            Injector inj({{kind, k, effect}});
            run = testsupport::runprogram(testsupport::kSignInKeys, testsupport::kSignInInput);
            reached = inj.calls(kind) >= k;
            hit = inj.injected() > 0;
            err = capture.text();
          }
          if (exists(settings::kSettingsFile)) {
            EXPECT_EQ(testsupport::listing(), std::vector<std::string>{settings::kSettingsFile})
                << trace << ": a temporary file is left";
            if (present) {
              EXPECT_EQ(readfile(settings::kSettingsFile), conf) << trace;
            } else {
              settings::Settings s;
              std::string error;
              EXPECT_TRUE(settings::loadsettings(s, error)) << trace << ": " << error;
              EXPECT_TRUE(settings::checkoperator(s, "kobu", 4, "zint", 4)) << trace;
            }
          } else {
            EXPECT_EQ(testsupport::listing(), std::vector<std::string>{})
                << trace << ": a temporary file is left";
          }
          if (run.status == 1) {
            ++stopped;
            EXPECT_EQ(run.out, "") << trace << ": stopped before the sign-in";
            EXPECT_EQ(err.rfind(told, 0), 0u) << trace << ": " << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << trace << ": one line: " << err;
          } else {
            ++ranon;
            EXPECT_EQ(run.status, 0) << trace;
            EXPECT_EQ(run.out, menu) << trace;
            EXPECT_EQ(err, "") << trace;
            EXPECT_TRUE(exists(settings::kSettingsFile)) << trace << ": signed in without settings";
          }
          if (!reached) break;
          if (hit && absorbed(effect)) {
            EXPECT_EQ(run.status, 0) << trace << ": no failure";
          }
        }
      }
    }
    EXPECT_GT(stopped, 0);
    EXPECT_GT(ranon, 0);
  }
}

// The same for a save, as vardock-passwd makes one (the file read again under the settings'
// lock, then replaced), in each order a system holds a file under its lock: every failure is told
// with the file's name, and vardock.conf is then the old file or the whole new one; no temporary
// file is left.
TEST(SettingsFaultSweep, EveryFailureOfASaveIsToldAndLeavesAWholeFile) {
  const std::string& conf = testsupport::quicksettings();
  for (const sys::OpenFiles files : {sys::OpenFiles::replaceable, sys::OpenFiles::pinned}) {
    SCOPED_TRACE(ordername(files));
    long told = 0;
    long saved = 0;
    long runs = 0;
    for (std::size_t at = 0; at < faults::kKinds; ++at) {
      const Kind kind = static_cast<Kind>(at);
      for (Effect effect : effects(kind)) {
        for (long k = 1;; ++k) {
          ASSERT_LT(k, 1000) << "the calls never end";
          const std::string trace = faults::describe({kind, k, effect});
          testsupport::TempDir dir;
          writefile(settings::kSettingsFile, conf);
          // The lock file there from an earlier change every other run, else made by this one.
          if (++runs % 2 == 0) writefile(store::kLockFile, "");
          settings::Settings s;
          std::string error;
          ASSERT_TRUE(settings::loadsettings(s, error)) << error;
          ASSERT_TRUE(settings::setname(s, "chief", 5));
          bool ok = false;
          bool reached = false;
          bool hit = false;
          long refused = 0;
          {
            Injector inj({{kind, k, effect}}, files);
            ok = settings::savesetting(settings::Setting::name, s, error);
            reached = inj.calls(kind) >= k;
            hit = inj.injected() > 0;
            refused = inj.pinnedrefusals();
          }
          EXPECT_EQ(refused, 0) << trace << ": renamed over or removed while it was open";
          EXPECT_EQ(testsupport::listing(), std::vector<std::string>{settings::kSettingsFile})
              << trace << ": a temporary file is left, or vardock.conf is gone";
          const std::string after = readfile(settings::kSettingsFile);
          settings::Settings back;
          std::string backerror;
          const bool whole =
              settings::parsesettings(after, settings::kSettingsFile, back, backerror);
          EXPECT_TRUE(after == conf || (whole && back.accounts[0].name == "chief"))
              << trace << ": neither the old file nor the whole new one:\n"
              << after;
          if (ok) {
            ++saved;
            EXPECT_TRUE(whole && back.accounts[0].name == "chief")
                << trace << ": saved, but not written";
          } else {
            ++told;
            EXPECT_EQ(error.rfind(std::string(settings::kSettingsFile) + ": ", 0), 0u)
                << trace << ": " << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << trace << ": one line: " << error;
          }
          if (!reached) {
            EXPECT_TRUE(ok) << trace << ": a save without a fault must succeed";
            break;
          }
          if (hit && absorbed(effect)) {
            EXPECT_TRUE(ok) << trace << ": no failure, but: " << error;
          }
        }
      }
    }
    EXPECT_GT(told, 0);
    EXPECT_GT(saved, 0);
  }
}

}  // namespace
