// export: every record with every field, the code included, in file order, as CSV (RFC 4180) or
// as a JSON array of objects.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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

// One record as a JSON object, written straight into the sink: the fields in record order, a
// field that is not UTF-8 read as Latin-1 and named in the "latin1" array after them.
void jsonrecord(Sink& out, const std::vector<Column>& all, std::size_t inside, const JsonKeys& keys,
                const record& r, char (&tail)[kRecordSize + 16], bool first) {
  const char* bytes = reinterpret_cast<const char*>(&r);
  char* at = out.room(kJsonRecordRoom);
  if (!first) *at++ = ',';
  *at++ = '\n';
  std::size_t recoded[32];
  std::size_t nrecoded = 0;
  for (std::size_t k = 0; k < all.size(); ++k) {
    at = keys.put(at, k);
    bool latin1 = false;
    // As the CSV writer does: the last fields are looked at in a copy with room after it.
    const char* field = bytes + all[k].offset;
    if (k >= inside) {
      std::memcpy(tail + all[k].offset, field, all[k].width);
      field = tail + all[k].offset;
    }
    at = jsonfield(at, field, all[k].width, latin1);
    *at++ = '"';
    if (latin1) recoded[nrecoded++] = k;
  }
  if (nrecoded > 0) {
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
  }
  *at++ = '}';
  out.used(at);
}

// Under --strict: the first field that is not UTF-8, told on standard error. True when there is
// one.
bool notutf8(store::DataFile& file) {
  long long position = 0;
  file.rewind();
  while (const record* r = file.next()) {
    ++position;
    for (const Column& c : columns()) {
      if (validutf8(text(*r, c))) continue;
      fail(store::kDataFile, "record " + std::to_string(position) + " (code \"" +
                                 shown(text(*r, columns()[0])) + "\"), field " + c.name +
                                 ": not UTF-8, and --strict refuses it");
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
  if (!absent && chosen.strict && notutf8(file)) {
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
    if (format == Format::csv)
      csvrecord(out, all, inside, *r, tail);
    else
      jsonrecord(out, all, inside, keys, *r, tail, count == 0);
    ++count;
  }
  if (format == Format::json) out.put(count == 0 ? "]\n" : "\n]\n");
  if (scanfailed(file)) return kUsage;  // the temporary file goes with `target`
  file.close();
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
                "holds a comma, a quote or a line break, CRLF line ends. The bytes are the\n"
                "register's own, not recoded.",
                chosen->csv),
      cli::flag({"--json"},
                "an array of objects, one per record, keyed by field name. A field that is not\n"
                "UTF-8 is read as Latin-1 (each byte U+0000..U+00FF) and named in the record's\n"
                "\"latin1\" array, so its bytes can be had back.",
                chosen->json),
      cli::flag({"--strict"}, "refuse a register with a field that is not UTF-8, and write nothing",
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
