#include "store/changes.h"

#include <errno.h>

#include <cstring>

namespace store {

Outcome<Added> appendnew(const record& r, std::size_t len, Listener* listener, const char* path) {
  DataFile f(listener);
  if (!f.open(DataFile::Mode::adding, path))
    return {f.lockfailed() ? Added::unlocked : Added::unopened, f.error()};
  f.rewind();
  while (const record* stored = f.next())
    if (fieldequals(stored->id, sizeof stored->id, r.id, len)) return {Added::exists};
  if (f.failed()) return {Added::unread};
  if (!f.append(r)) return {Added::unwritten, errno};
  return {Added::added};
}

Outcome<Saved> rewritefields(const char* code, std::size_t len, record& r, std::size_t from,
                             std::size_t n, Listener* listener, const char* path) {
  DataFile f(listener);
  if (!f.open(DataFile::Mode::update, path))
    return {f.lockfailed() ? Saved::unlocked : Saved::unopened, f.error()};
  f.rewind();
  while (const record* stored = f.next()) {
    if (!fieldequals(stored->id, sizeof stored->id, code, len)) continue;
    record now;
    std::memmove(&now, stored, sizeof now);
    std::memcpy(reinterpret_cast<char*>(&now) + from, reinterpret_cast<const char*>(&r) + from, n);
    if (!f.rewritecurrent(now)) return {f.rewriteundone() ? Saved::notsaved : Saved::damaged};
    r = now;
    return {Saved::saved};
  }
  return {f.failed() ? Saved::unread : Saved::gone};
}

Outcome<Removed> deletematching(DataFile& data, const char* code, std::size_t len, const char* path,
                                const char* scratchpath) {
  if (len > kIdChars) return {Removed::nomatch};
  if (!data.open(DataFile::Mode::update, path))
    return {data.lockfailed() ? Removed::unlocked : Removed::unopened, data.error()};
  Scratch scratch;
  if (!scratch.open(data, scratchpath)) return {Removed::noscratch, errno};
  switch (deletebycopying(data, scratch, code, len, path)) {
    case Copied::replaced:
      return {Removed::removed};
    case Copied::nomatch:
      return {Removed::nomatch};
    case Copied::failed:
      break;
  }
  return {Removed::failed};
}

}  // namespace store
