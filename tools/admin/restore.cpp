// restore: replaces the register with a checked copy, atomically and under the register's lock,
// keeping the one it replaces as filename.before-restore.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "admin.h"
#include "store/atomicfile.h"
#include "sys/fd.h"
#include "sys/sys.h"

namespace admin {

namespace {

const std::string kKept = std::string(store::kDataFile) + ".before-restore";

// Copies the whole records of `from` into `to`; the count, or -1 after telling why.
long long copied(store::DataFile& from, const std::string& name, store::AtomicFile& to) {
  int err = 0;
  long long count = copyrecords(from, to, err);
  if (from.failed()) {
    fail(name, std::string("cannot be read to its end: ") + std::strerror(errno));
    return -1;
  }
  if (err != 0) {
    fail(to.path(), std::string("cannot be written: ") + std::strerror(err));
    return -1;
  }
  return count;
}

// Whether two names are one file. Where the system gives no identity (Windows), never.
bool samefile(const char* a, const char* b) {
  sys::Fd fa = sys::openfile(a, O_BINARY | O_RDONLY | O_NONBLOCK, 0);
  sys::Fd fb = sys::openfile(b, O_BINARY | O_RDONLY | O_NONBLOCK, 0);
  sys::FileStat sa, sb;
  return fa.valid() && fb.valid() && sys::calls().fstat(fa.get(), &sa) == 0 &&
         sys::calls().fstat(fb.get(), &sb) == 0 && sa.inode != 0 && sa.device == sb.device &&
         sa.inode == sb.inode;
}

int run(const Args& operands) {
  if (operands.size() != 1) return usage(kRestore, "give the copy to restore, SRC");
  const std::string src = operands[0];
  const char* const nothing = "; nothing was restored";

  // The register itself as SRC would wait on the lock this restore holds.
  if (samefile(src.c_str(), store::kDataFile)) {
    fail(src, std::string("is the register itself") + nothing);
    return kUsage;
  }
  // Opened for update, the register is held under its exclusive lock until it is replaced: no
  // change of another session can fall between the copy kept and the replace.
  Waiting waiting;
  store::DataFile old(&waiting);
  const bool present = old.open(store::DataFile::Mode::update);
  if (!present && old.error() != ENOENT) {
    fail(store::kDataFile, openerror(old) + nothing);
    return kUsage;
  }
  store::AtomicFile kept;
  // The copy an earlier restore kept stays: this one is kept beside it under a dated name.
  sys::FileStat st;
  const std::string keep = sys::calls().lstat(kKept.c_str(), &st) != 0
                               ? kKept
                               : freename(kKept + "-" + utcstamp(), "");
  if (present) {
    if (int err = kept.create(keep.c_str())) {
      fail(keep, std::string("cannot be created: ") + std::strerror(err) + nothing);
      return kRefused;
    }
  }

  store::DataFile from;
  if (!from.open(store::DataFile::Mode::reading, src.c_str(), store::DataFile::Links::follow)) {
    fail(src, openerror(from) + nothing);
    return kUsage;
  }
  store::AtomicFile fresh;
  if (int err = fresh.create(store::kDataFile, present ? old.perms() : 0600)) {
    fail(store::kDataFile,
         std::string("cannot create a temporary file beside it: ") + std::strerror(err) + nothing);
    return kRefused;
  }
  const long long count = copied(from, src, fresh);
  if (count < 0) return kUsage;
  if (from.trailing() > 0) {
    fail(src, "is not whole records: a piece of " + std::to_string(from.trailing()) +
                  " bytes follows its " + counted(count, "record") + " of " +
                  std::to_string(kRecordSize) + " bytes" + nothing);
    return kRefused;
  }
  from.close();

  if (present) {
    if (copied(old, store::kDataFile, kept) < 0) return kUsage;
    if (old.trailing() > 0) {
      // Kept byte for byte: the piece too belongs to the register being replaced.
      fail(store::kDataFile, "ends in a piece of " + std::to_string(old.trailing()) +
                                 " bytes; save it first with vardock-admin check --repair" +
                                 nothing);
      return kRefused;
    }
    // Never over a file of that name: it may be the register an earlier restore replaced.
    if (int err = kept.commit(store::AtomicFile::Replace::never)) {
      fail(keep, (err == EEXIST ? std::string("was made meanwhile: run the restore again")
                                 : std::string("cannot be written: ") + std::strerror(err)) +
                      nothing);
      return kRefused;
    }
  }
  // Without a register, never over one that another session made meanwhile.
  const int err =
      present ? store::replacedata(old, fresh) : fresh.commit(store::AtomicFile::Replace::never);
  if (err != 0) {
    kept.unplace();
    fail(store::kDataFile,
         (err == EEXIST ? std::string("was made by another session meanwhile")
                        : std::string("cannot be replaced: ") + std::strerror(err)) +
             nothing);
    return kRefused;
  }
  std::printf("%s restored from %s", counted(count, "record").c_str(), src.c_str());
  if (present) std::printf("; the register replaced is kept as %s", keep.c_str());
  std::printf("\n");
  return kDone;
}

Declared declare() {
  return {{}, run};
}

}  // namespace

const Subcommand kRestore = {
    "restore", "replaces the register with a checked copy, keeping the old one", "SRC",
    cli::Complete::file,
    "Checks that SRC is whole 386-byte records, else refuses it with the reason and changes\n"
    "nothing. Then, under the register's lock, keeps the register as filename.before-restore\n"
    "(or, where an earlier restore kept one there, as filename.before-restore-YYYYMMDD-HHMMSS,\n"
    "the time in UTC) and replaces it atomically with a copy of SRC.\n",
    "Exit status: 0 done, 1 refused or failed (nothing changed), 2 a usage error or a file that\n"
    "cannot be read.\n",
    declare};

}  // namespace admin
