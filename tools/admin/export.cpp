// export: every record with every field, the code included, in file order, as CSV (RFC 4180) or
// as a JSON array of objects.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admin.h"
#include "csv.h"
#include "journalled.h"
#include "store/atomicfile.h"

namespace admin {

namespace {

enum class Format { csv, json };

// What one record can take as CSV: for each field every byte doubled, two quotes and 16 bytes of
// look-ahead; then the commas and the line end.
constexpr std::size_t kCsvRecordRoom = 2 * kRecordSize + std::size_t{19} * 18 + 2;
static_assert(kCsvRecordRoom <= Sink::kRoom, "a CSV record fits the sink's room");

// Written straight into the sink. The field writer looks up to 16 bytes past a field: within the
// record for the fields that end 16 bytes or more before it does, the first `inside` of `all`;
// each of the others is looked at in `tail`, a copy of it with 16 zero bytes after the record.
void csvrecord(Sink& out, const std::vector<Column>& all, std::size_t inside, const record& r,
               char (&tail)[kRecordSize + 16]) {
  const char* bytes = reinterpret_cast<const char*>(&r);
  char* at = out.room(kCsvRecordRoom);
  for (std::size_t k = 0; k < inside; ++k) {
    at = csv::field(at, bytes + all[k].offset, all[k].width);
    *at++ = ',';
  }
  for (std::size_t k = inside; k < all.size(); ++k) {
    std::memcpy(tail + all[k].offset, bytes + all[k].offset, all[k].width);
    at = csv::field(at, tail + all[k].offset, all[k].width);
    *at++ = ',';
  }
  at[-1] = '\r';
  *at++ = '\n';
  out.used(at);
}

// What one record can take as JSON: every byte six (\u00XX), each key quoted with its colon and
// comma, and the "latin1" array of every name.
constexpr std::size_t kJsonNames = 200;  // the 18 names and "latin1", with room to spare
constexpr std::size_t kJsonRecordRoom = 6 * kRecordSize + 3 * kJsonNames + 64 + 32;
static_assert(kJsonRecordRoom <= Sink::kRoom, "a JSON record fits the sink's room");

// How the JSON writer puts each byte of a string: 0 as it is, else the letter after the backslash
// ('u' for \u00XX). The same escapes as nlohmann::json's dump, so the two write the same text.
struct JsonEscapes {
  char of[256] = {};
  constexpr JsonEscapes() {
    for (int c = 0; c < 0x20; ++c) of[c] = 'u';
    of[0x08] = 'b';
    of[0x09] = 't';
    of[0x0a] = 'n';
    of[0x0c] = 'f';
    of[0x0d] = 'r';
    of[static_cast<unsigned char>('"')] = '"';
    of[static_cast<unsigned char>('\\')] = '\\';
  }
};
constexpr JsonEscapes kJsonEscapes;

// Writes text as the inside of a JSON string, each byte its own character U+0000..U+00FF, in
// UTF-8. Returns the end.
char* latin1string(char* at, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      *at++ = static_cast<char>(0xc0 | (c >> 6));
      *at++ = static_cast<char>(0x80 | (c & 0x3f));
      continue;
    }
    const char e = kJsonEscapes.of[c];
    if (e == 0) {
      *at++ = ch;
      continue;
    }
    *at++ = '\\';
    *at++ = e;
    if (e == 'u') {
      *at++ = '0';
      *at++ = '0';
      *at++ = hex[c >> 4];
      *at++ = hex[c & 15];
    }
  }
  return at;
}

// A field's text (up to its NUL, never past its width) as the inside of a JSON string, in one
// pass; when it holds bytes that are not UTF-8 it is written again as Latin-1 and `latin1` is set.
// Returns the end.
char* jsonbytes(char* at, const char* field, std::size_t width, bool& latin1) {
  static const char hex[] = "0123456789abcdef";
  char* const start = at;
  unsigned char high = 0;
  std::size_t len = 0;
  for (; len < width && field[len] != '\0'; ++len) {
    const unsigned char c = static_cast<unsigned char>(field[len]);
    high |= c;
    const char e = kJsonEscapes.of[c];
    if (e == 0) {
      *at++ = static_cast<char>(c);
      continue;
    }
    *at++ = '\\';
    *at++ = e;
    if (e == 'u') {
      *at++ = '0';
      *at++ = '0';
      *at++ = hex[c >> 4];
      *at++ = hex[c & 15];
    }
  }
  latin1 = high >= 0x80 && !validutf8(std::string_view(field, len));
  return latin1 ? latin1string(start, std::string_view(field, len)) : at;
}

// jsonbytes, 16 bytes at a time where the processor can: a field of printable ASCII (nearly every
// one) is copied as it is looked at, and written once its NUL or its end is found; the first byte
// that is a control, a quote, a backslash or above 0x7f sends it to the byte-for-byte writer. The
// 16 bytes after the field must be readable, and `at` needs room for width + 16 bytes besides.
inline char* jsonfield(char* at, const char* field, std::size_t width, bool& latin1) {
#ifdef __SSE2__
  const __m128i low = _mm_set1_epi8(0x1f);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (std::size_t i = 0;; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), v);
    const __m128i odd =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    // The high bit of each byte: one at or above 0x80.
    unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(odd) | _mm_movemask_epi8(v));
    if (width - i < 16) stop |= 1u << (width - i);  // the field's end
    if (stop == 0) continue;
    const std::size_t end = i + static_cast<unsigned>(__builtin_ctz(stop));
    if (end == width || field[end] == '\0') {
      latin1 = false;
      return at + end;
    }
    return jsonbytes(at, field, width, latin1);
  }
#else
  return jsonbytes(at, field, width, latin1);
#endif
}

// Each column's key as it comes in an object: a comma but before the first, the quoted name, the
// colon and the value's opening quote.
struct JsonKeys {
  // Each in a fixed block, copied whole (the writer has room past it) so that the copy is a few
  // instructions rather than a call; a name too long for it is copied by length.
  static constexpr std::size_t kBlock = 32;
  struct Key {
    char bytes[kBlock] = {};
    std::size_t len = 0;
    std::string longer;
  };
  std::vector<Key> of;
  explicit JsonKeys(const std::vector<Column>& all) {
    for (std::size_t k = 0; k < all.size(); ++k) {
      Key key;
      key.longer = std::string(k == 0 ? "{\"" : ",\"") + all[k].name + "\":\"";
      key.len = key.longer.size();
      if (key.len <= kBlock) std::memcpy(key.bytes, key.longer.data(), key.len);
      of.push_back(key);
    }
  }
  char* put(char* at, std::size_t k) const {
    const Key& key = of[k];
    if (key.len <= kBlock)
      std::memcpy(at, key.bytes, kBlock);
    else
      std::memcpy(at, key.longer.data(), key.len);
    return at + key.len;
  }
};

// The "latin1" member naming the fields read as Latin-1, when there is one. Returns the end.
char* latin1names(char* at, const std::vector<Column>& all, const std::size_t* recoded,
                  std::size_t nrecoded) {
  if (nrecoded == 0) return at;
  static const char kLatin1[] = ",\"latin1\":[";
  std::memcpy(at, kLatin1, sizeof kLatin1 - 1);
  at += sizeof kLatin1 - 1;
  for (std::size_t i = 0; i < nrecoded; ++i) {
    if (i > 0) *at++ = ',';
    *at++ = '"';
    const std::size_t n = std::strlen(all[recoded[i]].name);
    std::memcpy(at, all[recoded[i]].name, n);
    at += n;
    *at++ = '"';
  }
  *at++ = ']';
  return at;
}

// One record as a JSON object, written straight into the sink: the fields in record order, each
// written by `put(at, k, latin1)` after its key, and those it wrote as Latin-1 named in the
// "latin1" array after them.
template <class Put>
void jsonobject(Sink& out, const std::vector<Column>& all, const JsonKeys& keys, bool first,
                Put put) {
  char* at = out.room(kJsonRecordRoom);
  if (!first) *at++ = ',';
  *at++ = '\n';
  std::size_t recoded[32];
  std::size_t nrecoded = 0;
  for (std::size_t k = 0; k < all.size(); ++k) {
    at = keys.put(at, k);
    bool latin1 = false;
    at = put(at, k, latin1);
    *at++ = '"';
    if (latin1) recoded[nrecoded++] = k;
  }
  at = latin1names(at, all, recoded, nrecoded);
  *at++ = '}';
  out.used(at);
}

// One record as JSON as the register holds it: a field that is not UTF-8 read as Latin-1.
void jsonrecord(Sink& out, const std::vector<Column>& all, std::size_t inside, const JsonKeys& keys,
                const record& r, char (&tail)[kRecordSize + 16], bool first) {
  const char* bytes = reinterpret_cast<const char*>(&r);
  jsonobject(out, all, keys, first, [&](char* at, std::size_t k, bool& latin1) {
    // As the CSV writer does: the last fields are looked at in a copy with room after it.
    const char* field = bytes + all[k].offset;
    if (k >= inside) {
      std::memcpy(tail + all[k].offset, field, all[k].width);
      field = tail + all[k].offset;
    }
    return jsonfield(at, field, all[k].width, latin1);
  });
}

// Where vardock.conf declares the register's encoding, its text is written as UTF-8 read in it. A
// field with a byte the encoding does not define is written as the register holds it (as Latin-1
// in JSON, named in "latin1"), and told once the register is let go of.
class Decoding {
 public:
  explicit Decoding(store::Encoding page) : page_(page) {}
  store::Encoding page() const { return page_; }

  // The field's text to write, in bytes() and size() with 16 zero bytes after it (the CSV writer's
  // look-ahead); false when it is not the encoding's and goes as stored.
  bool field(const record& r, const Column& c, long long position) {
    const std::string_view t = text(r, c);
    std::string_view put = t;
    bool whole = true;
    if (std::any_of(t.begin(), t.end(), [](char ch) { return (ch & 0x80) != 0; })) {
      std::size_t bad = 0;
      whole = store::decode(page_, t, decoded_, &bad);
      if (whole)
        put = decoded_;
      else
        untold(r, c, position, bad);
    }
    // Three bytes of UTF-8 at most for each of the register's.
    std::memcpy(padded_, put.data(), put.size());
    std::memset(padded_ + put.size(), 0, 16);
    size_ = put.size();
    return whole;
  }
  const char* bytes() const { return padded_; }
  std::size_t size() const { return size_; }

  // What was written as stored, on standard error.
  void tell(bool json) const {
    const char* how = json ? ": written as Latin-1 and named in the record's \"latin1\""
                           : ": written as the register holds it";
    for (const std::string& line : told_) fail(store::kDataFile, line + how);
    if (more_ > 0)
      fail(store::kDataFile, "and " + counted(more_, "field") + " more like these" + how);
  }

 private:
  static constexpr std::size_t kToldAtMost = 20;
  void untold(const record& r, const Column& c, long long position, std::size_t bad) {
    if (told_.size() == kToldAtMost) {
      ++more_;
      return;
    }
    Unheld where;
    where.column = &c;
    where.offset = bad;
    told_.push_back("record " + std::to_string(position) + " (code \"" +
                    shown(text(r, columns()[0])) + "\"), " + unheldtext(page_, where));
  }

  store::Encoding page_;
  std::string decoded_;
  char padded_[3 * kRecordSize + 16] = {};
  std::size_t size_ = 0;
  std::vector<std::string> told_;
  long long more_ = 0;
};

// Whether any byte of the record is above 0x7f: a record of ASCII alone reads the same in every
// encoding and goes the fast way.
bool highbytes(const record& r) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&r);
  unsigned char high = 0;
  for (std::size_t i = 0; i < kRecordSize; ++i) high |= b[i];
  return (high & 0x80) != 0;
}

// What a decoded record can take as CSV: each byte of the register up to three of UTF-8, each of
// those doubled; the quotes, look-ahead, commas and line end as for the register's own bytes.
constexpr std::size_t kCsvDecodedRoom = 6 * kRecordSize + std::size_t{19} * 18 + 2;
static_assert(kCsvDecodedRoom <= Sink::kRoom, "a decoded CSV record fits the sink's room");

void csvdecoded(Sink& out, const std::vector<Column>& all, const record& r, long long position,
                Decoding& decoding) {
  char* at = out.room(kCsvDecodedRoom);
  for (const Column& c : all) {
    decoding.field(r, c, position);
    at = csv::field(at, decoding.bytes(), decoding.size());
    *at++ = ',';
  }
  at[-1] = '\r';
  *at++ = '\n';
  out.used(at);
}

// A decoded record as JSON: each byte of the register is at most three of UTF-8, none of them
// escaped, or one escaped in six; kJsonRecordRoom holds it.
void jsondecoded(Sink& out, const std::vector<Column>& all, const JsonKeys& keys, const record& r,
                 long long position, Decoding& decoding, bool first) {
  jsonobject(out, all, keys, first, [&](char* at, std::size_t k, bool& latin1) {
    if (decoding.field(r, all[k], position)) {
      bool notutf8 = false;  // stays so: decoded text is UTF-8
      return jsonbytes(at, decoding.bytes(), decoding.size(), notutf8);
    }
    latin1 = true;
    return latin1string(at, std::string_view(decoding.bytes(), decoding.size()));
  });
}

// Under --strict: the first field that is not UTF-8 (not of the declared encoding, where there is
// one), told on standard error. True when there is one.
bool unreadable(store::DataFile& file, store::Encoding page) {
  long long position = 0;
  file.rewind();
  while (const record* r = file.next()) {
    ++position;
    const std::string at = "record " + std::to_string(position) + " (code \"" +
                           shown(text(*r, columns()[0])) + "\"), ";
    Unheld where;
    if (page != store::Encoding::none) {
      if (!unheld(page, *r, where)) continue;
      fail(store::kDataFile, at + unheldtext(page, where) + ", and --strict refuses it");
      return true;
    }
    for (const Column& c : columns()) {
      if (validutf8(text(*r, c))) continue;
      fail(store::kDataFile, at + "field " + c.name + ": not UTF-8, and --strict refuses it");
      return true;
    }
  }
  return false;
}

struct Chosen {
  bool csv = false;
  bool json = false;
  bool strict = false;
};

int run(const Chosen& chosen, const Args& operands) {
  if (chosen.csv == chosen.json) return usage(kExport, "give one of --csv and --json");
  if (operands.size() > 1) return usage(kExport, "one FILE at most");
  const Format format = chosen.csv ? Format::csv : Format::json;
  const std::string dest = operands.empty() ? "" : operands[0];

  store::Encoding page = store::Encoding::none;
  if (!declaredencoding(page)) return kUsage;
  Decoding decoding(page);

  store::Journal journal = stationjournal();
  // Before the register's lock: a FIFO's open waits for its reader.
  Destination target;
  if (!dest.empty() && !target.open(dest, "; nothing was exported")) return kRefused;
  Waiting waiting;
  store::DataFile file(&waiting);
  bool absent = false;
  if (!openregister(file, absent) && !absent) return kUsage;
  // No register yet: an export of no record, as of an empty register, and a word that says why.
  if (absent) std::fprintf(dest.empty() || target.stream() ? stderr : stdout, "%s\n", kNoRecordYet);
  if (!absent && chosen.strict && unreadable(file, page)) {
    if (file.failed()) scanfailed(file);
    return kRefused;
  }

  // Into a file the scan keeps its lock, so the copy is of one state of the register; into a
  // stream, whose reader may keep a write waiting, it lets go of it before each write.
  const bool streamed = dest.empty() || target.stream();
  Sink out(dest.empty() ? stdoutfd() : target.fd(), streamed ? &file : nullptr);
  if (format == Format::csv) {
    std::string line;
    bool first = true;
    for (const Column& c : columns()) {
      if (!first) line += ',';
      first = false;
      line += c.name;
    }
    out.put(line + "\r\n");
  } else {
    out.put("[");
  }
  long long count = 0;
  if (!absent) file.rewind();
  char tail[kRecordSize + 16] = {};
  const std::vector<Column>& all = columns();  // in record order
  const JsonKeys keys(all);
  std::size_t inside = 0;
  while (inside < all.size() && all[inside].offset + all[inside].width + 16 <= kRecordSize)
    ++inside;
  while (const record* r = absent ? nullptr : file.next()) {
    const bool decoded = page != store::Encoding::none && highbytes(*r);
    if (format == Format::csv && decoded)
      csvdecoded(out, all, *r, count + 1, decoding);
    else if (format == Format::csv)
      csvrecord(out, all, inside, *r, tail);
    else if (decoded)
      jsondecoded(out, all, keys, *r, count + 1, decoding, count == 0);
    else
      jsonrecord(out, all, inside, keys, *r, tail, count == 0);
    ++count;
  }
  if (format == Format::json) out.put(count == 0 ? "]\n" : "\n]\n");
  if (scanfailed(file)) return kUsage;  // the temporary file goes with `target`
  file.close();
  // Told once the register is let go of: standard error may be a terminal that blocks.
  decoding.tell(format == Format::json);
  const std::string where = dest.empty() ? "standard output" : dest;
  if (!out.flush()) {
    fail(where, std::string("cannot be written: ") + std::strerror(out.error()));
    return kRefused;
  }
  if (!dest.empty()) {
    if (int err = target.commit()) {
      fail(dest, std::string("cannot be put in place: ") + std::strerror(err));
      return kRefused;
    }
    // Into a device or a FIFO (standard output, say), the records are all that goes there.
    std::fprintf(streamed ? stderr : stdout, "%s exported to %s\n",
                 counted(count, "record").c_str(), dest.c_str());
  }
  noteread(journal, {{"op", "export"},
                     {"to", disclosedto(dest)},
                     {"records", count},
                     {"what", format == Format::csv ? "csv" : "json"}});
  return kDone;
}

Declared declare() {
  auto chosen = std::make_shared<Chosen>();
  Declared d;
  d.options = {
      cli::flag({"--csv"},
                "RFC 4180: a header row of the field names, a field in double quotes where it\n"
                "holds a comma, a quote or a line break, CRLF line ends. Where vardock.conf\n"
                "declares the register's encoding the text is UTF-8 read in it; where it\n"
                "declares none the bytes are the register's own, not recoded.",
                chosen->csv),
      cli::flag({"--json"},
                "an array of objects, one per record, keyed by field name, the text read in the\n"
                "register's declared encoding. A field that is not UTF-8 (or not of the declared\n"
                "encoding) is read as Latin-1 (each byte U+0000..U+00FF) and named in the\n"
                "record's \"latin1\" array, so its bytes can be had back.",
                chosen->json),
      cli::flag({"--strict"},
                "refuse a register with a field that is not UTF-8 (not of the declared\n"
                "encoding, where there is one), and write nothing",
                chosen->strict)};
  d.options[0].synopsis = d.options[1].synopsis = "--csv|--json";
  d.run = [chosen](const Args& operands) { return run(*chosen, operands); };
  return d;
}

}  // namespace

const Subcommand kExport = {
    "export",
    "every record, code included, as CSV or JSON",
    "[FILE]",
    cli::Complete::file,
    "Writes every record with every field, the code included, in file order, to FILE or to\n"
    "standard output. A FILE is written beside its name and renamed into place when whole, with\n"
    "mode 0600. A character device or a FIFO as FILE, or a symbolic link to one (/dev/stdout),\n"
    "is written straight into, and the count goes to standard error. The register itself, a\n"
    "directory and a symbolic link to anything else are refused. A station without a register\n"
    "yet exports no record, and says so.\n",
    "Exit status: 0 done, 1 refused or not written, 2 a usage error or a register that cannot be\n"
    "read (none yet is no error).\n",
    declare};

}  // namespace admin
