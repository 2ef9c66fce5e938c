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

void label(const char* label, const char* field, std::size_t width) {
  const char* at = std::strstr(label, "%s");
  if (!at) {
    write(label);
    return;
  }
  write(label, static_cast<std::size_t>(at - label));
  char shown[64];
  std::size_t n = 0;
  for (std::size_t i = 0; i < width && field[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    shown[n++] = controlbyte(c) ? '?' : static_cast<char>(c);
    if (n == sizeof shown) {
      write(shown, n);
      n = 0;
    }
  }
  write(shown, n);
  write(at + 2);
}

void screenclear() {
  device().screenclear();
}

void flush() {
  device().flush();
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
