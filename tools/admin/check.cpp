// check: the register's records and the settings, one finding a line. --repair only cuts a
// trailing piece, after saving it beside the register.
#include <fcntl.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__linux__)
#include <immintrin.h>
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
// field by field. A byte is fine when it is a NUL, or, unless it ends a field, a tab or
// printable: one more than a printable byte is above 0x20 as a signed byte, one more than any
// other byte but a NUL or a tab is not. The word test is exact for each byte, no carry crossing
// into the next.
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__))
#define VARDOCK_CHECK_AVX2 1
__attribute__((target("avx2"))) bool plainwide(const unsigned char* r, const Lasts& lasts) {
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i space = _mm256_set1_epi8(0x20);
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i zero = _mm256_setzero_si256();
  __m256i good = _mm256_cmpeq_epi8(zero, zero);
  std::size_t i = 0;
  for (; i + 32 <= kRecordSize; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i));
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lasts.at + i));
    const __m256i inner = _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_add_epi8(v, one), space),
                                          _mm256_cmpeq_epi8(v, tab));
    good = _mm256_and_si256(
        good, _mm256_or_si256(_mm256_cmpeq_epi8(v, zero), _mm256_andnot_si256(m, inner)));
  }
  if (static_cast<unsigned>(_mm256_movemask_epi8(good)) != 0xffffffffu) return false;
  for (; i < kRecordSize; ++i)
    if ((r[i] & lasts.at[i]) != 0 || (r[i] != 0 && (console::controlbyte(r[i]) || r[i] >= 0x80)))
      return false;
  return true;
}
#endif

bool plainnarrow(const unsigned char* r, const Lasts& lasts) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i one = _mm_set1_epi8(1);
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i zero = _mm_setzero_si128();
  __m128i good = _mm_cmpeq_epi8(zero, zero);
  for (; i + 16 <= kRecordSize; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lasts.at + i));
    const __m128i inner =
        _mm_or_si128(_mm_cmpgt_epi8(_mm_add_epi8(v, one), space), _mm_cmpeq_epi8(v, tab));
    good = _mm_and_si128(good, _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_andnot_si128(m, inner)));
  }
  if (_mm_movemask_epi8(good) != 0xffff) return false;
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

// The widest test this processor has, chosen once.
using Plain = bool (*)(const unsigned char*, const Lasts&);
Plain plaintest() {
#ifdef VARDOCK_CHECK_AVX2
  if (__builtin_cpu_supports("avx2")) return plainwide;
#endif
  return plainnarrow;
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

// Of the code with its ASCII letters folded, so a code's variants in case hash alike.
std::uint64_t hashof(const Code& code);

// Every non-empty code's hash with its record's position, put as it comes into one of 256 parts by
// the top bits of the hash, each part written in turn, so the scan makes no random access into a
// register-sized table. Eight bytes a record, with no string or node on the heap. Records whose
// hash another record in their part shares are then found part by part, each part's table inside
// the cache; only their codes are read again from the register and compared.
class Codes {
 public:
  explicit Codes(long long records) {
    const std::size_t expected = records > 0 ? static_cast<std::size_t>(records) : 0;
    const std::size_t each = expected / kParts;
    parts_.resize(kParts);
    for (std::vector<Entry>& part : parts_) part.reserve(each + each / 8 + 8);
  }

  // Records the code of the record at `position` (counted from 1, rising from call to call).
  void add(const Code& code, std::uint32_t position) {
    const std::uint64_t h = hashof(code);
    parts_[h >> (64 - kPartBits)].push_back(Entry{static_cast<std::uint32_t>(h), position});
  }

  // The positions, in order, of the records whose hash another record shares; every record with
  // a code that another has, exactly or but for the case of its letters, is one of them. The
  // parts are freed as they are gone through.
  std::vector<std::uint32_t> alike() {
    std::vector<std::uint32_t> found;
    std::vector<Slot> slots;
    for (std::vector<Entry>& part : parts_) {
      find(part, slots, found);
      std::vector<Entry>().swap(part);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
  }

  // Positions fit in the entries: this many records at most.
  static constexpr std::size_t kMost = 0xfffffffe;

 private:
  static constexpr unsigned kPartBits = 8;
  static constexpr std::size_t kParts = std::size_t{1} << kPartBits;
  struct Entry {
    std::uint32_t tag;  // the low half of the code's hash
    std::uint32_t position;
  };
  struct Slot {
    std::uint32_t tag;
    std::uint32_t first;  // the position of the first entry with the tag; 0: free
  };

  // Each entry that shares its tag with an earlier one of the part, and the first of those
  // (once for each that follows it: `alike` keeps one).
  static void find(const std::vector<Entry>& part, std::vector<Slot>& slots,
                   std::vector<std::uint32_t>& found) {
    std::size_t n = 16;
    while (n < part.size() + part.size() / 2) n *= 2;
    slots.assign(n, Slot{0, 0});
    const std::size_t mask = n - 1;
    for (const Entry& e : part) {
      std::size_t at = e.tag & mask;
      while (slots[at].first != 0 && slots[at].tag != e.tag) at = (at + 1) & mask;
      Slot& there = slots[at];
      if (there.first == 0) {
        there = Slot{e.tag, e.position};
        continue;
      }
      found.push_back(there.first);
      found.push_back(e.position);
    }
  }

  std::vector<std::vector<Entry>> parts_;
};

// The codes of the records at `positions` (rising), read again from the register, which the
// scan's lock still holds unchanged, in reads of up to 1 MiB that span nearby records together.
sys::Err readcodes(int fd, const std::vector<std::uint32_t>& positions, std::vector<Code>& codes) {
  constexpr std::size_t kSpan = 2716 * kRecordSize;
  codes.assign(positions.size(), Code{});
  if (positions.empty()) return sys::Err();
  std::vector<char> block(kSpan);
  for (std::size_t i = 0; i < positions.size();) {
    const long long first = positions[i];
    std::size_t j = i + 1;
    while (j < positions.size() &&
           static_cast<std::size_t>(positions[j] - first + 1) * kRecordSize <= kSpan)
      ++j;
    const std::size_t length = static_cast<std::size_t>(positions[j - 1] - first + 1) * kRecordSize;
    const long long offset = (first - 1) * static_cast<long long>(kRecordSize);
    std::size_t got = 0;
    sys::Err err = sys::calls().lseek(fd, offset, SEEK_SET) == offset
                       ? sys::readall(fd, block.data(), length, got)
                       : sys::Err::last();
    if (!err.failed() && got != length) err = sys::Err(EIO);
    if (err.failed()) return err;
    for (; i < j; ++i) {
      const char* id = block.data() + static_cast<std::size_t>(positions[i] - first) * kRecordSize;
      std::memcpy(codes[i].data(), id, fieldlen(id, kCodeBytes));
    }
  }
  return sys::Err();
}

// Of each of `codes` (of records in position order), the index of the first with the same code
// exactly, and of the first with the same code but for the case of its letters; its own index
// where none comes before it. Only records that share a hash can share a code, with or without
// regard to case: all of them are among these.
void firsts(const std::vector<Code>& codes, std::vector<std::uint32_t>& exact,
            std::vector<std::uint32_t>& folded) {
  const std::size_t n = codes.size();
  std::vector<std::uint32_t> order(n);
  auto group = [&](std::vector<std::uint32_t>& first, auto less, auto same) {
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), less);  // positions rise within equal codes
    first.resize(n);
    for (std::size_t k = 0; k < n; ++k)
      first[order[k]] =
          k > 0 && same(codes[order[k - 1]], codes[order[k]]) ? first[order[k - 1]] : order[k];
  };
  group(
      exact, [&](std::uint32_t a, std::uint32_t b) { return codes[a] < codes[b]; },
      [](const Code& a, const Code& b) { return a == b; });
  group(
      folded,
      [&](std::uint32_t a, std::uint32_t b) {
        for (std::size_t i = 0; i < kCodeBytes; ++i) {
          const unsigned char x = kFolding.of[static_cast<unsigned char>(codes[a][i])];
          const unsigned char y = kFolding.of[static_cast<unsigned char>(codes[b][i])];
          if (x != y) return x < y;
        }
        return false;
      },
      samefolded);
}

// Eight bytes at once with 'A'..'Z' made 'a'..'z', as kFolding does one byte; a byte with its
// high bit set is left alone, and no byte carries into the next.
std::uint64_t lower(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::uint64_t seven = x & (0x7f * kOnes);
  const std::uint64_t atleast_a = seven + (0x80 - 'A') * kOnes;    // high bit: byte >= 'A'
  const std::uint64_t above_z = seven + (0x80 - 'Z' - 1) * kOnes;  // high bit: byte > 'Z'
  const std::uint64_t upper = atleast_a & ~above_z & ~x & (0x80 * kOnes);
  return x | (upper >> 2);
}

std::uint64_t hashof(const Code& code) {
  std::uint64_t a = 0, b = 0;
  std::memcpy(&a, code.data(), 8);
  std::memcpy(&b, code.data() + 8, kCodeBytes - 8);
  a = lower(a);
  b = lower(b);
  std::uint64_t h = (a ^ (b * 0x9e3779b97f4a7c15ULL) ^ (b << 47)) * 0xff51afd7ed558ccdULL;
  h ^= h >> 32;
  return h * 0xc4ceb9fe1a85ec53ULL;
}

// A finding about one record, kept until the duplicates are known, so that every finding is told
// in record order.
struct Told {
  enum class Kind : unsigned char {
    emptycode,
    nonul,   // no NUL within the field
    fault,   // `why`
    unheld,  // a byte at `bad` that the declared encoding cannot hold
  };
  long long position;
  Kind kind;
  std::size_t column;
  const char* why;
  std::size_t bad;
  Code code;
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
    // go on, and the duplicate check is told to be left out from the record where it ran out.
    std::unique_ptr<Codes> codes;
    long long toomany = 0;
    try {
      codes = std::make_unique<Codes>(file.size() / static_cast<long long>(kRecordSize));
    } catch (const std::bad_alloc&) {
    }
    auto who = [&](long long at, const Code& c) {
      return "record " + std::to_string(at) + ", code \"" +
             console::shown(std::string_view(c.data(), fieldlen(c.data(), kCodeBytes)), charset) +
             "\"";
    };
    Lasts lasts;
    for (const Column& c : all) lasts.at[c.offset + c.width - 1] = 0xff;
    const Plain plain = plaintest();
    std::vector<Told> told;
    NotUtf8 notutf8;
    std::string decoded;
    file.rewind();
    while (const record* r = file.next()) {
      ++position;
      // The code as text(*r, all[0]) has it, zero after it, without a call for each record.
      Code code;
      std::memcpy(code.data(), r->id, kCodeBytes);
      std::size_t length = 0;
      while (length < kCodeBytes && code[length] != '\0') ++length;
      std::fill(code.begin() + static_cast<std::ptrdiff_t>(length), code.end(), '\0');
      const bool empty = length == 0;
      if (codes && toomany == 0 && !empty) {
        try {
          if (static_cast<unsigned long long>(position) > Codes::kMost) throw std::bad_alloc();
          codes->add(code, static_cast<std::uint32_t>(position));
        } catch (const std::bad_alloc&) {
          toomany = position;
        }
      }
      if (codes == nullptr && toomany == 0) toomany = position;
      if (empty) told.push_back(Told{position, Told::Kind::emptycode, 0, nullptr, 0, code});
      if (plain(reinterpret_cast<const unsigned char*>(r), lasts)) continue;
      bool counted = false;
      for (std::size_t i = 0; i < all.size(); ++i) {
        const Column& c = all[i];
        const std::string_view t = text(*r, c);
        if (t.size() == c.width)
          told.push_back(Told{position, Told::Kind::nonul, i, nullptr, 0, code});
        if (declared == store::Encoding::none) {
          const char* why = fieldfault(t);
          if (why) told.push_back(Told{position, Told::Kind::fault, i, why, 0, code});
          if (why && !counted && !validutf8(t)) {
            counted = true;
            if (notutf8.records++ == 0) notutf8.first = who(position, code) + ": field " + c.name;
          }
          continue;
        }
        if (const char* why = controlfault(t))
          told.push_back(Told{position, Told::Kind::fault, i, why, 0, code});
        std::size_t bad = 0;
        if (store::decode(declared, t, decoded, &bad)) continue;
        told.push_back(Told{position, Told::Kind::unheld, i, nullptr, bad, code});
        if (declared == store::Encoding::utf8 && !counted) {
          counted = true;
          if (notutf8.records++ == 0) notutf8.first = who(position, code) + ": field " + c.name;
        }
      }
    }
    const bool readfailed = scanfailed(file, Piece::quiet);
    piece = file.trailing();
    // The records before the one where the memory ran out are checked against each other.
    std::vector<std::uint32_t> alike;
    std::vector<Code> theirs;
    std::vector<std::uint32_t> exact, folded;
    bool reread = true;
    if (codes) {
      alike = codes->alike();
      codes.reset();
      const sys::Err err = readcodes(file.fd(), alike, theirs);
      if (err.failed()) {
        fail(store::kDataFile,
             std::string("cannot be read again to compare its codes: ") + std::strerror(err.no()));
        alike.clear();
        reread = false;
      }
      firsts(theirs, exact, folded);
    }
    // The next of `alike` whose code an earlier record has.
    std::size_t d = 0;
    auto twice = [&] {
      while (d < alike.size() && exact[d] == d && folded[d] == d) ++d;
      return d < alike.size();
    };
    std::size_t t = 0;
    while (t < told.size() || twice() || toomany != 0) {
      long long at = toomany != 0 ? toomany : position + 1;
      if (t < told.size()) at = std::min(at, told[t].position);
      if (twice()) at = std::min(at, static_cast<long long>(alike[d]));
      for (; t < told.size() && told[t].position == at; ++t) {
        const Told& f = told[t];
        const Column& c = all[f.column];
        switch (f.kind) {
          case Told::Kind::emptycode:
            report.finding(store::kDataFile, who(at, f.code) + ": the code is empty");
            break;
          case Told::Kind::nonul:
            report.finding(store::kDataFile, who(at, f.code) + ": field " + c.name +
                                                 " has no NUL within its " +
                                                 std::to_string(c.width) + " bytes");
            break;
          case Told::Kind::fault:
            report.finding(store::kDataFile, who(at, f.code) + ": field " + c.name + " " + f.why);
            break;
          case Told::Kind::unheld:
            report.finding(store::kDataFile, who(at, f.code) + ": " +
                                                 unheldtext(declared, Unheld{&c, f.bad}) +
                                                 ", the register's declared encoding");
            break;
        }
      }
      if (toomany == at) {
        report.finding(store::kDataFile, "too many records for the memory there is: from record " +
                                             std::to_string(at) +
                                             " on, no code is checked for being stored twice");
        toomany = 0;
      }
      if (twice() && alike[d] == at) {
        if (exact[d] != d) {
          report.finding(store::kDataFile, who(at, theirs[d]) + ": the same code as record " +
                                               std::to_string(alike[exact[d]]));
        } else {
          const Code& other = theirs[folded[d]];
          report.finding(
              store::kDataFile,
              who(at, theirs[d]) + ": the code differs only in case from record " +
                  std::to_string(alike[folded[d]]) + " (\"" +
                  console::shown(std::string_view(other.data(), fieldlen(other.data(), kCodeBytes)),
                                 charset) +
                  "\")");
        }
        ++d;
      }
    }
    if (notutf8.records > 0 && declared == store::Encoding::none)
      report.finding(
          store::kDataFile,
          "text that is not UTF-8 in " + counted(notutf8.records, "record") + " (the first: " +
              notutf8.first + "), and vardock.conf declares no encoding: a register kept in a " +
              "code page is converted with " + kTool + " recode --from CP --to utf-8 (CP: the " +
              "one of the programs that wrote it, cp437, cp850 or cp1252)");
    // The setting forced over a code page's text: the way back.
    if (notutf8.records > 0 && declared == store::Encoding::utf8)
      report.finding(store::kDataFile,
                     "text that is not UTF-8 in " + counted(notutf8.records, "record") +
                         " (the first: " + notutf8.first +
                         "), although vardock.conf declares utf-8: text written in a code page " +
                         "is converted with " + kTool + " recode --from CP --to utf-8, which " +
                         "leaves the fields that are UTF-8 as they are (CP: the one of the " +
                         "programs that wrote it, cp437, cp850 or cp1252)");
    if (readfailed || !reread) report.unreadable = true;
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
