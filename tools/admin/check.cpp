// check: the register's records and the settings, one finding a line. --repair only cuts a
// trailing piece, after saving it beside the register.
#include <fcntl.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "admin.h"
#include "console/console.h"
#include "console/terminal.h"
#include "journalled.h"
#include "settings/passwordhash.h"
#include "settings/settings.h"
#include "store/atomicfile.h"
#include "store/lock.h"
#include "store/sha256.h"
#include "sys/fd.h"
#include "sys/sys.h"

namespace admin {

namespace {

struct Report {
  long long findings = 0;
  bool unreadable = false;
  void finding(const std::string& file, const std::string& what) {
    std::printf("%s: %s\n", file.c_str(), what.c_str());
    ++findings;
  }
};

// Saves the trailing piece at `offset` to a file of its own beside the register, then cuts it off.
// Nothing else is ever changed.
bool repair(long long offset, std::size_t length, std::string& saved, std::string& why) {
  store::Journal journal = stationjournal();
  // Under the register's exclusive lock, on the file the name points to while it is held.
  Waiting waiting;
  store::Locked file;
  store::Failure opened = file.open(store::kDataFile, O_BINARY | O_RDWR | O_NOFOLLOW, 0,
                                    store::Guard::reg, sys::LockMode::exclusive, &waiting);
  const int fd = file.fd();
  sys::FileStat st;
  if (!opened.failed() && sys::calls().fstat(fd, &st) != 0)
    opened = store::Failure::system(sys::Err::last());
  if (opened.failed() || !st.regular) {
    why = std::string(opened.why == store::Failure::Why::lock ? "cannot be locked to cut it: "
                                                              : "cannot be opened to cut it: ") +
          std::strerror(opened.failed() ? opened.err.no() : EINVAL);
    return false;
  }
  if (st.size != offset + static_cast<long long>(length)) {
    why = "changed while it was checked; nothing was cut";
    return false;
  }
  char piece[kRecordSize];
  std::size_t got = 0;
  sys::Err err = sys::calls().lseek(fd, offset, SEEK_SET) == offset
                     ? sys::readall(fd, piece, length, got)
                     : sys::Err::last();
  // Shorter than the size said: the file was cut meanwhile.
  if (!err.failed() && got != length) err = sys::Err(EIO);
  if (err.failed()) {
    why = std::string("its trailing piece cannot be read: ") + std::strerror(err.no());
    return false;
  }
  saved = std::string(store::kDataFile) + ".piece-" + std::to_string(offset);
  store::AtomicFile copy;
  err = copy.create(saved.c_str());
  if (!err.failed()) err = copy.write(piece, length);
  if (!err.failed()) err = copy.commit(store::AtomicFile::Replace::never);
  if (err.failed()) {
    why = "the piece cannot be saved to " + saved + ": " + std::strerror(err.no()) +
          "; nothing was cut";
    return false;
  }
  // The cut's entry, before the cut: the piece, and the whole records that stay, as they are.
  store::RegisterState state;
  long long seq = 0;
  store::Failure unjournalled;
  if (const sys::Err read = store::registerstate(store::kDataFile, state); read.failed()) {
    unjournalled = store::Failure::system(read);
  } else {
    store::json skeleton = {{"op", "repair"},
                            {"code", nullptr},
                            {"position", state.records},
                            {"size", st.size},
                            {"offset", offset},
                            {"length", static_cast<long long>(length)},
                            {"piece_sha256", store::sha256hex(std::string_view(piece, length))},
                            {"records", state.records},
                            {"digests_sha256", state.digests}};
    unjournalled = journal.intend(std::move(skeleton), nullptr, &seq);
  }
  if (unjournalled.failed()) {
    why = "the piece was saved to " + saved +
          " but is not cut: " + std::string(store::kJournalFile) + " " + journalwhy(unjournalled);
    return false;
  }
  const bool cut = sys::calls().ftruncate(fd, offset) == 0 && sys::calls().fsync(fd) == 0;
  const int cuterr = errno;
  if (seq > 0) static_cast<void>(journal.settle(seq, cut));
  if (!cut) {
    why = "the piece was saved to " + saved + " but cannot be cut: " + std::strerror(cuterr);
    return false;
  }
  return true;
}

// The last byte of each field, as 0xff in a record-sized mask.
struct Lasts {
  unsigned char at[kRecordSize] = {};
};

// Whether a record holds nothing to find: every byte printable ASCII, a tab or a NUL, and every
// field's last byte a NUL. As a rule every record is such; only one that is not is looked at
// field by field. The word test is exact for each byte, no carry crossing into the next.
bool plain(const unsigned char* r, const Lasts& lasts) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i space = _mm_set1_epi8(0x1f);
  const __m128i del = _mm_set1_epi8(0x7f);
  const __m128i tab = _mm_set1_epi8('\t');
  __m128i good = _mm_cmpeq_epi8(zero, zero);
  __m128i ends = zero;
  for (; i + 16 <= kRecordSize; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lasts.at + i));
    // Signed: a byte of 0x80 or above is below 0x20.
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, space), _mm_cmplt_epi8(v, del));
    good = _mm_and_si128(good, _mm_or_si128(printable, _mm_or_si128(_mm_cmpeq_epi8(v, zero),
                                                                    _mm_cmpeq_epi8(v, tab))));
    ends = _mm_or_si128(ends, _mm_and_si128(v, m));
  }
  if (_mm_movemask_epi8(good) != 0xffff || _mm_movemask_epi8(_mm_cmpeq_epi8(ends, zero)) != 0xffff)
    return false;
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x80 * kOnes;
  std::uint64_t bad = 0;
  std::uint64_t ends = 0;
  for (; i + 8 <= kRecordSize; i += 8) {
    std::uint64_t x, m;
    std::memcpy(&x, r + i, 8);
    std::memcpy(&m, lasts.at + i, 8);
    const std::uint64_t y = x & ~kHigh;  // each byte 0x7f at most: no sum below carries
    const std::uint64_t printable = (y + 0x60 * kOnes) & ~(y + kOnes);  // 0x20..0x7e
    const std::uint64_t nul = ~(y + 0x7f * kOnes);
    const std::uint64_t istab = ~((y ^ ('\t' * kOnes)) + 0x7f * kOnes);
    bad |= x | ~(printable | nul | istab);
    ends |= x & m;
  }
  if ((bad & kHigh) != 0 || ends != 0) return false;
#endif
  for (; i < kRecordSize; ++i)
    if ((r[i] & lasts.at[i]) != 0 || (r[i] != 0 && (console::controlbyte(r[i]) || r[i] >= 0x80)))
      return false;
  return true;
}

constexpr std::size_t kCodeBytes = sizeof(record::id);
using Code = std::array<char, kCodeBytes>;  // a code's text, zero after it

struct Folding {
  unsigned char of[256] = {};
  constexpr Folding() {
    for (int c = 0; c < 256; ++c)
      of[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
};
constexpr Folding kFolding;

bool samefolded(const Code& a, const Code& b) {
  for (std::size_t i = 0; i < kCodeBytes; ++i)
    if (kFolding.of[static_cast<unsigned char>(a[i])] !=
        kFolding.of[static_cast<unsigned char>(b[i])])
      return false;
  return true;
}

// Zeroed memory that the system hands out as it is first touched (calloc of a large block maps
// zero pages), so a table sized for the register costs no pass to clear it.
class Zeroed {
 public:
  Zeroed() = default;
  explicit Zeroed(std::size_t bytes) : p_(std::calloc(bytes, 1)) {
    if (!p_) throw std::bad_alloc();
  }
  ~Zeroed() { std::free(p_); }
  Zeroed(Zeroed&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Zeroed& operator=(Zeroed&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  Zeroed(const Zeroed&) = delete;
  Zeroed& operator=(const Zeroed&) = delete;
  template <class T>
  T* as() const {
    return static_cast<T*>(p_);
  }

 private:
  void* p_ = nullptr;
};

// Every record's code, by position, and an open-addressing table of the first record of each
// distinct code, probed from a hash of the code without regard to ASCII case, so that a code and
// those that differ from it only in case share one probe sequence. Ten bytes a record and an
// eight-byte slot for each two thirds of one, with no string or node on the heap.
class Codes {
 public:
  explicit Codes(long long records) {
    const std::size_t expected = records > 0 ? static_cast<std::size_t>(records) : 0;
    codes_.reserve(expected + 1);
    grow(expected + expected / 2);
  }

  // Where a code's probe starts, and the hash bits a slot keeps to tell codes apart without
  // reading them. Worked out a few records ahead, so that its slot is fetched from memory by then.
  struct Probe {
    std::uint64_t hash = 0;
  };
  Probe prepare(const Code& code) const {
    Probe p{hashof(code)};
    // A probe goes on some slots past its start, often across into the next cache line.
    const std::size_t at = start(p);
    __builtin_prefetch(slots_.as<Slot>() + at);
    __builtin_prefetch(slots_.as<Slot>() + std::min(at + 7, nslots_ - 1));
    return p;
  }

  // Records the code of the next record (its position is one more than the last's). `same` is
  // the position of an earlier record with exactly this code, else 0; then `like` is that of the
  // first with it but for the case of its letters, else 0. An empty code is only kept.
  void add(const Code& code, bool empty, Probe p, std::uint32_t& same, std::uint32_t& like) {
    same = like = 0;
    codes_.push_back(code);
    if (empty) return;
    if (used_ * 4 >= nslots_ * 3) {
      grow(nslots_ * 2);
      p.hash = hashof(code);
    }
    const auto tag = static_cast<std::uint32_t>(p.hash);
    std::size_t at = start(p);
    Slot* const slots = slots_.as<Slot>();
    for (;; at = at + 1 == nslots_ ? 0 : at + 1) {
      const Slot& there = slots[at];
      if (there.position == 0) break;
      if (there.tag != tag) continue;
      const Code& other = codes_[there.position - 1];
      if (equal(other, code)) {
        same = there.position;
        return;
      }
      if (like == 0 && samefolded(other, code)) like = there.position;
    }
    slots[at] = Slot{static_cast<std::uint32_t>(codes_.size()), tag};
    ++used_;
  }
  // The code of the record at `position`, as it was added.
  std::string_view text(std::uint32_t position) const {
    const Code& c = codes_[position - 1];
    return {c.data(), fieldlen(c.data(), kCodeBytes)};
  }
  // Positions fit in the slots: this many records at most.
  static constexpr std::size_t kMost = 0xfffffffe;
  std::size_t size() const { return codes_.size(); }

 private:
  struct Slot {
    std::uint32_t position;  // 0: free
    std::uint32_t tag;       // the low half of the code's hash
  };
  // Of the code with its ASCII letters folded, so a code's variants in case hash alike.
  static std::uint64_t hashof(const Code& code) {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, code.data(), 8);
    std::memcpy(&b, code.data() + 8, kCodeBytes - 8);
    a = lower(a);
    b = lower(b);
    std::uint64_t h = (a ^ (b * 0x9e3779b97f4a7c15ULL) ^ (b << 47)) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
    return h * 0xc4ceb9fe1a85ec53ULL;
  }
  // Eight bytes at once with 'A'..'Z' made 'a'..'z', as kFolding does one byte; a byte with its
  // high bit set is left alone, and no byte carries into the next.
  static std::uint64_t lower(std::uint64_t x) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    const std::uint64_t seven = x & (0x7f * kOnes);
    const std::uint64_t atleast_a = seven + (0x80 - 'A') * kOnes;    // high bit: byte >= 'A'
    const std::uint64_t above_z = seven + (0x80 - 'Z' - 1) * kOnes;  // high bit: byte > 'Z'
    const std::uint64_t upper = atleast_a & ~above_z & ~x & (0x80 * kOnes);
    return x | (upper >> 2);
  }
  // The high half of the hash, scaled to the table (no power of two needed).
  std::size_t start(Probe p) const {
    if (static_cast<std::uint64_t>(nslots_) >> 32 != 0)
      return static_cast<std::size_t>(p.hash % nslots_);
    return static_cast<std::size_t>(((p.hash >> 32) * nslots_) >> 32);
  }
  static bool equal(const Code& a, const Code& b) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    return x == y && a[8] == b[8] && a[9] == b[9];
  }
  // `n` slots (at least 16), filled again from the codes so far; only the first record of each
  // code goes in, and it comes first in position order.
  void grow(std::size_t n) {
    nslots_ = n < 16 ? 16 : n;
    slots_ = Zeroed(nslots_ * sizeof(Slot));
    used_ = 0;
    std::vector<Code> kept;
    kept.swap(codes_);
    codes_.reserve(kept.capacity());
    std::uint32_t same, like;
    for (const Code& c : kept) add(c, c[0] == '\0', Probe{hashof(c)}, same, like);
  }

  std::vector<Code> codes_;
  Zeroed slots_;
  std::size_t nslots_ = 0;
  std::size_t used_ = 0;
};

// A record read, waiting for its code's slot to come from memory: its findings so far, told once
// its code has been looked up, so that every finding stays in record order.
struct Pending {
  long long position = 0;
  Code code{};
  bool empty = false;
  Codes::Probe probe;
  std::vector<std::string> findings;
};

// The first field, in record order, that is not UTF-8 where the settings declare no encoding: one
// finding for them all, naming the command that converts a register kept in a code page.
struct NotUtf8 {
  long long records = 0;
  std::string first;  // "record 3, code "A12": field name"
};

void checkrecords(Report& report, bool mend, store::Encoding declared) {
  Waiting waiting;
  store::DataFile file(&waiting);
  long long position = 0;
  long long offset = 0;
  std::size_t piece = 0;
  {
    if (!mend && store::appendnoted())
      report.finding(std::string(store::kDataFile) + store::kAppendNoteSuffix,
                     "an import was stopped before its end: its records are cut off by "
                     "vardock-admin check --repair, or by the next change");
    bool absent = false;
    if (!openregister(file, absent, mend ? Recover::yes : Recover::no)) {
      if (absent)
        std::printf("%s\n", kNoRecordYet);
      else
        report.unreadable = true;
      return;
    }
    const console::Charset charset = console::terminalcharset();  // once: it reads the locale
    const std::vector<Column>& all = columns();                   // in record order, code first
    // Without the memory for the codes (a register far beyond any station's), the other checks
    // go on, and the duplicate check is told to be left out.
    std::unique_ptr<Codes> codes;
    try {
      codes = std::make_unique<Codes>(file.size() / static_cast<long long>(kRecordSize));
    } catch (const std::bad_alloc&) {
    }
    auto who = [&](long long at, std::string_view code) {
      return "record " + std::to_string(at) + ", code \"" + console::shown(code, charset) + "\"";
    };
    Lasts lasts;
    for (const Column& c : all) lasts.at[c.offset + c.width - 1] = 0xff;
    NotUtf8 notutf8;
    std::string decoded;
    constexpr std::size_t kAhead = 16;
    Pending ring[kAhead];
    bool toomany = false;
    // The record `ahead` records back: its code looked up, its findings told.
    auto settle = [&](Pending& p) {
      const std::string_view code(p.code.data(), fieldlen(p.code.data(), kCodeBytes));
      for (const std::string& f : p.findings) report.finding(store::kDataFile, f);
      p.findings.clear();
      std::uint32_t same = 0, like = 0;
      try {
        if (codes && codes->size() >= Codes::kMost) codes.reset();
        if (codes) codes->add(p.code, p.empty, p.probe, same, like);
      } catch (const std::bad_alloc&) {
        codes.reset();
      }
      if (!codes) {
        if (!toomany)
          report.finding(store::kDataFile,
                         "too many records for the memory there is: from record " +
                             std::to_string(p.position) +
                             " on, no code is checked for being stored twice");
        toomany = true;
        return;
      }
      if (same != 0) {
        report.finding(store::kDataFile,
                       who(p.position, code) + ": the same code as record " + std::to_string(same));
      } else if (like != 0) {
        report.finding(store::kDataFile, who(p.position, code) +
                                             ": the code differs only in case from record " +
                                             std::to_string(like) + " (\"" +
                                             console::shown(codes->text(like), charset) + "\")");
      }
    };
    file.rewind();
    while (const record* r = file.next()) {
      ++position;
      Pending& p = ring[static_cast<std::size_t>(position) % kAhead];
      if (p.position != 0) settle(p);
      const std::string_view code = text(*r, all[0]);
      p.position = position;
      p.code = Code{};
      std::memcpy(p.code.data(), code.data(), code.size());
      p.empty = code.empty();
      if (codes) p.probe = codes->prepare(p.code);
      if (code.empty()) p.findings.push_back(who(position, code) + ": the code is empty");
      if (plain(reinterpret_cast<const unsigned char*>(r), lasts)) continue;
      bool counted = false;
      for (const Column& c : all) {
        const std::string_view t = text(*r, c);
        if (t.size() == c.width)
          p.findings.push_back(who(position, code) + ": field " + c.name +
                               " has no NUL within its " + std::to_string(c.width) + " bytes");
        if (declared == store::Encoding::none) {
          const char* why = fieldfault(t);
          if (why) p.findings.push_back(who(position, code) + ": field " + c.name + " " + why);
          if (why && !counted && !validutf8(t)) {
            counted = true;
            if (notutf8.records++ == 0) notutf8.first = who(position, code) + ": field " + c.name;
          }
          continue;
        }
        if (const char* why = controlfault(t))
          p.findings.push_back(who(position, code) + ": field " + c.name + " " + why);
        std::size_t bad = 0;
        if (!store::decode(declared, t, decoded, &bad))
          p.findings.push_back(who(position, code) + ": " + unheldtext(declared, Unheld{&c, bad}) +
                               ", the register's declared encoding");
      }
    }
    for (long long at = position - static_cast<long long>(kAhead) + 1; at <= position; ++at) {
      if (at <= 0) continue;
      settle(ring[static_cast<std::size_t>(at) % kAhead]);
    }
    if (notutf8.records > 0)
      report.finding(
          store::kDataFile,
          "text that is not UTF-8 in " + counted(notutf8.records, "record") + " (the first: " +
              notutf8.first + "), and vardock.conf declares no encoding: a register kept in a " +
              "code page is converted with " + kTool + " recode --from CP --to utf-8 (CP: the " +
              "one of the programs that wrote it, cp437, cp850 or cp1252)");
    if (scanfailed(file, Piece::quiet)) report.unreadable = true;
    piece = file.trailing();
    offset = position * static_cast<long long>(kRecordSize);
    file.close();
  }
  if (piece == 0) return;
  std::string what = "a trailing piece of " + counted(static_cast<long long>(piece), "byte") +
                     " after record " + std::to_string(position) + " (offset " +
                     std::to_string(offset) + ")";
  if (!mend) {
    report.finding(store::kDataFile, what);
    return;
  }
  std::string saved, why;
  if (repair(offset, piece, saved, why)) {
    std::printf("%s: %s: saved to %s and cut off\n", store::kDataFile, what.c_str(), saved.c_str());
  } else {
    report.finding(store::kDataFile, what + ": not repaired: " + why);
  }
}

bool settoutf8(settings::Settings& s, const void* context, std::string&) {
  s.encoding = *static_cast<const store::Encoding*>(context);
  return true;
}

// What a recode that a kill -9 or a power cut stopped left: its note, and the register and the
// settings as far as it had come. Told from what the settings declare and the register's SHA-256;
// --repair declares what the register was converted to, and removes the note once nothing is left
// for it to tell.
void checkrecode(Report& report, bool mend, store::Encoding& declared) {
  RecodeNote note;
  bool absent = false;
  std::string why;
  if (!readnote(note, absent, why)) {
    if (!absent) report.finding(kRecodeNote, why);
    return;
  }
  const std::string from = store::encodingname(note.from), to = store::encodingname(note.to);
  const std::string what = "a recode from " + from + " to " + to + " was stopped before its end";
  std::string sum;
  const bool summed = declared != note.to && filesha256(store::kDataFile, sum);
  enum class State {
    settled,
    replaced,
    before,
    unknown
  } state = declared == note.to  ? State::settled
            : !summed            ? State::unknown
            : sum == note.after  ? State::replaced
            : sum == note.before ? State::before
                                 : State::unknown;
  std::string told;
  switch (state) {
    case State::settled:
      told = what + ", once the register was converted and vardock.conf declared " + to +
             ": nothing is left to do but remove this note";
      break;
    case State::before:
      told = what +
             ", before it replaced the register: the register and vardock.conf are as "
             "they were (" +
             note.kept + " is a copy of the register); this note is left";
      break;
    case State::replaced:
      told = what + ", once it had replaced the register (the old one is kept as " + note.kept +
             ") but before it changed vardock.conf, which still declares " +
             store::encodingname(declared) + ": vardock would take the register's " + to + " for " +
             store::encodingname(declared) + "; check --repair declares " + to;
      break;
    case State::unknown:
      told = what + ", and the register is neither the one it converted nor the one it kept as " +
             note.kept + " (" + (summed ? "changed since" : "it cannot be read") +
             "): compare the two, declare the register's encoding with " + kTool +
             " encoding, then remove this note";
      break;
  }
  if (!mend || state == State::unknown) {
    report.finding(kRecodeNote, told);
    return;
  }
  if (state == State::replaced) {
    std::string error;
    if (!settings::changesettings(settoutf8, &note.to, error)) {
      report.finding(kRecodeNote, told + ": not repaired: " + error);
      return;
    }
    declared = note.to;
  }
  if (sys::calls().unlink(kRecodeNote) != 0) {
    report.finding(kRecodeNote, told + ": the note cannot be removed: " + std::strerror(errno));
    return;
  }
  std::printf("%s: %s: %s\n", kRecodeNote, told.c_str(),
              state == State::replaced ? "vardock.conf now declares it, and the note is removed"
                                       : "the note is removed");
}

// Mode and owner: the station's files are its access control. Windows keeps no Unix mode or owner
// on a file; the folder's permissions guard it there.
// The station's account: the owner of the station directory, whom its files must serve, whoever
// runs the check (root, as a rule, from cron).
struct Station {
  bool known = false;
  unsigned uid = 0;
  unsigned gid = 0;
  int perms = 0;
};

Station station() {
  Station s;
  sys::FileStat st;
  if (sys::calls().lstat(".", &st) != 0 || !st.owned) return s;
  s.known = true;
  s.uid = st.uid;
  s.gid = st.gid;
  s.perms = st.perms & 07777;
  return s;
}

std::string octal(int mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode) & 07777);
  return text;
}

// The directory's own mode, and who the check takes the station's account to be when that is not
// the account running it.
void checkstation(Report& report, const Station& s) {
  if (!s.known) return;
  const unsigned self = sys::calls().geteuid();
  if (self != s.uid)
    std::printf(
        "(the station's account is taken to be uid %u, the owner of the station "
        "directory; this check runs as uid %u)\n",
        s.uid, self);
  if (s.perms & 077)
    report.finding(".", "the station directory has mode " + octal(s.perms) +
                            ": others than its owner can reach its files (chmod 700 ., as "
                            "advised)");
}

// A file of the station: its mode, its owner, and whether the station's account can read and
// write it, as vardock needs.
void checkaccess(Report& report, const char* path, const Station& s) {
  if (!s.known) return;
  // The file itself, never what a link in its place names: a file that cannot be opened, or a
  // link, is told by the check that reads it.
  sys::Fd fd;
  sys::FileStat st;
  if (sys::opennolink(fd, path, O_BINARY | O_RDONLY | O_NONBLOCK, 0).failed() ||
      sys::calls().fstat(fd.get(), &st) != 0)
    return;
  const int mode = st.perms & 07777;
  if (mode & 077)
    report.finding(path, "mode " + octal(mode) +
                             ": others than its owner can read or change it (chmod 600 " + path +
                             ")");
  const std::string account = "the station's account (uid " + std::to_string(s.uid) +
                              ", the owner of the station directory)";
  if (st.uid != s.uid)
    report.finding(path, "owned by uid " + std::to_string(st.uid) + ", not by " + account);
  // Root reads and writes whatever it likes; any other account by the bits that apply to it (its
  // group taken to be the directory's).
  if (s.uid == 0) return;
  const int bits = st.uid == s.uid ? (mode >> 6) & 7 : st.gid == s.gid ? (mode >> 3) & 7 : mode & 7;
  if ((bits & 6) != 6)
    report.finding(path,
                   account + " cannot " +
                       ((bits & 4) == 0 ? ((bits & 2) == 0 ? "read or write" : "read") : "write") +
                       " it, as vardock must");
}

// Temporary files of the tools' naming (NAME.<12 hex digits>.tmp) that no running program holds:
// left by a kill -9 or a power cut. --repair removes them.
void checkleftovers(Report& report, bool mend) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (store::tempname(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    sys::FileStat st;
    if (sys::calls().lstat(name.c_str(), &st) != 0 || !st.regular) continue;
    if (store::tempinuse(name.c_str())) continue;  // a backup, say, writing it now
    std::string placed;
    store::tempname(name, &placed);
    const std::string what =
        "a temporary file that a program stopped before its end left (it "
        "was to become " +
        placed + ")";
    if (!mend) {
      report.finding(name, what);
    } else if (sys::calls().unlink(name.c_str()) == 0) {
      std::printf("%s: %s: removed\n", name.c_str(), what.c_str());
    } else {
      report.finding(name, what + ": cannot be removed: " + std::strerror(errno));
    }
  }
}

// The accounts beyond the first (whose name and password the lines above tell of): a password
// still the default, a name given twice, a role that is none, no unlocked supervisor. Names only.
void checkaccounts(Report& report, const settings::Settings& s) {
  const std::string file = settings::kSettingsFile;
  for (std::size_t i = 0; i < s.accounts.size(); ++i) {
    const settings::Account& a = s.accounts[i];
    bool earlier = false;
    for (std::size_t j = 0; j < i; ++j) earlier = earlier || s.accounts[j].name == a.name;
    if (earlier) {
      report.finding(file, "account " + a.name +
                               ": the name is given to another account too; neither can sign in");
    }
    settings::Role role;
    if (!settings::rolenamed(a.role, role)) {
      report.finding(file, "account " + a.name + ": unknown role " + a.role +
                               " (reader, clerk or supervisor); it cannot sign in");
    }
    sys::Err err;
    if (i > 0 && settings::initialpassword(a, err))
      report.finding(file,
                     "account " + a.name + ": the password is still the installation's default");
    if (err.failed())
      report.finding(file, "account " + a.name +
                               ": the password could not be checked: " + std::strerror(err.no()));
  }
  if (settings::unlockedsupervisors(s) == 0)
    report.finding(
        file,
        "no unlocked supervisor: nobody can delete records (vardock-passwd account unlock "
        "or account role gives the station one)");
}

void checksettings(Report& report) {
  // Not followed, as vardock and vardock-passwd follow none: what it names is not read either.
  sys::FileStat named;
  if (sys::calls().lstat(settings::kSettingsFile, &named) == 0 && named.symlink) {
    report.finding(settings::kSettingsFile,
                   "is a symbolic link, which is not followed (link the station's directory "
                   "instead): vardock and vardock-passwd refuse it, and what it names is not "
                   "checked");
    return;
  }
  settings::Settings s;
  std::string error;
  bool absent = false;
  // Read whatever its mode: checkaccess tells what is loose about it.
  if (!settings::readsettings(s, error, &absent, settings::kSettingsFile, settings::Unsafe::read)) {
    if (absent) {
      report.finding(settings::kSettingsFile,
                     "absent: vardock creates it with the installation's operator name and "
                     "passwords at its next start");
    } else {
      std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
      report.unreadable = true;
    }
    return;
  }
  checkaccess(report, settings::kSettingsFile, station());
  // Whether each credential is still the one every installation starts with; nothing secret is
  // shown, only which one.
  const settings::Initial initial = settings::stillinitial(s);
  if (initial.name)
    report.finding(settings::kSettingsFile,
                   "the operator name is still the installation's default");
  if (initial.password)
    report.finding(settings::kSettingsFile,
                   "the operator password is still the installation's default");
  if (initial.deletepassword)
    report.finding(settings::kSettingsFile,
                   "the delete password is still the installation's default");
  checkaccounts(report, s);
}

int run(bool mend, const Args& operands) {
  if (!operands.empty()) return usage(kCheck, "unexpected argument " + operands[0]);
  Report report;
  const Station s = station();
  checkstation(report, s);
  // What vardock.conf declares; one that cannot be read is told by checksettings, and the
  // register is then checked as without the setting.
  store::Encoding declared = store::Encoding::none;
  {
    settings::Settings read;
    std::string error;
    if (settings::readsettings(read, error, nullptr, settings::kSettingsFile,
                               settings::Unsafe::read))
      declared = read.encoding;
  }
  checkrecode(report, mend, declared);
  checkrecords(report, mend, declared);
  checkleftovers(report, mend);
  checkaccess(report, store::kDataFile, s);
  checksettings(report);
  std::printf("%s\n", counted(report.findings, "finding").c_str());
  if (report.unreadable) return kUsage;
  return report.findings > 0 ? kRefused : kDone;
}

Declared declare() {
  auto mend = std::make_shared<bool>(false);
  Declared d;
  d.options = {
      cli::flag({"--repair"},
                "save a trailing piece to filename.piece-OFFSET beside the register, then\n"
                "cut it off, remove temporary files left behind, and settle what a stopped\n"
                "recode left; nothing else is changed",
                *mend)};
  d.run = [mend](const Args& operands) { return run(*mend, operands); };
  return d;
}

}  // namespace

const Subcommand kCheck = {
    "check",
    "the register and the settings, one finding a line",
    "",
    cli::Complete::nothing,
    "Reads the register and the settings and writes one finding a line, each naming the file\n"
    "and, for a record, its position (1 is the first) and code: a trailing piece shorter than a\n"
    "record, a code stored twice (exactly, or differing only in case), an empty code, a field\n"
    "without its NUL, a control byte in a field, bytes that are not UTF-8 (with the recode\n"
    "command that converts a register kept in a code page), or, where vardock.conf declares the\n"
    "register's encoding, bytes it cannot hold; a recode stopped by a kill (filename.recode);\n"
    "the station directory's mode (0700 advised);\n"
    "temporary files left behind by a program that was killed; the mode and owner of the\n"
    "register and of vardock.conf, and whether the station's account (the owner of the station\n"
    "directory) can read and write them; a vardock.conf that is a symbolic link (which vardock\n"
    "refuses; what it names is not read); an operator name or password that is still the\n"
    "installation's default, an account whose password is, an account name given twice, an\n"
    "unknown role, and a station without an unlocked supervisor.\n"
    "The last line counts the findings. A station without a register yet is told so, and is no\n"
    "finding.\n",
    "Exit status: 0 no findings (or all repaired), 1 findings, 2 a usage error or a file that\n"
    "cannot be read.\n",
    declare};

}  // namespace admin
