#include "console/console.h"

#include <cstring>
#include <string>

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

namespace {

// UTF-8 text as the terminal shows it: controls as '?', in the terminal's charset.
std::string onterminal(std::string_view utf8) {
  std::string out;
  device().toterminal(shown(utf8, Charset::utf8), out);
  return out;
}

// Stored text as shown: as stored until an encoding is declared; then read in it, a byte it does
// not define shown as '?', and written in the terminal's charset.
std::string storedshown(std::string_view stored) {
  Device& d = device();
  if (d.encoding() == store::Encoding::none) return shown(stored, d.charset());
  std::string utf8;
  std::string piece;
  for (std::size_t at = 0;;) {
    std::size_t bad = 0;
    const bool whole = store::decode(d.encoding(), stored.substr(at), piece, &bad);
    utf8 += piece;
    if (whole) break;
    utf8 += '?';
    at += bad + 1;
  }
  return onterminal(utf8);
}

}  // namespace

void label(const char* label, const char* field, std::size_t width) {
  const char* at = std::strstr(label, "%s");
  if (!at) {
    write(label);
    return;
  }
  write(label, static_cast<std::size_t>(at - label));
  std::size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  const std::string text = storedshown(std::string_view(field, n));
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

void declare(store::Encoding e) {
  device().declare(e);
}

store::Encoding declared() {
  return device().encoding();
}

bool onebytecharacters() {
  const store::Encoding e = declared();
  // Undeclared, the bytes are the terminal's own: one a letter unless it sends UTF-8.
  if (e == store::Encoding::none) return device().charset() != Charset::utf8;
  return e != store::Encoding::utf8;
}

namespace {

// The most of a typed line that is converted: far more than any field holds in any encoding, so a
// longer line is too long whatever it holds.
constexpr std::size_t kTypedMax = 1024;

// The typed line (n bytes of a line of `whole`) into buf in the register's encoding, as textline
// stores it.
std::size_t intoregister(const char* typed, std::size_t n, std::size_t whole, char* buf,
                         std::size_t cap, Unstorable& bad) {
  bad = Unstorable();
  std::string utf8;
  std::string stored;
  std::size_t at = 0;
  std::size_t length = 0;
  if (!device().fromterminal(std::string_view(typed, n), utf8, &at) && whole <= n) {
    bad.why = Unstorable::Why::nocharacter;
  } else if (!store::encode(declared(), utf8, stored, &at) && whole <= n) {
    const std::size_t len = store::utf8charlen(utf8, at);
    if (len == 0) {
      bad.why = Unstorable::Why::nocharacter;
    } else {
      bad.why = Unstorable::Why::unheld;
      bad.character.assign(utf8, at, len);
    }
  }
  // A line cut at kTypedMax is too long, whatever its converted start measures.
  length = whole > n ? whole : stored.size();
  const std::size_t kept = stored.size() < cap ? stored.size() : cap;
  std::memcpy(buf, stored.data(), kept);
  buf[kept] = '\0';
  return length;
}

}  // namespace

std::size_t textline(char* buf, std::size_t cap, Unstorable& bad) {
  bad = Unstorable();
  if (declared() == store::Encoding::none) return line(buf, cap);
  char typed[kTypedMax + 1];
  const std::size_t whole = line(typed, kTypedMax);
  return intoregister(typed, whole < kTypedMax ? whole : kTypedMax, whole, buf, cap, bad);
}

std::size_t textwordline(char* buf, std::size_t cap, bool& more, Unstorable& bad) {
  bad = Unstorable();
  if (declared() == store::Encoding::none) return wordline(buf, cap, more);
  char typed[kTypedMax + 1];
  const std::size_t whole = wordline(typed, kTypedMax, more);
  return intoregister(typed, whole < kTypedMax ? whole : kTypedMax, whole, buf, cap, bad);
}

void refuse(const Unstorable& bad) {
  if (bad.why == Unstorable::Why::unheld) {
    write("\n\tTHE CHARACTER \"");
    const std::string c = onterminal(bad.character);
    write(c.data(), c.size());
    writeline("\" CANNOT BE STORED IN THIS REGISTER. TRY AGAIN.");
  } else if (bad.why == Unstorable::Why::nocharacter) {
    writeline("\n\tTHE ANSWER HOLDS BYTES THAT ARE NO CHARACTER. TRY AGAIN.");
  }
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
