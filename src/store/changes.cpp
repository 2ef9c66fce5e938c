#include "store/changes.h"

#include <errno.h>

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "store/fields.h"
#include "store/journal.h"
#include "sys/sys.h"

namespace store {

namespace {

// The code as the journal names it: its bytes up to a NUL (the journal writes bytes that are not
// UTF-8 as a record's are written).
json codeof(const char* code, std::size_t len) {
  return std::string(code, fieldlen(code, len));
}

json codeof(const record& r) {
  return codeof(r.id, sizeof r.id);
}

// One field's text before and after a modify, as a record's data writes it; a text that is not
// UTF-8 named in "latin1" as there.
json fielddata(const Field& member, const record& before, const record& after) {
  json data = json::object();
  json latin1 = json::array();
  for (const auto& [key, r] : {std::pair<const char*, const record*>{"before", &before},
                               std::pair<const char*, const record*>{"after", &after}}) {
    const json whole = recorddata(*r);
    data[key] = whole[member.name];
    if (whole.contains("latin1"))
      for (const json& name : whole["latin1"])
        if (name == member.name) latin1.push_back(key);
  }
  if (!latin1.empty()) data["latin1"] = std::move(latin1);
  return data;
}

}  // namespace

Outcome<Added> appendnew(const record& r, std::size_t len, Listener* listener, const char* path,
                         const Seen* seen, Journal* journal) {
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
  // Where append puts it: after the last whole record, over a trailing piece.
  const long long position = f.size() / static_cast<long long>(kRecordSize);
  long long seq = 0;
  if (journal) {
    json skeleton = {{"op", "add"},
                     {"code", codeof(r)},
                     {"position", position},
                     {"size", f.size()},
                     {"sha256", recordsha256(r)}};
    json data = {{"record", recorddata(r)}};
    if (const Failure failure = journal->intend(std::move(skeleton), std::move(data), &seq);
        failure.failed())
      return {Added::unjournalled, failure};
  }
  const sys::Err err = f.append(r);
  if (seq > 0)
    static_cast<void>(
        journal->settle(seq, !err.failed(), {{"code", codeof(r)}, {"position", position}}));
  if (err.failed()) return {Added::unwritten, Failure::system(err)};
  return {Added::added};
}

Outcome<Saved> rewritefields(const char* code, std::size_t len, record& r, std::size_t from,
                             std::size_t n, Listener* listener, const char* path, Journal* journal,
                             int field) {
  DataFile f(listener);
  if (const Failure failure = f.open(DataFile::Mode::update, path); failure.failed())
    return {failure.why == Failure::Why::lock ? Saved::unlocked : Saved::unopened, failure};
  f.rewind();
  long long position = -1;
  while (const record* stored = f.next()) {
    ++position;
    if (!hascode(*stored, code, len)) continue;
    record was;
    std::memmove(&was, stored, sizeof was);
    record now = was;
    std::memcpy(reinterpret_cast<char*>(&now) + from, reinterpret_cast<const char*>(&r) + from, n);
    long long seq = 0;
    if (journal) {
      const bool whole = n == sizeof now - sizeof now.id;
      const Field& member = memberat(from);
      json skeleton = {{"op", "modify"},
                       {"code", codeof(was)},
                       {"position", position},
                       {"size", f.size()},
                       {"field", whole ? 18 : field},
                       {"name", whole ? "all" : member.name},
                       {"before_sha256", recordsha256(was)},
                       {"after_sha256", recordsha256(now)}};
      json data = whole ? json{{"before", recorddata(was)}, {"after", recorddata(now)}}
                        : fielddata(member, was, now);
      if (const Failure failure = journal->intend(std::move(skeleton), std::move(data), &seq);
          failure.failed())
        return {Saved::unjournalled, failure};
    }
    const json settled = {{"code", codeof(was)}, {"position", position}};
    switch (f.rewritecurrent(now)) {
      case Rewritten::rewritten:
        break;
      case Rewritten::undone:
        if (seq > 0) static_cast<void>(journal->settle(seq, false, settled));
        return {Saved::notsaved};
      case Rewritten::damaged:
        // Neither the old record nor the new: left without an outcome, for the journal's own
        // check of the register to name.
        return {Saved::damaged};
    }
    if (seq > 0) static_cast<void>(journal->settle(seq, true, settled));
    r = now;
    return {Saved::saved};
  }
  return {f.failed() ? Saved::unread : Saved::gone};
}

Outcome<Removed> deletematching(DataFile& data, const char* code, std::size_t len, const char* path,
                                const char* scratchpath, Journal* journal) {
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
  long long seq = 0;
  Failure unjournalled;
  BeforeReplace before;
  if (journal) {
    const long long size = data.size();
    before = [&, size](const std::vector<Dropped>& dropped) {
      json removed = json::array();
      json records = json::array();
      for (const Dropped& d : dropped) {
        removed.push_back({{"position", d.position}, {"sha256", recordsha256(d.r)}});
        records.push_back(recorddata(d.r));
      }
      json skeleton = {{"op", "delete"},
                       {"code", codeof(code, len)},
                       {"position", dropped.empty() ? json() : json(dropped.front().position)},
                       {"size", size},
                       {"removed", std::move(removed)}};
      unjournalled = journal->intend(std::move(skeleton), {{"records", std::move(records)}}, &seq);
      return !unjournalled.failed();
    };
  }
  // Made only once a record with the code has been read: a code that no record has writes
  // nothing at all.
  Scratch scratch;
  const Copied copied = deletebycopying(data, scratch, code, len, path, scratchpath, before);
  if (seq > 0 && copied != Copied::stopped)
    static_cast<void>(
        journal->settle(seq, copied == Copied::replaced, {{"code", codeof(code, len)}}));
  switch (copied) {
    case Copied::replaced:
      return {Removed::removed};
    case Copied::nomatch:
      return {Removed::nomatch};
    case Copied::noscratch:
      return {Removed::noscratch, Failure::system(sys::Err::last())};
    case Copied::stopped:
      return {Removed::unjournalled, unjournalled};
    case Copied::failed:
      break;
  }
  return {Removed::failed};
}

}  // namespace store
