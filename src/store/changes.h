// The register's changes as several sessions make them. Each is decided under the exclusive lock,
// on what the file holds at that moment, not on what a scan showed before the operator answered:
// so a change told as done is in the register, whatever another session did meanwhile.
//
// Given a journal that is on, each change writes its entry durably under that same lock before
// the register is touched, and its outcome after: the journal's order is the register's. A
// journal that cannot be written refuses the change (`unjournalled`, the register untouched).
#pragma once

#include <cstddef>

#include "store/datafile.h"
#include "store/journal.h"
#include "store/lock.h"
#include "store/record.h"

namespace store {

// How a change ended, and what stopped it (none where nothing did).
template <class How>
struct Outcome {
  How how;
  Failure failure = Failure();
  long long need = 0, have = 0;  // bytes, for a change refused for want of room
};

enum class Added {
  added,
  exists,     // stored meanwhile by another session
  unread,     // the records could not all be read, so nobody can tell whether it is new
  unwritten,  // the file is cut back to its old whole records
  unlocked,
  unopened,
  unjournalled,  // its entry could not be written: not added
};
// Appends r unless a record whose code is the first `len` bytes of r.id is stored by now. Given
// what an earlier scan for that code saw (DataFile::seen), it reads only the records appended
// since, when the register is still that file and no shorter: a modify never changes a code, a
// delete or a restore replaces the file (another inode), and the only cut of whole records, that
// of a stopped long append, cuts back to the length the file had when that append began, which
// is past the scan's end unless its note was there at the scan (then nothing was seen whole).
// A file of the same size modified since is read whole again, as is any other.
Outcome<Added> appendnew(const record& r, std::size_t len, Listener* listener,
                         const char* path = kDataFile, const Seen* seen = nullptr,
                         Journal* journal = nullptr);

enum class Saved {
  saved,
  gone,      // no record has the code any more
  unread,    // the records could not be read as far as one with the code
  notsaved,  // the record is left as it was
  damaged,   // not saved, and the old record could not be put back either
  unlocked,
  unopened,
  unjournalled,  // its entry could not be written: the record is left as it was
};
// Finds again the first record whose code is code[0, len), writes bytes [from, from + n) of r
// into it (one field, or all but the code) and reads it back into r, so that r is what the file
// then holds, another session's change to another field included. r is left alone otherwise.
// `field` is the journal's name for the change: the dialogue's field number (1 to 17), or 18 for
// all but the code.
Outcome<Saved> rewritefields(const char* code, std::size_t len, record& r, std::size_t from,
                             std::size_t n, Listener* listener, const char* path = kDataFile,
                             Journal* journal = nullptr, int field = 0);

enum class Removed {
  removed,
  nomatch,    // no record has the code: the file is left as it was, not rewritten
  failed,     // the file is left as it was
  noscratch,  // no scratch file could be made; the file is left as it was
  nospace,    // the file system has less room than the copy may need (need, have)
  unlocked,
  unopened,
  unjournalled,  // its entry could not be written: the file is left as it was
};
// Drops every record that code[0, len) names (hascode), through a fresh scratch file made under
// the lock once the first of them is read (a code that no record has writes nothing). `data`
// (opened here for update) keeps the lock until the replace is done; after a removal on POSIX it
// still holds the old file, whose blocks are freed when the caller closes it (once the operator has
// been told). A code longer than any id names no record, and nothing is opened for it. Whatever the
// outcome, `data` is closed on return, but for that one case. With a journal, the records dropped
// are gathered during the copy and written to it once the copy is durable, before the rename.
Outcome<Removed> deletematching(DataFile& data, const char* code, std::size_t len,
                                const char* path = kDataFile,
                                const char* scratchpath = kScratchFile, Journal* journal = nullptr);

}  // namespace store
