#include "store/journal.h"

#include <errno.h>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "store/fields.h"
#include "store/lock.h"
#include "store/owners.h"
#include "store/sha256.h"
#include "store/whoami.h"
#include "sys/fd.h"
#include "sys/sys.h"

namespace store {

namespace {

// The journal is read backwards in blocks of this many bytes: the tail, never the whole file.
constexpr std::size_t kBackBlock = 16384;

// The failure of a journal whose last line is no entry the journal wrote: nothing is chained to it.
constexpr int kDamaged = EBADMSG;

// The key of a read entry written when nothing was left open before it (the entry before it was
// an outcome, `on`, `continued`, or such a read entry): a change looks back no further than it.
constexpr const char kSettled[] = "settled";

bool isutf8(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned cp;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += len;
  }
  return true;
}

// Each byte as the character U+00XX.
std::string aslatin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// The inverse of aslatin1: false for a character above U+00FF.
bool fromlatin1(const std::string& text, std::string& bytes) {
  bytes.clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (p[i] < 0x80) {
      bytes += static_cast<char>(p[i]);
    } else if ((p[i] == 0xc2 || p[i] == 0xc3) && i + 1 < text.size() && (p[i + 1] & 0xc0) == 0x80) {
      bytes += static_cast<char>(((p[i] & 0x03) << 6) | (p[i + 1] & 0x3f));
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

std::string utcnow() {
  const auto now = std::chrono::system_clock::now();
  return entrytime(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

json whojson() {
  const Whoami w = whoami();
  json j = json::object();
  j["user"] = jsontext(w.user);
  j["uid"] = w.hasuid ? json(w.uid) : json(nullptr);
  j["tty"] = w.tty.empty() ? json(nullptr) : json(jsontext(w.tty));
  j["pid"] = w.pid;
  return j;
}

// Reads n bytes at `at`.
sys::Err readat(int fd, long long at, char* p, std::size_t n) {
  if (sys::calls().lseek(fd, at, SEEK_SET) != at) return sys::Err::last();
  std::size_t got = 0;
  if (const sys::Err err = sys::readall(fd, p, n, got); err.failed()) return err;
  return got == n ? sys::Err() : sys::Err(EIO);
}

// Lines of the journal from its end backwards, read in blocks, each block once.
class Backward {
 public:
  Backward(int fd, long long size) : fd_(fd), at_(size), from_(size) {}
  // Where the last whole line ends: after the last '\n' (0 for none). A torn line's bytes lie
  // after it; previous() begins there.
  sys::Err wholeend(long long& end) {
    long long nl = -1;
    if (const sys::Err err = findnl(at_, nl); err.failed()) return err;
    at_ = end = nl + 1;
    return sys::Err();
  }
  // The line before the one returned last, without its '\n'; false at the start of the file.
  sys::Err previous(std::string& line, bool& got, long long* begin = nullptr) {
    got = false;
    if (at_ <= 0) return sys::Err();
    long long nl = -1;
    if (const sys::Err err = findnl(at_ - 1, nl); err.failed()) return err;
    const long long b = nl + 1;
    line.assign(buf_, static_cast<std::size_t>(b - from_), static_cast<std::size_t>(at_ - 1 - b));
    if (begin) *begin = b;
    at_ = b;
    buf_.resize(static_cast<std::size_t>(at_ - from_));
    got = true;
    return sys::Err();
  }

 private:
  // The last '\n' before byte `before`, reading blocks before those read as needed; -1 for none.
  sys::Err findnl(long long before, long long& nl) {
    long long i = before;
    for (;;) {
      while (i > from_)
        if (buf_[static_cast<std::size_t>(--i - from_)] == '\n') {
          nl = i;
          return sys::Err();
        }
      if (from_ == 0) {
        nl = -1;
        return sys::Err();
      }
      const long long start = from_ > static_cast<long long>(kBackBlock)
                                  ? from_ - static_cast<long long>(kBackBlock)
                                  : 0;
      std::string block(static_cast<std::size_t>(from_ - start), '\0');
      if (const sys::Err err = readat(fd_, start, block.data(), block.size()); err.failed())
        return err;
      buf_.insert(0, block);
      from_ = start;
    }
  }

  int fd_;
  long long at_;    // the lines still to be returned end here
  long long from_;  // buf_ holds the bytes from here to at_
  std::string buf_;
};

// readtail of a file of `size` bytes, going on with `back` from the last whole line.
sys::Err tailof(int fd, long long size, Tail& tail, Backward& back) {
  tail = Tail();
  tail.size = size;
  back = Backward(fd, size);
  if (const sys::Err err = back.wholeend(tail.end); err.failed()) return err;
  bool got = false;
  return back.previous(tail.line, got, &tail.begin);
}

sys::Err tailof(int fd, Tail& tail, Backward& back) {
  sys::FileStat st;
  if (sys::calls().fstat(fd, &st) != 0) return sys::Err::last();
  return tailof(fd, st.size, tail, back);
}

bool parseentry(const std::string& line, json& entry) {
  entry = json::parse(line, nullptr, false);
  return entry.is_object() && entry.contains("seq") && entry["seq"].is_number_integer() &&
         entry.contains("hash") && entry["hash"].is_string() && entry.contains("op") &&
         entry["op"].is_string();
}

bool structuralop(const std::string& op) {
  return op == "on" || op == "off" || op == "continued" || op == "rotate";
}

// The key of an entry's skeleton as a string, "" when absent or not one.
std::string text(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The register, read whole records at a time, for resolving a change left without an outcome.
class RegisterReader {
 public:
  sys::Err open(const char* path) {
    const sys::Err err = sys::opennolink(fd_, path, O_BINARY | O_RDONLY | O_NONBLOCK, 0);
    if (err == sys::Err(ENOENT)) return sys::Err();  // no register: no record
    if (err.failed()) return err;
    sys::FileStat st;
    if (sys::calls().fstat(fd_.get(), &st) != 0) return sys::Err::last();
    size_ = st.size;
    return sys::Err();
  }
  long long records() const { return size_ / static_cast<long long>(kRecordSize); }
  long long size() const { return size_; }
  // The record at 0-based `position`; false past the end.
  sys::Err at(long long position, record& r, bool& got) {
    got = false;
    if (!fd_.valid() || position < 0 || position >= records()) return sys::Err();
    const sys::Err err = readat(fd_.get(), position * static_cast<long long>(kRecordSize),
                                reinterpret_cast<char*>(&r), kRecordSize);
    got = !err.failed();
    return err;
  }
  int fd() const { return fd_.get(); }

 private:
  sys::Fd fd_;
  long long size_ = 0;
};

// Every whole record of the register from the first, to `each`; the bytes of all to `bytes`.
template <class Each>
sys::Err eachrecord(int fd, long long size, Each each, Sha256* bytes) {
  if (fd < 0) return sys::Err();
  if (sys::calls().lseek(fd, 0, SEEK_SET) != 0) return sys::Err::last();
  std::unique_ptr<char[]> block(new char[kBlockBytes]);
  long long left = size;
  while (left > 0) {
    const std::size_t n =
        left > static_cast<long long>(kBlockBytes) ? kBlockBytes : static_cast<std::size_t>(left);
    std::size_t got = 0;
    if (const sys::Err err = sys::readall(fd, block.get(), n, got); err.failed()) return err;
    if (got != n) return sys::Err(EIO);
    if (bytes) bytes->add(block.get(), n);
    for (std::size_t i = 0; i + kRecordSize <= n; i += kRecordSize)
      each(*reinterpret_cast<const record*>(block.get() + i));
    left -= static_cast<long long>(n);
  }
  return sys::Err();
}

// Whether the record at `position` has the digest `sha`.
sys::Err holds(RegisterReader& reg, const json& position, const std::string& sha, bool& yes) {
  yes = false;
  if (!position.is_number_integer() || sha.empty()) return sys::Err();
  record r;
  bool got = false;
  if (const sys::Err err = reg.at(position.get<long long>(), r, got); err.failed()) return err;
  yes = got && recordsha256(r) == sha;
  return sys::Err();
}

// What became of the change whose entries (one, or an import's many) run from `first` to `last`,
// asked of the register as it is now: "done", "undone" or "unknown".
sys::Err outcomeof(const json& first, const json& last, const char* registerpath,
                   std::string& outcome) {
  outcome = "unknown";
  RegisterReader reg;
  if (const sys::Err err = reg.open(registerpath); err.failed()) return err;
  const std::string op = text(first, "op");
  if (op == "add" || op == "import" || op == "undelete") {
    // Each record at its place. An append is in whole or not at all, so the first and the last
    // of an import's records tell for all of them.
    std::vector<std::pair<json, std::string>> placed;
    for (const json* e : {&first, &last}) {
      if (e->contains("records") && (*e)["records"].is_array()) {
        for (const json& r : (*e)["records"])
          placed.emplace_back(r.value("position", json()), text(r, "sha256"));
      } else {
        placed.emplace_back(e->value("position", json()), text(*e, "sha256"));
      }
      if (&first == &last) break;
    }
    std::size_t in = 0;
    for (const auto& [position, sha] : placed) {
      bool yes = false;
      if (const sys::Err err = holds(reg, position, sha, yes); err.failed()) return err;
      in += yes ? 1 : 0;
    }
    outcome = in == placed.size() ? "done" : in == 0 ? "undone" : "unknown";
    return sys::Err();
  }
  if (op == "modify") {
    record r;
    bool got = false;
    const json position = first.value("position", json());
    if (position.is_number_integer())
      if (const sys::Err err = reg.at(position.get<long long>(), r, got); err.failed()) return err;
    const std::string now = got ? recordsha256(r) : std::string();
    outcome = !got                                  ? "unknown"
              : now == text(first, "after_sha256")  ? "done"
              : now == text(first, "before_sha256") ? "undone"
                                                    : "unknown";
    return sys::Err();
  }
  if (op == "delete" || op == "erase") {
    const std::string code = text(first, "code");
    bool there = false;
    const sys::Err err = eachrecord(
        reg.fd(), reg.records() * static_cast<long long>(kRecordSize),
        [&](const record& r) { there = there || hascode(r, code.data(), code.size()); }, nullptr);
    if (err.failed()) return err;
    outcome = there ? "undone" : "done";
    return sys::Err();
  }
  if (op == "restore" || op == "recode" || op == "repair") {
    RegisterState now;
    if (const sys::Err err = registerstate(registerpath, now); err.failed()) return err;
    if (op != "repair") {
      outcome = now.sha256 == text(first, "new_sha256")   ? "done"
                : now.sha256 == text(first, "old_sha256") ? "undone"
                                                          : "unknown";
    } else {
      const long long end = first.value("offset", -1LL) + first.value("length", 0LL);
      outcome = now.digests == text(first, "digests_sha256") &&
                        now.records == first.value("records", -1LL) && now.tail == 0
                    ? "done"
                : reg.size() == end ? "undone"
                                    : "unknown";
    }
    return sys::Err();
  }
  return sys::Err();
}

// The journal's last word, looked for back over the reads from its last line: the last outcome or
// entry of the chain's own (on, off, continued, rotate), and the change entries after it, which
// were left without an outcome (one change, or an import's entries).
// NOLINTNEXTLINE(bugprone-exception-escape): json's constructors; append's callers catch.
struct Look {
  bool found = false;    // `word` is that entry; else the journal holds none (reads at most)
  bool damaged = false;  // a line on the way is no entry
  json word;
  bool pending = false;  // change entries after it: earliest and latest, without their data
  json earliest;
  json latest;
};

bool saidsettled(const json& e) {
  const auto it = e.find(kSettled);
  return it != e.end() && it->is_boolean() && it->get<bool>();
}

// Whether nothing was left open, and the journal was on, when the entry after `last` was written:
// a read entry after such an entry says so (kSettled), and a change's look back stops there.
bool settledafter(const json& last) {
  const std::string op = last.value("op", std::string());
  if (outcomeop(op) || (structuralop(op) && op != "off")) return true;
  return !changeop(op) && !structuralop(op) && saidsettled(last);
}

// `upto`: stop at a read entry that says nothing was open before it, as a change needs it; the
// status reads on to the last word itself, which tells whether reads are kept.
sys::Err lookback(Backward& back, const Tail& tail, const json& last, Look& look, bool upto) {
  look = Look();
  bool have = !tail.line.empty();
  json e = last;
  while (have) {
    const std::string op = e["op"].get<std::string>();
    const bool note = !outcomeop(op) && !structuralop(op) && !changeop(op);
    if (outcomeop(op) || structuralop(op) || (upto && note && saidsettled(e))) {
      look.found = true;
      look.word = std::move(e);
      return sys::Err();
    }
    if (changeop(op)) {
      e.erase("data");
      if (!look.pending) look.latest = e;
      look.earliest = e;
      look.pending = true;
    }
    std::string line;
    if (const sys::Err err = back.previous(line, have); err.failed()) return err;
    if (have && !parseentry(line, e)) {
      look.damaged = true;
      return sys::Err();
    }
  }
  return sys::Err();
}

}  // namespace

std::string jsontext(std::string_view bytes, bool* latin1) {
  const bool utf8 = isutf8(bytes);
  if (latin1) *latin1 = !utf8;
  return utf8 ? std::string(bytes) : aslatin1(bytes);
}

// The civil date by arithmetic rather than through gmtime, which reads the time zone's file on
// its first call: a read outside the store's own calls, in the middle of a change.
std::string entrytime(long long ms) {
  constexpr long long kDayMs = 86400000;
  long long days = ms / kDayMs, of = ms % kDayMs;
  if (of < 0) {
    of += kDayMs;
    --days;
  }
  // Days since 0000-03-01 in eras of 400 years, so that a leap day ends each year.
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const long long secs = of / 1000;
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", year, month,
                day, secs / 3600, secs / 60 % 60, secs % 60, of % 1000);
  return text;
}

bool changeop(const std::string& op) {
  return op == "add" || op == "modify" || op == "delete" || op == "import" || op == "restore" ||
         op == "recode" || op == "repair" || op == "undelete" || op == "erase";
}

bool outcomeop(const std::string& op) {
  return op == "done" || op == "undone" || op == "unknown";
}

std::string entryhash(const json& entry) {
  json bare = entry;
  bare.erase("hash");
  bare.erase("data");
  return sha256hex(bare.dump());
}

std::string recordsha256(const record& r) {
  return sha256hex(&r, sizeof r);
}

json recorddata(const record& r) {
  json out = json::object();
  json latin1 = json::array();
  for (const Field& f : kMembers) {
    const std::string_view t(f.in(r), fieldlen(f.in(r), f.width));
    if (isutf8(t)) {
      out[f.name] = std::string(t);
    } else {
      out[f.name] = aslatin1(t);
      latin1.push_back(f.name);
    }
  }
  if (!latin1.empty()) out["latin1"] = std::move(latin1);
  return out;
}

bool recordfromdata(const json& data, record& r) {
  if (!data.is_object()) return false;
  std::vector<std::string> latin1;
  if (const auto it = data.find("latin1"); it != data.end()) {
    if (!it->is_array()) return false;
    for (const json& n : *it) {
      if (!n.is_string() || !member(n.get<std::string>())) return false;
      latin1.push_back(n.get<std::string>());
    }
  }
  record out;
  std::memset(&out, 0, sizeof out);
  for (const Field& f : kMembers) {
    const auto it = data.find(f.name);
    if (it == data.end() || !it->is_string()) return false;
    std::string bytes = it->get<std::string>();
    bool recoded = false;
    for (const std::string& n : latin1) recoded = recoded || n == f.name;
    if (recoded && !fromlatin1(it->get<std::string>(), bytes)) return false;
    if (bytes.size() > f.width || bytes.find('\0') != std::string::npos) return false;
    std::memcpy(f.in(out), bytes.data(), bytes.size());
  }
  r = out;
  return true;
}

sys::Err registerstate(const char* path, RegisterState& state) {
  state = RegisterState();
  RegisterReader reg;
  if (const sys::Err err = reg.open(path); err.failed()) return err;
  Sha256 bytes, digests;
  if (!bytes.ok() || !digests.ok()) return sys::Err(ENOTSUP);
  long long count = 0;
  const sys::Err err = eachrecord(
      reg.fd(), reg.size(),
      [&](const record& r) {
        unsigned char d[kSha256Bytes];
        if (!sha256of(&r, sizeof r, d)) std::memset(d, 0, sizeof d);
        digests.add(d, sizeof d);
        ++count;
      },
      &bytes);
  if (err.failed()) return err;
  state.records = count;
  state.sha256 = bytes.hex();
  state.digests = digests.hex();
  state.tail = reg.size() - count * static_cast<long long>(kRecordSize);
  return sys::Err();
}

sys::Err readtail(int fd, Tail& tail) {
  Backward back(fd, 0);
  return tailof(fd, tail, back);
}

sys::Err journalstatus(const char* path, JournalStatus& status) {
  status = JournalStatus();
  if (sys::linkinplace(path)) return sys::Err(ELOOP);
  Locked file;
  if (const Failure f = file.open(path, O_BINARY | O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0,
                                  Guard::journal, sys::LockMode::shared, nullptr);
      f.failed())
    return f.absent() ? sys::Err() : f.err.failed() ? f.err : sys::Err(EIO);
  status.present = true;
  Tail tail;
  Backward back(file.fd(), 0);
  if (const sys::Err err = tailof(file.fd(), tail, back); err.failed()) return err;
  status.size = tail.size;
  status.torn = tail.size - tail.end;
  if (tail.line.empty()) return sys::Err();
  json last;
  if (!parseentry(tail.line, last)) {
    status.damaged = true;
    return sys::Err();
  }
  status.seq = last["seq"].get<long long>();
  status.head = last["hash"].get<std::string>();
  status.time = text(last, "time");
  Look look;
  if (const sys::Err err = lookback(back, tail, last, look, false); err.failed()) return err;
  status.damaged = look.damaged;
  status.pending = look.pending;
  status.on = look.pending || (look.found && look.word["op"] != "off");
  if (look.found && look.word["op"] == "on") {
    status.knownreads = true;
    status.reads = look.word.value("reads", false);
  }
  return sys::Err();
}

Journal::Journal(JournalMode mode, Actor actor, const char* path, const char* registerpath)
    : mode_(mode), actor_(std::move(actor)), path_(path), registerpath_(registerpath) {
  who_ = whojson();
}

json Journal::entry(long long seq, const std::string& prev, json skeleton, json data) const {
  json e = json::object();
  e["seq"] = seq;
  e["time"] = utcnow();
  // A failed sign-in names no account: what was typed may be another's name, or a password.
  const bool signin = skeleton.value("op", json()) == "signin-failed";
  e["account"] = actor_.account.empty() || signin ? json(nullptr) : json(jsontext(actor_.account));
  for (const auto& [key, value] : who_.items()) e[key] = value;
  e["program"] = actor_.program;
  e["version"] = VARDOCK_VERSION;
  e["op"] = skeleton.value("op", json(nullptr));
  const json code = skeleton.value("code", json(nullptr));
  e["code"] = code.is_string() ? json(jsontext(code.get<std::string>())) : code;
  e["position"] = skeleton.value("position", json(nullptr));
  for (const auto& [key, value] : skeleton.items())
    if (key != "op" && key != "code" && key != "position") e[key] = value;
  if (!data.is_null()) {
    const std::string sha = sha256hex(data.dump());
    e["data"] = std::move(data);
    e["data_sha256"] = sha;
  }
  e["prev"] = prev;
  e["hash"] = entryhash(e);
  return e;
}

namespace {

Failure damaged() {
  return Failure::system(sys::Err(kDamaged));
}

}  // namespace

Failure Journal::append(std::vector<Intent> intents, Kind kind, bool durable, long long* first) {
  if (first) *first = 0;
  const char* path = path_.c_str();
  sys::FileStat named;
  if (sys::calls().lstat(path, &named) != 0) {
    // A station that never turned the journal on, seen by a process that did not read it on.
    if (errno == ENOENT && kind != Kind::turn && mode_ == JournalMode::off) return {};
    if (errno != ENOENT) return Failure::system(sys::Err::last());
  }
  if (sys::linkinplace(path)) return Failure::system(sys::Err(ELOOP));
  Locked file;
  const int flags =
      O_BINARY | O_RDWR | O_NOFOLLOW | O_NONBLOCK | (kind == Kind::turn ? O_CREAT : 0);
  if (const Failure f =
          file.open(path, flags, 0600, Guard::journal, sys::LockMode::exclusive, nullptr);
      f.failed())
    return f.absent() && kind != Kind::turn && mode_ == JournalMode::off ? Failure() : f;
  const int fd = file.fd();
  sys::FileStat st;
  if (sys::calls().fstat(fd, &st) != 0) return Failure::system(sys::Err::last());
  if (!st.regular) return {Failure::Why::notregular, sys::Err()};
  if (kind == Kind::turn) {
    Heir heir = heirof(registerpath_.c_str());
    heir.perms = 0600;
    if (const sys::Err err = bestow(fd, heir); err.failed()) return Failure::system(err);
  }
  Tail tail;
  Backward back(fd, 0);
  // The size just read: the file is locked, and nothing else writes to it meanwhile.
  if (const sys::Err err = tailof(fd, st.size, tail, back); err.failed())
    return Failure::system(err);
  // A torn last line (a write that a crash cut short) is cut before anything is chained on.
  if (tail.end < tail.size && sys::calls().ftruncate(fd, tail.end) != 0)
    return Failure::system(sys::Err::last());
  json last;
  long long seq = 0;
  std::string prev;
  if (!tail.line.empty()) {
    if (!parseentry(tail.line, last)) return damaged();
    seq = last["seq"].get<long long>();
    prev = last["hash"].get<std::string>();
  }
  std::vector<Intent> all;
  if (kind == Kind::change || kind == Kind::turn || kind == Kind::resolve) {
    Look look;
    if (const sys::Err err = lookback(back, tail, last, look, true); err.failed())
      return Failure::system(err);
    if (look.damaged) return damaged();
    const bool pending = look.pending;
    const bool have = look.found;
    const json& e = look.word;
    const json& earliest = look.earliest;
    const json& latest = look.latest;
    if (kind == Kind::change && !pending) {
      // Nothing ever turned it on, or it was turned off since this process read the settings.
      if (!have && mode_ != JournalMode::off) return damaged();
      if (!have || e["op"] == "off") return {};
    }
    if (pending) {
      std::string outcome;
      if (const sys::Err err = outcomeof(earliest, latest, registerpath_.c_str(), outcome);
          err.failed())
        return Failure::system(err);
      json skeleton = json::object();
      skeleton["op"] = outcome;
      skeleton["code"] = earliest.value("code", json(nullptr));
      skeleton["of"] = earliest["seq"];
      skeleton["resolved"] = true;
      all.push_back({std::move(skeleton), json()});
    }
  } else if (kind == Kind::note) {
    if (tail.line.empty() || last["op"] == "off") return {};
    if (settledafter(last))
      for (Intent& in : intents) in.skeleton[kSettled] = true;
  }
  const std::size_t own = all.size();
  for (Intent& in : intents) all.push_back(std::move(in));
  if (all.empty()) {
    // An import's last part may bring no entry of its own: it makes the earlier parts durable.
    if (kind == Kind::more && durable && sys::calls().fsync(fd) != 0)
      return Failure::system(sys::Err::last());
    return {};
  }
  std::string out;
  long long firstown = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const json e = entry(++seq, prev, std::move(all[i].skeleton), std::move(all[i].data));
    if (i == own) firstown = seq;
    prev = e["hash"].get<std::string>();
    out += e.dump();
    out += '\n';
  }
  sys::Err err;
  if (sys::calls().lseek(fd, tail.end, SEEK_SET) != tail.end) err = sys::Err::last();
  if (!err.failed()) err = sys::writeall(fd, out.data(), out.size());
  if (!err.failed() && durable && sys::calls().fsync(fd) != 0) err = sys::Err::last();
  if (err.failed()) {
    // Not one line of it stays to be taken for written: the next append would cut a torn one,
    // but a whole one would stand.
    static_cast<void>(sys::calls().ftruncate(fd, tail.end));
    return Failure::system(err);
  }
  if (first) *first = firstown;
  return {};
}

bool Journal::mightwrite() const {
  sys::FileStat named;
  return mode_ != JournalMode::off || sys::calls().lstat(path_.c_str(), &named) == 0 ||
         errno != ENOENT;
}

Failure Journal::intend(json skeleton, json data, long long* seq) {
  std::vector<Intent> one;
  one.push_back({std::move(skeleton), std::move(data)});
  return intend(std::move(one), seq);
}

Failure Journal::intend(std::vector<Intent> intents, long long* first, Batch part) {
  if (first) *first = 0;
  const bool opening = part == Batch::whole || part == Batch::begin;
  if (opening) batching_ = false;
  // The later parts of a batch that its beginning did not write (the journal is off) write none.
  if (!opening && !batching_) return {};
  const bool durable = part == Batch::whole || part == Batch::last;
  if (intents.empty() && !durable) return {};
  Failure f;
  try {
    f = append(std::move(intents), opening ? Kind::change : Kind::more, durable, first);
  } catch (const json::exception&) {
    // A text that is not UTF-8 in a skeleton: nothing was written.
    f = Failure::system(sys::Err(EINVAL));
  }
  if (part == Batch::begin) batching_ = !f.failed() && first && *first > 0;
  if (part == Batch::last || part == Batch::whole || f.failed()) batching_ = false;
  return f;
}

Failure Journal::settle(long long seq, bool done, json extra) {
  if (seq <= 0) return {};
  if (!extra.is_object()) extra = json::object();  // {} or nothing given
  json skeleton = json::object();
  skeleton["op"] = done ? "done" : "undone";
  skeleton["code"] = extra.value("code", json(nullptr));
  skeleton["position"] = extra.value("position", json(nullptr));
  skeleton["of"] = seq;
  for (const auto& [key, value] : extra.items())
    if (key != "code" && key != "position" && key != "op" && key != "of") skeleton[key] = value;
  std::vector<Intent> one;
  one.push_back({std::move(skeleton), json()});
  try {
    return append(std::move(one), Kind::outcome, !done, nullptr);
  } catch (const json::exception&) {
    return Failure::system(sys::Err(EINVAL));
  }
}

Failure Journal::note(json skeleton) {
  if (!reads()) return {};
  std::vector<Intent> one;
  one.push_back({std::move(skeleton), json()});
  try {
    return append(std::move(one), Kind::note, true, nullptr);
  } catch (const json::exception&) {
    return Failure::system(sys::Err(EINVAL));
  }
}

Failure Journal::resolve() {
  try {
    return append({}, Kind::resolve, true, nullptr);
  } catch (const json::exception&) {
    return Failure::system(sys::Err(EINVAL));
  }
}

Failure Journal::turn(bool on, bool withreads, const RegisterState& state, long long* seq) {
  json skeleton = json::object();
  skeleton["op"] = on ? "on" : "off";
  skeleton["code"] = nullptr;
  skeleton["position"] = nullptr;
  skeleton["records"] = state.records;
  skeleton["register_sha256"] = state.sha256;
  skeleton["digests_sha256"] = state.digests;
  skeleton["tail"] = state.tail;
  if (on) skeleton["reads"] = withreads;
  std::vector<Intent> one;
  one.push_back({std::move(skeleton), json()});
  try {
    return append(std::move(one), Kind::turn, true, seq);
  } catch (const json::exception&) {
    return Failure::system(sys::Err(EINVAL));
  }
}

}  // namespace store
