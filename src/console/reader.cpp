#include "console/reader.h"

#include <climits>
#include <cstring>

namespace console {

namespace {

bool isspace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Stores byte c at position n of a buffer of cap bytes (plus room for the NUL), dropping overflow.
void keep(char* buf, std::size_t cap, std::size_t n, int c) {
  if (n < cap) buf[n] = static_cast<char>(c);
}

void terminate(char* buf, std::size_t cap, std::size_t n) {
  buf[n < cap ? n : cap] = '\0';
}

}  // namespace

int Reader::peek(std::size_t ahead) {
  while (len_ - pos_ <= ahead) {
    if (ended_) return -1;
    if (pos_ > 0) {  // keep the unread bytes at the front so a look ahead never spans two buffers
      std::memmove(buf_, buf_ + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
    }
    std::size_t got = source_.input(buf_ + len_, sizeof buf_ - len_);
    if (got == 0) {
      ended_ = true;
      return -1;
    }
    len_ += got;
  }
  return static_cast<unsigned char>(buf_[pos_ + ahead]);
}

void Reader::consume() {
  ++pos_;
}

void Reader::skipspace() {
  for (int c = peek(); isspace(c); c = peek()) {
    consume();
    midline_ = c != '\n';
  }
}

std::size_t Reader::line(char* buf, std::size_t cap) {
  int c = peek();
  if (c < 0) throw EndOfInput{};
  std::size_t n = 0;
  int last = -1;
  for (; c >= 0 && c != '\n'; c = peek()) {
    consume();
    keep(buf, cap, n++, c);
    last = c;
  }
  if (c == '\n') {
    consume();
    if (last == '\r') --n;  // part of the line ending, never of the line
  }
  midline_ = false;
  terminate(buf, cap, n);
  return n;
}

std::size_t Reader::token(char* buf, std::size_t cap) {
  skipspace();
  int c = peek();
  if (c < 0) throw EndOfInput{};
  std::size_t n = 0;
  for (; c >= 0 && !isspace(c); c = peek()) {
    consume();
    keep(buf, cap, n++, c);
  }
  midline_ = c >= 0;  // the delimiter was looked at and stays pending
  terminate(buf, cap, n);
  return n;
}

std::size_t Reader::wordline(char* buf, std::size_t cap, bool& more) {
  std::size_t n = token(buf, cap);
  more = false;
  int c = peek();
  for (; c >= 0 && c != '\n'; c = peek()) {
    consume();
    if (!isspace(c)) more = true;
  }
  if (c == '\n') consume();
  midline_ = false;
  return n;
}

Reader::Number Reader::number(int& value) {
  skipspace();
  int c = peek();
  if (c < 0) throw EndOfInput{};
  midline_ = true;
  std::size_t at = 0;
  bool negative = false;
  if (c == '+' || c == '-') {
    int d = peek(1);
    if (d < '0' || d > '9') return Number::none;  // a lone sign is left pending
    negative = c == '-';
    at = 1;
  } else if (c < '0' || c > '9') {
    return Number::none;
  }
  if (at) consume();
  long long v = 0;
  bool range = false;
  for (c = peek(); c >= '0' && c <= '9'; c = peek()) {
    consume();
    if (!range) {
      v = v * 10 + (c - '0');
      if (v > static_cast<long long>(INT_MAX) + 1) range = true;
    }
  }
  if (!negative && v > INT_MAX) range = true;
  if (range) return Number::range;
  value = static_cast<int>(negative ? -v : v);
  return Number::ok;
}

int Reader::character() {
  int c = peek();
  if (c < 0) throw EndOfInput{};
  consume();
  midline_ = c != '\n';
  return c;
}

void Reader::discard() {
  if (!midline_) return;
  for (int c = peek(); c >= 0; c = peek()) {
    consume();
    if (c == '\n') break;
  }
  midline_ = false;
}

}  // namespace console
