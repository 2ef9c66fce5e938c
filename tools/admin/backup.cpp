// backup: a copy of the register's whole records taken under its lock, written beside DEST and
// renamed into place, with the count and the SHA-256 of the copy.
#include <cstdio>
#include <cstring>
#include <string>

#include "admin.h"
#include "journalled.h"
#include "store/atomicfile.h"
#include "store/sha256.h"
#include "sys/sys.h"

namespace admin {

namespace {

// Into a directory: a name of its own there, dated, for a backup a night. A symbolic link to one
// is refused as any link that names no device or FIFO.
std::string destination(const std::string& given) {
  sys::FileStat st;
  if (sys::calls().lstat(given.c_str(), &st) != 0 || !st.directory) return given;
  std::string dir = given;
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  return freename(dir + "vardock-" + utcstamp(), ".backup");
}

int run(const Args& operands) {
  if (operands.size() != 1) return usage(kBackup, "give the file or directory to write, DEST");
  const std::string dest = destination(operands[0]);
  const bool dated = dest != operands[0];

  store::Sha256 digest;
  if (!digest.ok()) {
    fail(dest, "libgcrypt cannot compute a SHA-256; nothing was written");
    return kRefused;
  }
  const char* const nothing = "; nothing was written";
  store::Journal journal = stationjournal();
  // Before the register's lock: a FIFO's open waits for its reader.
  Destination copy;
  if (!copy.open(dest, nothing)) return kRefused;
  Waiting waiting;
  store::DataFile file(&waiting);
  long long count = 0;
  bool streamed = false;
  {
    // The copy reads without a pause, so it holds the shared lock from its first block to its
    // last: one state of the register, no change half in.
    bool absent = false;
    if (!openregister(file, absent) && !absent) return kUsage;
    // No register yet: a backup of no record, so that a backup every night from the first on
    // neither fails nor leaves a gap.
    if (absent) std::fprintf(copy.stream() ? stderr : stdout, "%s\n", kNoRecordYet);
    int err = 0;
    if (!absent)
      count = copyrecords(file, copy.fd(), err,
                          [&digest](const char* p, std::size_t n) { digest.add(p, n); });
    if (scanfailed(file)) return kUsage;
    file.close();
    streamed = copy.stream();
    // A dated name is never written over: it may be another backup's, made meanwhile.
    if (err == 0)
      err = copy.commit(dated ? store::AtomicFile::Replace::never
                              : store::AtomicFile::Replace::existing);
    if (err != 0) {
      fail(dest, std::string("cannot be written: ") + std::strerror(err));
      return kRefused;
    }
  }
  const std::string sha = digest.hex();
  // Written into a device or a FIFO (standard output, say), the copy is all that goes there.
  std::fprintf(streamed ? stderr : stdout, "%s, %s bytes\n%s  %s\n",
               counted(count, "record").c_str(),
               std::to_string(count * static_cast<long long>(kRecordSize)).c_str(), sha.c_str(),
               dest.c_str());
  noteread(journal, {{"op", "backup"},
                     {"to", disclosedto(dest)},
                     {"records", count},
                     {"what", "register"},
                     {"sha256", sha}});
  // The journal's head beside the copy's digest, to be kept with it outside the station: a
  // journal rewritten from its start since can no longer hold it (journal verify --head).
  store::JournalStatus now;
  if (!store::journalstatus(store::kJournalFile, now).failed() && !now.head.empty())
    std::fprintf(streamed ? stderr : stdout, "journal head %s (entry %lld)\n", now.head.c_str(),
                 now.seq);
  return kDone;
}

Declared declare() {
  return {{}, run};
}

}  // namespace

const Subcommand kBackup = {
    "backup",
    "a consistent copy of the register, with its SHA-256",
    "DEST",
    cli::Complete::file,
    "Copies the register's whole records to DEST under the register's lock, so no change is\n"
    "half in the copy: written to a temporary file beside DEST, synced, renamed over DEST, with\n"
    "mode 0600. Prints the count of records and bytes, then the SHA-256 of the copy and its\n"
    "name as sha256sum prints them (so sha256sum -c can check it later), and with a journal\n"
    "its head (see journal head), to keep with the copy. A trailing piece\n"
    "shorter than a record is left out and told.\n"
    "A character device or a FIFO as DEST, or a symbolic link to one (/dev/stdout), is written\n"
    "straight into, and the count and SHA-256 go to standard error. The register itself (by\n"
    "another name or a hard link too) and a symbolic link to anything else are refused. A DEST\n"
    "that is a directory gets a file of its own there, vardock-YYYYMMDD-HHMMSS.backup (the time\n"
    "in UTC), never over another. A station without a register yet gets a backup of no record,\n"
    "and is told so.\n",
    "Exit status: 0 done, 1 not written, 2 a usage error or a register that cannot be\n"
    "read (none yet is no error).\n",
    declare};

}  // namespace admin
