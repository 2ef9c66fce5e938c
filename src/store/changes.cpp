#include "store/changes.h"

#include <errno.h>

#include <cstring>

#include "sys/sys.h"

namespace store {

Outcome<Added> appendnew(const record& r, std::size_t len, Listener* listener, const char* path,
                         const Seen* seen) {
  DataFile f(listener);
  if (const Failure failure = f.open(DataFile::Mode::adding, path); failure.failed())
    return {failure.why == Failure::Why::lock ? Added::unlocked : Added::unopened, failure};
  if (seen)
    f.rewindafter(*seen);
  else
    f.rewind();
  while (const record* stored = f.next())
    if (hascode(*stored, r.id, len)) return {Added::exists};
  if (f.failed()) return {Added::unread};
  if (const sys::Err err = f.append(r); err.failed())
    return {Added::unwritten, Failure::system(err)};
  return {Added::added};
}

Outcome<Saved> rewritefields(const char* code, std::size_t len, record& r, std::size_t from,
                             std::size_t n, Listener* listener, const char* path) {
  DataFile f(listener);
  if (const Failure failure = f.open(DataFile::Mode::update, path); failure.failed())
    return {failure.why == Failure::Why::lock ? Saved::unlocked : Saved::unopened, failure};
  f.rewind();
  while (const record* stored = f.next()) {
    if (!hascode(*stored, code, len)) continue;
    record now;
    std::memmove(&now, stored, sizeof now);
    std::memcpy(reinterpret_cast<char*>(&now) + from, reinterpret_cast<const char*>(&r) + from, n);
    switch (f.rewritecurrent(now)) {
      case Rewritten::rewritten:
        break;
      case Rewritten::undone:
        return {Saved::notsaved};
      case Rewritten::damaged:
        return {Saved::damaged};
    }
    r = now;
    return {Saved::saved};
  }
  return {f.failed() ? Saved::unread : Saved::gone};
}

Outcome<Removed> deletematching(DataFile& data, const char* code, std::size_t len, const char* path,
                                const char* scratchpath) {
  if (len > kIdChars) return {Removed::nomatch};
  if (const Failure failure = data.open(DataFile::Mode::update, path); failure.failed())
    return {failure.why == Failure::Why::lock ? Removed::unlocked : Removed::unopened, failure};
  // The copy holds at most all the records: refused before it starts rather than filling the file
  // system, when that much is not free. A check that cannot be made stops nothing; the copy's own
  // writes are checked as ever.
  long long free = 0;
  if (sys::calls().freespace(path, data.fd(), &free) == 0 && free < data.size()) {
    Outcome<Removed> nospace{Removed::nospace};
    nospace.need = data.size();
    nospace.have = free;
    data.close();
    return nospace;
  }
  // Made only once a record with the code has been read: a code that no record has writes
  // nothing at all.
  Scratch scratch;
  switch (deletebycopying(data, scratch, code, len, path, scratchpath)) {
    case Copied::replaced:
      return {Removed::removed};
    case Copied::nomatch:
      return {Removed::nomatch};
    case Copied::noscratch:
      return {Removed::noscratch, Failure::system(sys::Err::last())};
    case Copied::failed:
      break;
  }
  return {Removed::failed};
}

}  // namespace store
