// The data file "filename" and the scratch file "temp": whole 386-byte records, read in large
// blocks.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "store/atomicfile.h"
#include "store/lock.h"
#include "store/progress.h"
#include "store/record.h"
#include "sys/err.h"
#include "sys/fd.h"

namespace store {

constexpr const char kDataFile[] = "filename";
constexpr const char kScratchFile[] = "temp";

// Records in blocks of this many bytes, a whole number of records (about 190 KiB).
constexpr std::size_t kBlockRecords = 512;
constexpr std::size_t kBlockBytes = kBlockRecords * kRecordSize;
// A delete writes its copy in blocks of this many bytes, a whole number of records (about 1 MiB).
constexpr std::size_t kCopyBytes = 2716 * kRecordSize;

class Scratch;

// How a rewrite of one record ended.
enum class Rewritten {
  rewritten,
  undone,   // not rewritten: the record is known to be as it was
  damaged,  // not rewritten, and the old bytes could not be put back either
};

// Removes the scratch file that this process is making, if there is one. Async-signal-safe: for
// the handler of a signal that ends the program in the middle of a delete.
void removescratchnow();

// The note that a long append (an import's) keeps beside the data file while it writes: the file's
// length before it, made durable before the first record is written and removed only once all of
// them are. A note found at an open for a change is what a kill or a power cut left: the file is
// cut back to that length first, so an append is in the file whole or not at all.
constexpr const char kAppendNoteSuffix[] = ".append";

// Cuts the file of the long append under way in this process back to its old length and removes
// the note, if one is under way. Async-signal-safe: for the handler of a signal that ends the
// program in the middle of an import.
void undoappendnow();

// How a delete by copying ended.
enum class Copied {
  replaced,   // `target` now holds exactly the kept records
  nomatch,    // no record had the code: `target` is left as it was, not rewritten
  failed,     // `target` is left as it was
  noscratch,  // the scratch file could not be made (errno tells why): `target` is left as it was
  stopped,    // the caller's check before the replace refused it: `target` is left as it was
};

// A record that a delete drops: its index in the file before the delete, and its bytes.
struct Dropped {
  long long position;
  record r;
};
// Asked by a delete by copying once its copy is whole and durable, just before the rename, with
// every record it drops, in file order (the journal's entry is written there): false stops it.
using BeforeReplace = std::function<bool(const std::vector<Dropped>&)>;

// What a scan that read the data file to its end under one lock saw of it, so that a change made
// later under the exclusive lock can read only what was appended since (appendnew): the file
// (device and inode), where its whole records ended, its size and its modification time then.
struct Seen {
  // Every record was read under one lock, held to the end, and no long append's note was beside
  // the file (whose records a later open for a change may cut off again). Nothing else counts
  // unless this is true.
  bool whole = false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long records = 0;  // bytes: the end of the last whole record
  long long size = 0;
  long long mtime = 0;
  unsigned char last[kRecordSize] = {};  // the last whole record, when there is one
};

// The data file. A file opened for adding or for update is held under the exclusive lock from its
// opening to its closing, for one change; one opened for reading holds the shared lock from its
// opening (and again from the first read after each pause) until pause() or close(), so a scan
// never sees a record half written. A scan pauses before anything it shows, so that no lock is
// held while a session writes to its terminal or waits for its operator.
class DataFile {
 public:
  enum class Mode {
    adding,   // read anywhere, append at the end; created (mode 0600) when absent
    reading,  // must exist
    update,   // must exist; read and rewrite in place
  };

  // `listener` is told when a lock keeps this file waiting, and of each scan's progress: a scan's
  // work begins at its first block and ends at the file's end, a failure, pause(), rewind(), a
  // write, close() or the end of this object, whichever comes first.
  explicit DataFile(Listener* listener = nullptr) : listener_(listener) {}
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Whether a symbolic link at `path` is refused (ELOOP), as it is in the register's place, or
  // followed, as for a backup that the administrator's tool restores from.
  enum class Links { refuse, follow };

  // Opens `path` (the data file unless a test says otherwise): what stopped it, when it cannot be
  // opened or, for a change, locked.
  [[nodiscard]] Failure open(Mode mode, const char* path = kDataFile, Links links = Links::refuse);
  bool isopen() const { return file_.isopen(); }
  void close();
  // Of the open file: its permission bits, owner, group, and size when it was opened.
  int perms() const { return opened_.perms; }
  unsigned uid() const { return opened_.uid; }
  unsigned gid() const { return opened_.gid; }
  long long size() const { return opened_.size; }
  // The descriptor, for what the store asks the system about the open file.
  int fd() const { return file_.fd(); }
  // Gives back the exclusive lock of a change before the file is closed (the rest of a delete).
  void unlock() { file_.unlock(); }
  // A scan that is about to show something or wait for its operator: lets go of the lock (on
  // Windows, of the file itself) until the scan reads on; the records already read stay valid.
  void pause();

  // Positions at the first record; rewindto at the record that starts at byte `at`.
  bool rewind() { return rewindto(0); }
  bool rewindto(long long at);
  // The next whole record, in place in the read block: valid until the next call on this file.
  // Scans compare there and copy only the records they keep, at the speed of the read itself.
  // nullptr where next(r) returns false.
  const record* next();
  // Reads the next whole record into r. False at the end, at a trailing piece shorter than a
  // record, or on a read error (then failed() is true).
  bool next(record& r);
  bool failed() const { return failed_; }
  // Once next() has met the end of a scan from the first record that never paused: what it saw,
  // asked under the lock that the scan still holds. Not whole otherwise.
  Seen seen() const;
  // Of a file opened for adding or update, under its exclusive lock: positions at the first record
  // that `seen` did not read, when this is the same file, no shorter than its records were, not
  // modified since at the same size, and with the same last record where that one ended (a
  // reused inode number shows there); else at the first record, as rewind().
  bool rewindafter(const Seen& seen);
  // Once next() has met the end: the length of the piece shorter than a record that ends the file,
  // 0 when it ends on a whole record.
  std::size_t trailing() const { return ended_ && !failed_ ? len_ - pos_ : 0; }

  // Writes r as one whole record at the last whole-record boundary, so a trailing short piece is
  // overwritten, and makes it durable. On failure the file is cut back to its old whole records.
  [[nodiscard]] sys::Err append(const record& r);
  // The same for count records in one write: either all of them are in the file or none is.
  [[nodiscard]] sys::Err append(const record* records, std::size_t count);

  // A long append, in pieces, all or nothing whatever way the program ends: beginappend notes the
  // length before it durably beside the file (kAppendNoteSuffix), appendmore writes records after
  // the last whole one, commitappend makes them durable and only then removes the note;
  // abandonappend (and a signal's undoappendnow, and the next open for a change after a kill)
  // cuts the file back to the noted length. Only on a file opened for adding. A failed appendmore
  // or commitappend has already cut the file back.
  [[nodiscard]] sys::Err beginappend();
  [[nodiscard]] sys::Err appendmore(const record* records, std::size_t count);
  [[nodiscard]] sys::Err commitappend();
  void abandonappend();
  // At this open for a change, the bytes that an interrupted long append had left and that were
  // cut off; 0 when there was none.
  long long cutback() const { return cutback_; }
  // Of an open file, without changing it: the length that a long append's note beside it would
  // cut it back to (under the shared lock: one that a kill or a power cut stopped); -1 when no
  // note is there for this file.
  long long notedlength() const;
  // Whether a scan read without the shared lock, because the file system keeps no locks (ENOLCK):
  // another session's change may then come between its blocks.
  bool unlocked() const { return unlocked_; }

  // Writes r over the record that next() returned last, makes it durable and reads it back into r,
  // so what is shown is what the file now holds. On failure the old bytes are written back, so the
  // record stays as it was (undone) unless the device refuses that too (damaged).
  [[nodiscard]] Rewritten rewritecurrent(record& r);

 private:
  friend Copied deletebycopying(DataFile&, Scratch&, const char*, std::size_t, const char*,
                                const char*, const BeforeReplace&);
  friend sys::Err replacedata(DataFile&, AtomicFile&);
  bool fill();
  bool resume();
  long long unseenfrom(const Seen& seen) const;
  bool recover();
  void endappend(bool cut);

  Listener* listener_;
  const char* path_ = kDataFile;
  Work work_;  // before file_: its end is told once the lock is given back
  Locked file_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  long long offset_ = 0;       // file offset of block_[0]
  long long current_ = -1;     // file offset of the record next() returned last
  long long from_ = 0;         // where the scan started
  long long cutback_ = 0;      // what this open cut off after an interrupted long append
  long long appendfrom_ = -1;  // while a long append is under way: the noted length
  sys::FileStat opened_;       // the file as it was when opened
  bool exclusive_ = false;
  bool ended_ = false;
  bool failed_ = false;
  bool interrupted_ = false;  // the scan has paused, or the file was written, since it started
  bool unlocked_ = false;
  unsigned char block_[kBlockBytes];
  char note_[512] = "";
  unsigned char last_[kRecordSize];  // the last whole record of the block before this one
};

// Whether a long append's note is beside the data file at `path`: one under way in another
// process, or one that a kill or a power cut left.
bool appendnoted(const char* path = kDataFile);

// The scratch file of a delete. Removed when it goes out of scope unless it replaced the data file.
class Scratch {
 public:
  Scratch() = default;
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Whether a scratch file may be made at `path`: nothing is there, or a regular file that a
  // stopped delete left (open replaces it). Anything else is not ours, and stops a delete.
  static bool possible(const char* path = kScratchFile);

  // Creates a fresh `path`, never an existing file (O_CREAT|O_EXCL|O_NOFOLLOW), with the
  // permission bits of the data file it will replace. A regular file left there by a stopped
  // delete is removed first; anything else there (a directory, a symbolic link, a FIFO) is
  // not ours and stops it. Only under the data file's exclusive lock: no other delete uses the
  // name then. What stopped it: the system, or something not ours there (Why::notregular).
  [[nodiscard]] Failure open(const DataFile& like, const char* path = kScratchFile);
  bool isopen() const { return fd_.valid(); }

 private:
  friend Copied deletebycopying(DataFile&, Scratch&, const char*, std::size_t, const char*,
                                const char*, const BeforeReplace&);
  sys::Fd fd_;
  const char* path_ = nullptr;
  std::unique_ptr<unsigned char[]> block_;  // kCopyBytes, once open
};

// Copies every record that code[0, len) does not name (hascode) from `data` to `scratch`, in
// order, then, when a record was dropped, replaces `target` with the scratch file by an atomic
// rename: at every instant `target` holds either all its old records or exactly the kept ones.
// Nothing is written until the first record with the code is read: a code that no record has
// costs a read of the register and no more. The scratch file (unless already open) is made then,
// at `scratchpath`; what lies before that record is copied inside the kernel where the system
// can, the rest in blocks of kCopyBytes. `data` keeps the lock it was opened with until the
// rename is done. Afterwards the scratch file is closed, and gone unless it replaced `target`;
// `data` is closed, except after a replace on POSIX: there it holds the old file, unlocked, until
// the caller closes it, which frees the old file's blocks at a moment the caller chooses. Given
// `before`, the dropped records are gathered and it is asked just before the rename.
Copied deletebycopying(DataFile& data, Scratch& scratch, const char* code, std::size_t len,
                       const char* target = kDataFile, const char* scratchpath = kScratchFile,
                       const BeforeReplace& before = {});

// Places `fresh` (created beside the data file, written) over the file that `data` holds under its
// exclusive lock (opened for adding or update) by an atomic rename, and closes `data`: no change of
// another session falls between what was read and the replace. On failure the data file is left
// as it was.
[[nodiscard]] sys::Err replacedata(DataFile& data, AtomicFile& fresh);

}  // namespace store
