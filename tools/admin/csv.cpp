/*
 * Turns a stream of bytes into records of fields, and writes one field in its quoted form. Reader
 * holds a single block: next() walks it through peek(), which has more() load the next block once
 * at_ reaches len_, so a field or a line end may straddle two blocks. An error, once set, is
 * final: each later next() returns false.
 */
#include "csv.h"

#include <cerrno>
#include <cstring>

#include "sys/fd.h"

namespace csv {

// Does not check for room: out must take 2 * len + 2 bytes, the case of a text all quotes. The 3
// bytes a"b become the 6 bytes "a""b".
char* quoted(char* out, const char* text, std::size_t len) {
  *out++ = '"';
  for (std::size_t i = 0; i < len; ++i) {
    if (text[i] == '"') *out++ = '"';
    *out++ = text[i];
  }
  *out++ = '"';
  return out;
}

namespace {

constexpr std::size_t kBlock = 1 << 20;

}  // namespace

Reader::Reader(int fd, char separator) : fd_(fd), separator_(separator), buf_(kBlock) {}

bool Reader::more() {
  if (eof_ || !error_.empty()) return false;
  // The old block is overwritten, so this may run only once its bytes are all used.
  at_ = len_ = 0;
  std::size_t n = 0;
  if (const sys::Err err = sys::readsome(fd_, buf_.data(), buf_.size(), n); err.failed()) {
    error_ = std::string("cannot be read: ") + std::strerror(err.no());
    column_ = 0;
    eof_ = true;
    return false;
  }
  if (n == 0) {
    eof_ = true;
    return false;
  }
  len_ = n;
  return true;
}

// A field already past what any field holds is only measured: up to the first of a, b, c or d in
// the block, by the C library's fast search rather than a byte at a time (a hostile file's field
// may be gigabytes long).
void Reader::skip(Field& f, char a, char b, char c, char d) {
  const char* from = buf_.data() + at_;
  const char* stop = buf_.data() + len_;
  // Each search ends at the nearest match so far, which leaves stop at the earliest of the four,
  // or at the block's end. That byte stays unread for the caller.
  for (char x : {a, b, c, d}) {
    if (const void* at = std::memchr(from, x, static_cast<std::size_t>(stop - from)))
      stop = static_cast<const char*>(at);
  }
  f.size += static_cast<Count>(stop - from);
  at_ = static_cast<std::size_t>(stop - buf_.data());
}

bool Reader::blank() const {
  for (const Field& f : fields_)
    if (f.size > 0) return false;
  return true;
}

bool Reader::next() {
  count_ = 0;
  if (!error_.empty()) return false;
  if (!started_) {
    started_ = true;
    // The first bytes together, so that a byte order mark is seen whole.
    while (len_ < 3 && !eof_) {
      std::size_t n = 0;
      const sys::Err err = sys::readsome(fd_, buf_.data() + len_, buf_.size() - len_, n);
      if (err.failed()) error_ = std::string("cannot be read: ") + std::strerror(err.no());
      if (err.failed() || n == 0) eof_ = true;
      len_ += n;
    }
    if (!error_.empty()) return false;
    if (len_ >= 3 && std::memcmp(buf_.data(), "\xef\xbb\xbf", 3) == 0) at_ = 3;
  }
  if (peek() < 0) return false;
  ++row_;
  column_ = 1;
  for (;;) {
    // Fields of the record before are reused; from the 33rd on, each overwrites spare_ and only
    // count_ grows.
    Field& f = count_ < kFieldsKept
                   ? (count_ < fields_.size() ? fields_[static_cast<std::size_t>(count_)]
                                              : fields_.emplace_back())
                   : spare_;
    f.text.clear();
    f.size = 0;
    ++count_;
    if (peek() == '"') {
      ++at_;
      for (;;) {
        const int c = peek();
        if (c < 0) {
          if (error_.empty()) error_ = "a quoted field is not closed before the end of the file";
          return false;
        }
        // Passed before the next peek(), which may load a block and reset at_.
        ++at_;
        if (c != '"') {
          keep(f, static_cast<char>(c));
          if (f.size >= Field::kKept) skip(f, '"', '"', '"', '"');
        } else if (peek() == '"') {
          keep(f, '"');
          ++at_;
        } else {
          break;
        }
      }
      const int c = peek();
      if (c >= 0 && c != separator_ && c != '\n' && c != '\r') {
        error_ = "text after the closing quote of a field";
        return false;
      }
    } else {
      for (;;) {
        while (at_ < len_) {
          const char c = buf_[at_];
          if (c == separator_ || c == '\n' || c == '\r') break;
          if (c == '"') {
            error_ = "a double quote inside a field that does not begin with one";
            return false;
          }
          keep(f, c);
          ++at_;
          // The quote is among the stops so that one deep in a long unquoted field is still
          // refused.
          if (f.size >= Field::kKept) skip(f, separator_, '\n', '\r', '"');
        }
        if (at_ < len_ || !more()) break;
      }
    }
    // Gives -1 at the end and on a failed read alike; error_ tells them apart.
    const int c = peek();
    if (!error_.empty()) return false;
    // Drops what a longer record left: after 5 fields, a record of 3 shrinks the list to 3.
    if (c < 0 || c == '\n' || c == '\r')
      fields_.resize(count_ < kFieldsKept ? static_cast<std::size_t>(count_) : kFieldsKept);
    if (c < 0) return true;
    ++at_;
    if (c == separator_) {
      ++column_;
      continue;
    }
    if (c == '\r') {
      // A carriage return as the file's last byte fails here too, as peek() gives -1.
      if (peek() != '\n') {
        error_ = "its lines end in a carriage return alone; save it with LF or CR LF line ends";
        column_ = 0;
        return false;
      }
      ++at_;
    }
    return true;
  }
}

}  // namespace csv
