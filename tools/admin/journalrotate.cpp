// journal rotate: the journal's file ends with an entry that names the name it is kept under, and a
// new one begins with an entry that continues the chain from it, with the register's state then.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "admin.h"
#include "journalled.h"
#include "journalread.h"
#include "store/atomicfile.h"
#include "store/datafile.h"
#include "store/journal.h"
#include "store/lock.h"
#include "sys/sys.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace admin {

namespace {

int run(const Args& operands) {
  if (!operands.empty()) return usage(kJournalRotate, "takes no operand");
  const char* const nothing = "; nothing was rotated";
  sys::FileStat st;
  if (sys::calls().lstat(store::kJournalFile, &st) != 0) {
    fail(store::kJournalFile, std::string("there is no journal here") + nothing);
    return kUsage;
  }
  store::Journal journal = stationjournal();
  Waiting waiting;
  // The register's exclusive lock first, as a change takes it: the state the new file starts
  // from is the register's at the rotation, and no change comes between.
  store::DataFile reg(&waiting);
  const store::Failure opened = reg.open(store::DataFile::Mode::update);
  if (opened.failed() && !opened.absent()) {
    fail(store::kDataFile, openerror(opened) + nothing);
    return kRefused;
  }
  // A change that a kill left without an outcome is settled in the file it belongs to.
  if (const store::Failure f = journal.resolve(); f.failed()) {
    unjournalled(f, nothing);
    return kRefused;
  }
  store::RegisterState state;
  if (const sys::Err err = store::registerstate(store::kDataFile, state); err.failed()) {
    fail(store::kDataFile, std::string("cannot be read: ") + std::strerror(err.no()) + nothing);
    return kUsage;
  }
  store::Locked held;
  if (const store::Failure f = held.open(store::kJournalFile, O_RDWR | O_BINARY | O_NOFOLLOW, 0600,
                                         store::Guard::journal, sys::LockMode::exclusive, &waiting);
      f.failed()) {
    unjournalled(f, nothing);
    return kRefused;
  }
  std::string bytes;
  if (const int err = readwhole(store::kJournalFile, bytes); err != 0) {
    fail(store::kJournalFile, std::string("cannot be read: ") + std::strerror(err) + nothing);
    return kUsage;
  }
  // A torn last line is no entry: cut, as the next append would.
  bytes.resize(bytes.rfind('\n') == std::string::npos ? 0 : bytes.rfind('\n') + 1);
  // The last entry, and whether the journal is on: its last word is not `off`.
  Json last;
  long long count = 0;
  std::string word;
  bool whole = true;
  eachline(bytes, [&](std::string_view line, long long, bool) {
    Json e = Json::parse(line, nullptr, false);
    whole = e.is_object();
    if (!whole) return true;
    ++count;
    const std::string op = textof(e, "op");
    if (op == "on" || op == "off" || op == "continued") word = op;
    last = std::move(e);
    return true;
  });
  if (count == 0 || word.empty() || word == "off") {
    fail(store::kJournalFile,
         std::string(count == 0 ? "holds no entry" : "is off: a journal is rotated while on") +
             nothing);
    return kRefused;
  }
  if (!whole || numberof(last, "seq") < 0 || textof(last, "hash").empty()) {
    fail(store::kJournalFile,
         "its last line is no entry (see vardock-admin journal verify)" + std::string(nothing));
    return kRefused;
  }
  const std::string kept = freename(std::string(store::kJournalFile) + "-" + utcstamp(), "");
  const long long seq = numberof(last, "seq");
  const Json end = journal.entry(seq + 1, textof(last, "hash"),
                                 {{"op", "rotate"},
                                  {"code", nullptr},
                                  {"position", nullptr},
                                  {"file", kept},
                                  {"next", store::kJournalFile}},
                                 nullptr);
  const std::string head = end["hash"].get<std::string>();
  const Json begin = journal.entry(seq + 2, head,
                                   {{"op", "continued"},
                                    {"code", nullptr},
                                    {"position", nullptr},
                                    {"file", kept},
                                    {"head", head},
                                    {"records", state.records},
                                    {"digests_sha256", state.digests},
                                    {"tail", state.tail}},
                                   nullptr);
  // The old file is kept whole under its new name first, never over another file; only then does
  // the new one replace the journal's name, in one rename. A kill between leaves the journal as it
  // was and a copy beside it.
  const int perms = st.perms & 07777;
  store::AtomicFile old;
  const std::string endline = end.dump() + "\n";
  sys::Err err = old.create(kept.c_str(), perms, store::heirof(store::kJournalFile));
  if (!err.failed()) err = old.write(bytes.data(), bytes.size());
  if (!err.failed()) err = old.write(endline.data(), endline.size());
  if (!err.failed()) err = old.commit(store::AtomicFile::Replace::never);
  if (err.failed()) {
    fail(kept, std::string("cannot be written: ") + std::strerror(err.no()) + nothing);
    return kRefused;
  }
  store::AtomicFile fresh;
  const std::string beginline = begin.dump() + "\n";
  err = fresh.create(store::kJournalFile, perms);
  if (!err.failed()) err = fresh.write(beginline.data(), beginline.size());
  held.beforereplace();
  if (!err.failed()) err = fresh.commit();
  if (err.failed()) {
    old.unplace();
    fail(store::kJournalFile,
         std::string("cannot be replaced: ") + std::strerror(err.no()) + nothing);
    return kRefused;
  }
  std::printf("%s kept as %s (%lld entries, head %s); %s continues from it\n", store::kJournalFile,
              kept.c_str(), count + 1, head.c_str(), store::kJournalFile);
  return kDone;
}

Declared declare() {
  return {{}, run};
}

}  // namespace

const Subcommand kJournalRotate = {
    "journal rotate",
    "keeps the journal's file under a dated name and starts a new one chained to it",
    "",
    cli::Complete::nothing,
    "Under the register's lock and the journal's, ends vardock.journal with an entry that names\n"
    "the name it is kept under, vardock.journal-YYYYMMDD-HHMMSS (the time in UTC), and starts a\n"
    "new vardock.journal whose first entry names that file and its head and holds the register's\n"
    "state then, from which journal verify replays. The kept file is written whole before the\n"
    "new one takes the journal's name, so however it ends the journal is the old file or the new\n"
    "one. Keep the kept files as long as the station's rules ask; journal verify FILE... checks\n"
    "them in order.\n",
    "Exit status: 0 rotated, 1 refused or failed (nothing changed), 2 a file that cannot be\n"
    "read.\n",
    declare};

}  // namespace admin
