#include "console/console.h"

#include <cstring>

namespace console {

void write(const char* bytes, std::size_t n) {
  device().output(bytes, n);
}

void write(const char* text) {
  write(text, std::strlen(text));
}

void writeline(const char* text) {
  write(text);
  write("\n", 1);
}

namespace {

bool within(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

}  // namespace

std::size_t utf8length(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  std::size_t len;
  unsigned char low = 0x80, high = 0xbf;  // of the second byte; the rest are 0x80-0xbf
  if (c < 0x80) return 1;
  if (within(c, 0xc2, 0xdf)) {
    len = 2;
  } else if (within(c, 0xe0, 0xef)) {
    len = 3;
    if (c == 0xe0) low = 0xa0;   // no overlong form
    if (c == 0xed) high = 0x9f;  // no surrogate
  } else if (within(c, 0xf0, 0xf4)) {
    len = 4;
    if (c == 0xf0) low = 0x90;   // no overlong form
    if (c == 0xf4) high = 0x8f;  // nothing past U+10FFFF
  } else {
    return 0;  // a continuation byte, an overlong lead (0xc0, 0xc1) or none at all (0xf5-0xff)
  }
  if (n < len || !within(p[1], low, high)) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (!within(p[i], 0x80, 0xbf)) return 0;
  return len;
}

std::size_t storedcharacter(const char* at, std::size_t n, Charset charset, bool& control) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(at);
  const unsigned char c = p[0];
  if (c < 0x80) {
    control = controlbyte(c);
    return 1;
  }
  switch (charset) {
    case Charset::codepage:
      control = false;
      return 1;
    case Charset::eightbit:
      control = c <= 0x9f;
      return 1;
    case Charset::utf8:
      break;
  }
  std::size_t len = utf8length(p, n);
  control = len == 0 || (c == 0xc2 && p[1] <= 0x9f);  // no character, or U+0080-U+009F
  return len == 0 ? 1 : len;
}

std::string shown(std::string_view text, Charset charset) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool control = false;
    const std::size_t len = storedcharacter(text.data() + i, text.size() - i, charset, control);
    if (control)
      out += '?';
    else
      out.append(text, i, len);
    i += len;
  }
  return out;
}

void label(const char* label, const char* field, std::size_t width) {
  const char* at = std::strstr(label, "%s");
  if (!at) {
    write(label);
    return;
  }
  write(label, static_cast<std::size_t>(at - label));
  std::size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  const std::string text = shown(std::string_view(field, n), device().charset());
  write(text.data(), text.size());
  write(at + 2);
}

void screenclear() {
  device().screenclear();
}

void flush() {
  device().flush();
}

void writenowait(const char* text) {
  device().outputnowait(text, std::strlen(text));
}

void header(Screen screen) {
  struct Texts {
    const char* title;
    const char* rule;
  };
  static const Texts texts[] = {
      {"\t\t\t  - ADD RECORDS -", "\n\t\t===================================="},
      {"\t\t\t- SEARCH RECORDS -", "\n\t\t====================================\n"},
      {"\t\t\t- MODIFY RECORDS -", "\n\t\t====================================\n"},
      {"\t\t\t - LIST RECORDS -", "\n\t\t===================================="},
      {"\t\t\t- DELETE RECORDS -", "\n\t\t====================================\n"},
  };
  const Texts& t = texts[static_cast<int>(screen)];
  screenclear();
  writeline("\n\n\t\t====================================");
  write(t.title);
  writeline(t.rule);
}

namespace {
int takekey() {
  int k = device().key();
  if (k < 0) throw EndOfInput{};
  return k;
}
}  // namespace

void keypause() {
  takekey();
}

int keyanswer() {
  return takekey();
}

bool yes(int answer) {
  return answer == 'Y' || answer == 'y';
}

std::size_t masked(char* buf, std::size_t count, Enter enter) {
  std::size_t n = 0;
  while (n < count) {
    int k = takekey();
    if (enter == Enter::ends && k == '\r') break;
    buf[n++] = static_cast<char>(k);
    write("*", 1);
  }
  return n;
}

std::size_t line(char* buf, std::size_t cap) {
  return device().reader().line(buf, cap);
}

std::size_t token(char* buf, std::size_t cap) {
  return device().reader().token(buf, cap);
}

std::size_t wordline(char* buf, std::size_t cap, bool& more) {
  return device().reader().wordline(buf, cap, more);
}

Number number(int& value) {
  return device().reader().number(value);
}

int character() {
  return device().reader().character();
}

void discard() {
  device().reader().discard();
}

void endprogram(int status) {
  throw ProgramEnd{status};
}

}  // namespace console
