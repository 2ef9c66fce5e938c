// journal on, off, status and head: turning the station's journal on and off (its first entry,
// the register's state that every later check replays from, and the settings line), and what the
// journal says of itself.
#include "store/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "admin.h"
#include "settings/settings.h"

namespace admin {

namespace {

// The account is left empty because nobody is signed in while the tool runs, so entries written by
// turn carry the tool's name alone.
const store::Actor kActor = {"", kTool};

std::string modename(store::JournalMode mode) {
  switch (mode) {
    case store::JournalMode::off:
      return "off";
    case store::JournalMode::changes:
      return "on (changes)";
    case store::JournalMode::reads:
      return "on (changes and reads)";
  }
  return "?";
}

// The settings as the file has them now; told on standard error when they cannot be read.
bool readconf(settings::Settings& s) {
  std::string error;
  bool absent = false;
  if (settings::readsettings(s, error, &absent)) return true;
  if (absent)
    fail(settings::kSettingsFile,
         "absent: the journal's line is kept there, so start vardock once or set the passwords "
         "with vardock-passwd first");
  else
    std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
  return false;
}

// Callback for settings::changesettings. The context must point to a live store::JournalMode, as
// turn's local want is. Only the journal field is touched, so the rest of the settings passes
// through as it came.
bool setmode(settings::Settings& s, const void* context, std::string&) {
  s.journal = *static_cast<const store::JournalMode*>(context);
  return true;
}

// Tells why the journal's file could not be read; kUsage.
int unreadable(const sys::Err err) {
  fail(store::kJournalFile, std::string("cannot be read: ") + std::strerror(err.no()));
  return kUsage;
}

// Writes the journal's entry first and the settings line last. A return before journal.turn is
// called leaves both as they were: kUsage for a settings or journal file that cannot be read,
// kDone when nothing needs changing, kRefused otherwise. With on false, reads plays no part in
// choosing the mode.
int turn(bool on, bool reads) {
  const store::JournalMode want = !on     ? store::JournalMode::off
                                  : reads ? store::JournalMode::reads
                                          : store::JournalMode::changes;
  settings::Settings conf;
  if (!readconf(conf)) return kUsage;
  // Closes the refusals told up to the writing of the entry. Past that point it would be untrue,
  // so a settings failure further down has its own wording.
  const char* const nothing =
      on ? "; the journal is not turned on" : "; the journal is not turned off";
  // Under the register's exclusive lock until the entry is written: no change falls between the
  // state taken and the entry. Opened for adding, so that a station without a register yet
  // gets an empty one, whose state is then the journal's start.
  Waiting waiting;
  store::DataFile reg(&waiting);
  if (const store::Failure f = reg.open(store::DataFile::Mode::adding); f.failed()) {
    fail(store::kDataFile, openerror(f) + nothing);
    return kRefused;
  }
  tellcutback(reg);
  store::JournalStatus now;
  if (const sys::Err err = store::journalstatus(store::kJournalFile, now); err.failed())
    return unreadable(err);
  // Tested before the already-so check, so that journal off is refused as well when the last line
  // cannot be chained to, even if the settings already say off.
  if (now.damaged) {
    fail(store::kJournalFile, std::string("its last line is no entry of the journal, so nothing "
                                          "can be chained to it (see ") +
                                  kTool + " journal verify)" + nothing);
    return kRefused;
  }
  // Nothing is written only when the file and the settings both agree with the request. Example:
  // settings at changes, the file on with reads known to be kept, and --reads left out: want
  // equals conf.journal, but now.reads differs from reads, so a new entry is written. Where the
  // file does not tell whether reads are kept, the settings alone decide.
  const bool same = on ? now.on && conf.journal == want && (!now.knownreads || now.reads == reads)
                       : !now.on && conf.journal == store::JournalMode::off;
  if (same) {
    std::printf("the journal is already %s\n", modename(want).c_str());
    return kDone;
  }
  // An `off` entry only where the file says on; a journal never begun needs none.
  long long seq = 0;
  store::RegisterState state;
  // Skipping this block leaves seq at 0, which the messages below take to mean that no entry was
  // written. Example: journal off with the file already off but the settings at changes gives no
  // entry, and only the settings line is altered.
  if (on || now.on) {
    if (const sys::Err err = store::registerstate(store::kDataFile, state); err.failed()) {
      fail(store::kDataFile, std::string("cannot be read: ") + std::strerror(err.no()) + nothing);
      return kRefused;
    }
    // The closing entry is written through a journal opened as changes, never as off; that it
    // turns the journal off is said by the on argument of the call below.
    store::Journal journal(want == store::JournalMode::off ? store::JournalMode::changes : want,
                           kActor);
    // A file that is not regular is told by the failure's why; for the other causes the text comes
    // from the error number. Returning here also keeps the settings from being changed without an
    // entry.
    if (const store::Failure f = journal.turn(on, reads, state, &seq); f.failed()) {
      fail(store::kJournalFile,
           "cannot be written: " +
               std::string(f.why == store::Failure::Why::notregular ? "it is not a regular file"
                                                                    : std::strerror(f.err.no())) +
               nothing);
      return kRefused;
    }
  }
  // The register is given back before the settings are locked: every tool that holds both takes
  // the settings' lock first (recode, encoding), so holding them the other way round here could
  // leave two tools waiting on each other. The programs go by the journal's own last word, so no
  // change needs the two to be one step.
  reg.close();
  std::string error;
  // Skipped when the settings already hold the wanted mode. Example: settings at changes and the
  // file's last word off: journal on writes an entry and leaves the settings file alone.
  if (conf.journal != want && !settings::changesettings(setmode, &want, error)) {
    std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
    // The programs go by the journal's own last word, which is written.
    if (seq > 0)
      fail(settings::kSettingsFile, std::string("is not changed; the journal's entry ") +
                                        std::to_string(seq) +
                                        " is written all the same, and every program follows it");
    return kRefused;
  }
  // Whenever on is true the block above has run, so seq and state are both filled here. For off,
  // seq tells a journal just ended from one that had no entry to write.
  if (on) {
    std::printf("the journal is %s: entry %lld of %s, the register's %s and %s\n",
                modename(want).c_str(), seq, store::kJournalFile,
                counted(state.records, "record").c_str(), ("SHA-256 " + state.sha256).c_str());
  } else if (seq > 0) {
    std::printf("the journal is off: entry %lld of %s; the file is kept\n", seq,
                store::kJournalFile);
  } else {
    std::printf("the journal is off\n");
  }
  return kDone;
}

// Reads the settings and the journal and changes neither. Findings do not stop it: each one is
// told, and a single one is enough to turn the result from kDone into kRefused.
int status(const Args& operands) {
  if (!operands.empty()) return usage(kJournalStatus, "journal status takes no operand");
  settings::Settings conf;
  if (!readconf(conf)) return kUsage;
  store::JournalStatus now;
  if (const sys::Err err = store::journalstatus(store::kJournalFile, now); err.failed())
    return unreadable(err);
  int found = kDone;
  // Captures found by reference, so a finding told anywhere below decides what status returns at
  // its end.
  auto finding = [&found](const std::string& what) {
    fail(store::kJournalFile, what);
    found = kRefused;
  };
  std::printf("journal: %s (%s)\n", modename(conf.journal).c_str(), settings::kSettingsFile);
  // Absence is a finding only when the settings say on; with both off it is the plain state of a
  // station that keeps no journal. It returns early because the lines below describe what a file
  // holds.
  if (!now.present) {
    std::printf("%s: absent\n", store::kJournalFile);
    if (conf.journal != store::JournalMode::off)
      finding("absent, while the settings say on: every change is refused until " +
              std::string(kTool) + " journal on begins it again");
    return found;
  }
  const std::string entries = std::to_string(now.seq) + (now.seq == 1 ? " entry" : " entries");
  std::printf("%s: %s, %s", store::kJournalFile, entries.c_str(),
              counted(now.size, "byte").c_str());
  // The time and the head are left out when empty, as for a file that has no entry to take them
  // from.
  if (!now.time.empty()) std::printf(", the last at %s", now.time.c_str());
  std::printf("; its last word: %s\n", now.on ? "on" : "off");
  if (!now.head.empty()) std::printf("head: %s\n", now.head.c_str());
  if (now.damaged)
    finding("its last line is no entry of the journal: every change is refused (see " +
            std::string(kTool) + " journal verify)");
  if (now.torn > 0)
    finding("ends in " + counted(now.torn, "byte") +
            " of a line left torn, which the next entry cuts off");
  if (now.pending)
    finding(
        "its last change has no outcome yet: under way, or stopped by a kill (the next "
        "change finds out which from the register)");
  // Changes and reads both count as on here, so a difference between those two modes is not
  // reported. A damaged file is left out of the comparison, having had its own finding above.
  const bool conon = conf.journal != store::JournalMode::off;
  if (!now.damaged && conon != now.on)
    finding(std::string("its last word is ") + (now.on ? "on" : "off") + ", while " +
            settings::kSettingsFile + " says " + (conon ? "on" : "off") +
            ": every program follows the journal");
  return found;
}

// Leaves the settings unread, so the head can be told whatever they say, even when their file is
// absent. On success the hash is the whole output, which lets a script take it as it stands.
int head(const Args& operands) {
  if (!operands.empty()) return usage(kJournalHead, "journal head takes no operand");
  store::JournalStatus now;
  if (const sys::Err err = store::journalstatus(store::kJournalFile, now); err.failed())
    return unreadable(err);
  // Comes before the test for an empty head, so that a file whose last line is no entry is told as
  // such and not as one without entries.
  if (now.damaged) {
    fail(store::kJournalFile, "its last line is no entry of the journal");
    return kRefused;
  }
  if (now.head.empty()) {
    fail(store::kJournalFile, now.present ? "holds no entry" : "absent: the journal was never on");
    return kRefused;
  }
  std::printf("%s\n", now.head.c_str());
  return kDone;
}

// The flag is filled in when the command line is parsed, after this function has returned. The
// bool is therefore shared: the copy of the pointer held by run keeps it alive, where a plain
// local would be gone.
Declared declareon() {
  auto reads = std::make_shared<bool>(false);
  Declared d;
  d.options = {cli::flag({"--reads"},
                         "keep the reads too: searches, lists, the tool's find, list, export\n"
                         "and backup, and failed sign-ins",
                         *reads)};
  // The flag is looked at when run is called, not when the lambda is made; at that earlier moment
  // it would still be false.
  d.run = [reads](const Args& operands) {
    if (!operands.empty()) return usage(kJournalOn, "journal on takes no operand");
    return turn(true, *reads);
  };
  return d;
}

// Needs no shared state, as there is no option to carry over. The second false only fills the
// reads argument, which does not alter the mode wanted when turning off.
Declared declareoff() {
  return {{}, [](const Args& operands) {
            if (!operands.empty()) return usage(kJournalOff, "journal off takes no operand");
            return turn(false, false);
          }};
}

Declared declarestatus() {
  return {{}, status};
}

Declared declarehead() {
  return {{}, head};
}

}  // namespace

// The exit text has to stay in step with what turn returns: its kRefused covers both a refusal
// that changed nothing and an entry written without the settings following.
const Subcommand kJournalOn = {
    "journal on",
    "turns the journal of the register's changes on",
    "",
    cli::Complete::nothing,
    "Begins the journal, vardock.journal beside the register (mode 0600, owned as the\n"
    "register), with an entry holding the register's record count, its SHA-256 and the SHA-256\n"
    "of its records' digests: the start that every later check replays from. From then on every\n"
    "change of every program is written there, durably, before it is made, and vardock.conf\n"
    "says \"journal = on\" (programs older than the journal refuse that file). Under the\n"
    "register's lock, so that no change falls between. Given again after journal off, it\n"
    "begins a new start in the same file; given when the journal is on, it says so and writes\n"
    "nothing, unless --reads is added or left out.\n",
    "Exit status: 0 done, 1 not turned on (nothing changed, or the entry written and the\n"
    "settings not: then every program follows the entry), 2 a file that cannot be read.\n",
    declareon};

const Subcommand kJournalOff = {
    "journal off",
    "turns the journal off, keeping its file",
    "",
    cli::Complete::nothing,
    "Ends the journal with an entry holding the register's state, under the register's lock,\n"
    "and removes the journal's line from vardock.conf. vardock.journal is kept as it is.\n",
    "Exit status: 0 done, 1 not turned off, 2 a file that cannot be read.\n",
    declareoff};

// Findings and failures to read are kept apart in the exit status: a damaged or torn journal is
// still one that could be read, so it ends as a finding.
const Subcommand kJournalStatus = {
    "journal status",
    "whether the journal is on, and what its file holds",
    "",
    cli::Complete::nothing,
    "Tells what vardock.conf says of the journal, how many entries vardock.journal holds, its\n"
    "size, the time of its last entry and its head (the hash of the last entry); and as\n"
    "findings, a file that disagrees with the settings (every program follows the file), a\n"
    "torn last line, a last line that is no entry and a change left without an outcome.\n",
    "Exit status: 0 nothing to tell, 1 findings, 2 a file that cannot be read.\n",
    declarestatus};

// An absent file, one without entries and one with a damaged last line end with the same status;
// only the message tells them apart.
const Subcommand kJournalHead = {
    "journal head",
    "the hash of the journal's last entry",
    "",
    cli::Complete::nothing,
    "Prints the head of the journal: the SHA-256 of its last entry, which every entry after it\n"
    "chains to. Keep it outside the station (on paper, in another system's log): journal\n"
    "verify --head HASH then proves that the journal still holds that entry and every one\n"
    "before it.\n",
    "Exit status: 0 done, 1 no entry to tell, 2 a file that cannot be read.\n",
    declarehead};

}  // namespace admin
