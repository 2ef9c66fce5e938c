// The data file "filename" and the scratch file "temp": whole 386-byte records, read in large
// blocks.
#pragma once

#include <cstddef>

#include "store/fd.h"
#include "store/record.h"

namespace store {

constexpr const char kDataFile[] = "filename";
constexpr const char kScratchFile[] = "temp";

// Records in blocks of this many bytes, a whole number of records (about 190 KiB).
constexpr std::size_t kBlockRecords = 512;
constexpr std::size_t kBlockBytes = kBlockRecords * kRecordSize;

class DataFile {
 public:
  enum class Mode {
    adding,   // read anywhere, append at the end; created (mode 0600) when absent
    reading,  // must exist
    update,   // must exist; read and rewrite in place
  };

  DataFile() = default;
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens `path` (the data file unless a test says otherwise). False when it cannot be opened.
  bool open(Mode mode, const char* path = kDataFile);
  bool isopen() const { return fd_.valid(); }
  void close();
  // Permission bits of the open file.
  int perms() const { return perms_; }

  // Positions at the first record.
  bool rewind();
  // The next whole record, in place in the read block: valid until the next call on this file.
  // Scans compare there and copy only the records they keep, at the speed of the read itself.
  // nullptr where next(r) returns false.
  const record* next();
  // Reads the next whole record into r. False at the end, at a trailing piece shorter than a
  // record, or on a read error (then failed() is true).
  bool next(record& r);
  bool failed() const { return failed_; }
  // Once next() has met the end: the length of the piece shorter than a record that ends the file,
  // 0 when it ends on a whole record.
  std::size_t trailing() const { return ended_ && !failed_ ? len_ - pos_ : 0; }

  // Writes r as one whole record at the last whole-record boundary, so a trailing short piece is
  // overwritten, and makes it durable. On failure the file is cut back to its old whole records.
  bool append(const record& r);
  // The same for count records in one write: either all of them are in the file or none is.
  bool append(const record* records, std::size_t count);

  // Writes r over the record that next() returned last, makes it durable and reads it back into r,
  // so what is shown is what the file now holds. On failure the old bytes are written back, so the
  // record stays as it was unless the device refuses that too.
  bool rewritecurrent(record& r);
  // After a failed rewritecurrent: true when the record is known to be as it was before.
  bool rewriteundone() const { return undone_; }

 private:
  bool fill();

  Fd fd_;
  unsigned char block_[kBlockBytes];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  long long offset_ = 0;    // file offset of block_[0]
  long long current_ = -1;  // file offset of the record next() returned last
  bool ended_ = false;
  bool failed_ = false;
  int perms_ = 0600;
  bool undone_ = true;
};

// The scratch file of a delete. Removed when it goes out of scope unless it replaced the data file.
class Scratch {
 public:
  Scratch() = default;
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Creates or empties `path` without following a symbolic link, with the permission bits of the
  // data file that it will replace.
  bool open(const DataFile& like, const char* path = kScratchFile);
  bool isopen() const { return fd_.valid(); }

 private:
  friend bool deletebycopying(DataFile&, Scratch&, const char*, std::size_t, const char*);
  Fd fd_;
  const char* path_ = nullptr;
  unsigned char block_[kBlockBytes];
};

// Copies every record that code[0, len) does not name (hascode) from `data` to `scratch`, in
// order, then replaces `target` with the scratch file by an atomic rename: at every instant
// `target` holds either all its old records or exactly the kept ones. Both files are closed
// afterwards. On any failure the data file is left as it was, the scratch file is removed and false
// is returned.
bool deletebycopying(DataFile& data, Scratch& scratch, const char* code, std::size_t len,
                     const char* target = kDataFile);

}  // namespace store
