// CSV as RFC 4180 has it: fields separated by commas, a field in double quotes where it holds a
// comma, a double quote (doubled inside) or a line break, records ending in CRLF.
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "store/record.h"

namespace csv {

// Writes text[0, len) to out in double quotes, each quote in it written twice; returns the end.
char* quoted(char* out, const char* text, std::size_t len);

namespace detail {

// Byte for byte, where no faster look at the text can be had.
inline char* plain(char* out, const char* text, std::size_t width) {
  std::size_t len = 0;
  bool quote = false;
  for (; len < width && text[len] != '\0'; ++len) {
    const char c = text[len];
    quote = quote || c == ',' || c == '"' || c == '\r' || c == '\n';
  }
  if (quote) return quoted(out, text, len);
  std::memcpy(out, text, len);
  return out + len;
}

}  // namespace detail

// Writes a record field's text (its bytes up to its NUL, never past `width`) to out as one CSV
// field, quoted where it must be, and returns where it ends. out needs room for 2 * width + 18
// bytes, and the 16 bytes after the field must be readable: the text is looked at 16 bytes at a
// time where the processor can. Inline: an export calls it for every field of every record.
inline char* field(char* out, const char* text, std::size_t width) {
#ifdef __SSE2__
  // Copied as it is looked at: a field that needs no quotes (nearly every one) is then written
  // already when its end is found. One mask finds the NUL, a byte below 14 (CR, LF and the other
  // control bytes) and ',' or '"'; whatever of these comes first but the NUL sends the field to
  // the byte-for-byte writer, which quotes only what must be quoted.
  const __m128i low = _mm_set1_epi8(13);
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  for (std::size_t i = 0;; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    __m128i odd = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v),
                               _mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)));
    unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(odd));
    if (width - i < 16) stop |= 1u << (width - i);  // the field's end
    if (stop == 0) continue;
    const std::size_t at = i + static_cast<unsigned>(__builtin_ctz(stop));
    if (at == width || text[at] == '\0') return out + at;
    return detail::plain(out, text, width);
  }
#else
  return detail::plain(out, text, width);
#endif
}

// A field as read: its first kKept bytes, and how many it had (a hostile file's field of a
// gigabyte costs no more memory than one of a few bytes, and is still told by its length).
// Counts of bytes, fields and rows: a file of a 32-bit build may hold more than 2^32 of each.
using Count = unsigned long long;

struct Field {
  static constexpr std::size_t kKept = 256;
  std::string text;
  Count size = 0;
};

// Reads records from a file, as a stream, in blocks through the system-call table. A record ends
// at CRLF or at a lone LF outside quotes; a UTF-8 byte order mark at the start is skipped, and so
// is the line end after the last record. A carriage return alone outside quotes is an error that
// says so, as lines that end in it would otherwise read as one.
class Reader {
 public:
  explicit Reader(int fd, char separator = ',');
  // The next record; false at the end or on an error (then error() is not empty).
  bool next();
  // Its fields, at most kFieldsKept of them, and how many it had.
  static constexpr std::size_t kFieldsKept = 32;
  const std::vector<Field>& fields() const { return fields_; }
  Count count() const { return count_; }
  // Whether every field of it is empty: a blank line, or one of separators alone.
  bool blank() const;
  // The record that next() returned last or stopped in, counting from 1.
  Count row() const { return row_; }
  // The field where an error was found, counting from 1; 0 for one of the record as a whole.
  Count column() const { return column_; }
  const std::string& error() const { return error_; }

 private:
  bool more();
  void skip(Field& f, char a, char b, char c, char d);
  int peek() { return at_ < len_ || more() ? static_cast<unsigned char>(buf_[at_]) : -1; }
  void keep(Field& f, char c) {
    if (f.size++ < Field::kKept) f.text.push_back(c);
  }

  int fd_;
  char separator_;
  std::vector<char> buf_;
  std::size_t at_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  bool started_ = false;
  std::vector<Field> fields_;
  Field spare_;  // where the fields past kFieldsKept are read
  Count count_ = 0;
  Count row_ = 0;
  Count column_ = 0;
  std::string error_;
};

}  // namespace csv
