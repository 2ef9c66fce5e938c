// restore: replaces the register with a checked copy, atomically and under the register's lock,
// keeping the one it replaces as filename.before-restore.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "admin.h"
#include "journalled.h"
#include "store/atomicfile.h"
#include "sys/fd.h"
#include "sys/sys.h"

namespace admin {

namespace {

const std::string kKept = std::string(store::kDataFile) + ".before-restore";

// How a copy into a temporary file ended.
struct Copy {
  long long count = 0;
  int status = kDone;  // kUsage: the source could not be read; kRefused: the copy not written
};

// Copies the whole records of `from` into `to`, telling why when it cannot: a write that fails is
// told by the temporary file it failed in.
Copy copied(store::DataFile& from, const std::string& name, store::AtomicFile& to,
            const char* nothing) {
  int err = 0;
  Copy c;
  c.count = copyrecords(from, to.fd(), err);
  if (from.failed()) {
    fail(name, std::string("cannot be read to its end: ") + std::strerror(errno) + nothing);
    c.status = kUsage;
  } else if (err != 0) {
    fail(to.temppath(), "the copy being made for " + to.path() +
                            " cannot be written: " + std::strerror(err) + nothing);
    c.status = kRefused;
  }
  return c;
}

// The restore's entry: the register replaced and the copy replacing it (written to its temporary
// file, not yet in place), read again under the lock.
store::Failure journalrestore(store::Journal& journal, const std::string& src,
                              store::AtomicFile& fresh, long long* seq) {
  if (!journal.mightwrite()) return {};
  // An absent register reads as one of no record.
  store::RegisterState was, now;
  sys::Err err = store::registerstate(store::kDataFile, was);
  if (!err.failed()) err = store::registerstate(fresh.temppath().c_str(), now);
  if (err.failed()) return store::Failure::system(err);
  store::json skeleton = {{"op", "restore"},
                          {"code", nullptr},
                          {"position", nullptr},
                          {"size", was.records * static_cast<long long>(kRecordSize) + was.tail},
                          {"from", store::jsontext(src)},
                          {"old_records", was.records},
                          {"old_sha256", was.sha256},
                          {"new_records", now.records},
                          {"new_sha256", now.sha256},
                          {"new_digests_sha256", now.digests}};
  return journal.intend(std::move(skeleton), nullptr, seq);
}

int run(bool empty, const Args& operands) {
  if (operands.size() != 1) return usage(kRestore, "give the copy to restore, SRC");
  const std::string& src = operands[0];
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
  const store::Failure unopened = old.open(store::DataFile::Mode::update);
  const bool present = !unopened.failed();
  if (!present && !unopened.absent()) {
    fail(store::kDataFile, openerror(unopened) + nothing);
    return kUsage;
  }
  store::AtomicFile kept;
  // The copy an earlier restore kept stays: this one is kept beside it under a dated name.
  sys::FileStat st;
  const std::string keep =
      sys::calls().lstat(kKept.c_str(), &st) != 0 ? kKept : freename(kKept + "-" + utcstamp(), "");
  if (present) {
    if (const sys::Err err = kept.create(keep.c_str()); err.failed()) {
      fail(keep, std::string("cannot be created: ") + std::strerror(err.no()) + nothing);
      return kRefused;
    }
  }

  store::DataFile from;
  if (const store::Failure failure =
          from.open(store::DataFile::Mode::reading, src.c_str(), store::DataFile::Links::follow);
      failure.failed()) {
    fail(src, openerror(failure) + nothing);
    return kUsage;
  }
  store::AtomicFile fresh;
  if (const sys::Err err = fresh.create(store::kDataFile, present ? old.perms() : 0600);
      err.failed()) {
    fail(store::kDataFile, std::string("cannot create a temporary file beside it: ") +
                               std::strerror(err.no()) + nothing);
    return kRefused;
  }
  const Copy got = copied(from, src, fresh, nothing);
  if (got.status != kDone) return got.status;
  const long long count = got.count;
  if (from.trailing() > 0) {
    fail(src, "is not whole records: a piece of " +
                  counted(static_cast<long long>(from.trailing()), "byte") + " follows its " +
                  counted(count, "record") + " of " + std::to_string(kRecordSize) + " bytes" +
                  nothing);
    return kRefused;
  }
  // An empty file is as a rule a backup that went wrong, not a wish to empty the register.
  if (count == 0 && !empty) {
    fail(src, std::string("holds no record: restoring it would empty the register (give --empty "
                          "for that)") +
                  nothing);
    return kRefused;
  }
  from.close();

  if (present) {
    const Copy keeping = copied(old, store::kDataFile, kept, nothing);
    if (keeping.status != kDone) return keeping.status;
    if (old.trailing() > 0) {
      // Kept byte for byte: the piece too belongs to the register being replaced.
      fail(store::kDataFile, "ends in a piece of " +
                                 counted(static_cast<long long>(old.trailing()), "byte") +
                                 "; save it first with vardock-admin check --repair" + nothing);
      return kRefused;
    }
    // Never over a file of that name: it may be the register an earlier restore replaced.
    if (const sys::Err err = kept.commit(store::AtomicFile::Replace::never); err.failed()) {
      fail(keep, (err.no() == EEXIST
                      ? std::string("was made meanwhile: run the restore again")
                      : std::string("cannot be put in place: ") + std::strerror(err.no())) +
                     nothing);
      return kRefused;
    }
  }
  // Under the lock still, before the register is replaced: the journal's entry of both files.
  store::Journal journal = stationjournal();
  long long seq = 0;
  if (const store::Failure failure = journalrestore(journal, src, fresh, &seq); failure.failed()) {
    kept.unplace();
    unjournalled(failure, nothing);
    return kRefused;
  }
  // Without a register, never over one that another session made meanwhile.
  const sys::Err err =
      present ? store::replacedata(old, fresh) : fresh.commit(store::AtomicFile::Replace::never);
  if (seq > 0) static_cast<void>(journal.settle(seq, !err.failed()));
  if (err.failed()) {
    kept.unplace();
    fail(store::kDataFile,
         (err.no() == EEXIST ? std::string("was made by another session meanwhile")
                             : std::string("cannot be replaced: ") + std::strerror(err.no())) +
             nothing);
    return kRefused;
  }
  std::printf("%s restored from %s", counted(count, "record").c_str(), src.c_str());
  if (present) std::printf("; the register replaced is kept as %s", keep.c_str());
  std::printf("\n");
  return kDone;
}

Declared declare() {
  auto empty = std::make_shared<bool>(false);
  Declared d;
  d.options = {cli::flag({"--empty"},
                         "restore from a SRC that holds no record, which empties the register;\n"
                         "without it such a SRC is refused",
                         *empty)};
  d.run = [empty](const Args& operands) { return run(*empty, operands); };
  return d;
}

}  // namespace

const Subcommand kRestore = {
    "restore",
    "replaces the register with a checked copy, keeping the old one",
    "SRC",
    cli::Complete::file,
    "Checks that SRC is whole 386-byte records, else refuses it with the reason and changes\n"
    "nothing. Then, under the register's lock, keeps the register as filename.before-restore\n"
    "(or, where an earlier restore kept one there, as filename.before-restore-YYYYMMDD-HHMMSS,\n"
    "the time in UTC) and replaces it atomically with a copy of SRC.\n"
    "A write that fails (a full disk, say) is told with the file it failed in, and nothing is\n"
    "changed.\n",
    "Exit status: 0 done, 1 refused or failed (nothing changed), 2 a usage error or a file that\n"
    "cannot be read.\n",
    declare};

}  // namespace admin
