// Console operations over the current device. Two channels that never see each other's input:
// standard input (lines, words, numbers, characters through Reader) and keys (unechoed keystrokes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/device.h"

namespace console {

// Thrown by endprogram; unwinds to main, which returns the status.
struct ProgramEnd {
  int status;
};

// --- output ---
// A byte below 0x80 that a terminal would act on instead of showing it (C0 but tab, and DEL).
// label shows a stored one as '?', and the C1 controls of the device's charset besides.
inline bool controlbyte(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7f;
}
// What a terminal of `charset` makes of the stored text at p (n > 0 bytes left), by the rule label
// follows: the length of the character there (1 for a byte that starts none), and whether it would
// reach the terminal as a control (or as no character), so that it is shown as '?'.
std::size_t storedcharacter(const char* p, std::size_t n, Charset charset, bool& control);
// Stored text as label shows it on a terminal of `charset`.
std::string shown(std::string_view text, Charset charset);
// The length of the valid UTF-8 character at p (n > 0 bytes left): no overlong form, no surrogate,
// nothing past U+10FFFF; 0 when p holds none.
std::size_t utf8length(const unsigned char* p, std::size_t n);

void write(const char* text);
void write(const char* bytes, std::size_t n);
void writeline(const char* text);  // text, then one newline
// Writes `label` with its "%s" replaced by the field's text (up to its NUL, never past `width`).
// What would reach the terminal as a control is shown as '?', so a data file cannot drive it: C0
// and DEL (but tab) always; C1 in the device's charset (bytes 0x80-0x9f in a single-byte one,
// U+0080-U+009F in UTF-8); in UTF-8 also each byte of no valid character (overlong forms and
// surrogates included). Every other character is shown as it is stored.
void label(const char* label, const char* field, std::size_t width);
void screenclear();
// Puts what has been written on the screen now, not only when the next read waits: for a line
// that tells of work or a wait still going on.
void flush();
// Writes text, after what was written before it, only as far as the terminal takes it at once:
// for a line shown while a lock of the register is held, which a stopped terminal (Ctrl-S) must
// not hold up, and with it every session that waits for that lock. What the terminal cannot take
// now is dropped: the line, never what was written before it.
void writenowait(const char* text);

enum class Screen { add, search, modify, list, remove };
void header(Screen screen);

// --- keys ---
void keypause();
int keyanswer();
bool yes(int answer);  // only 'Y' and 'y' mean yes
// What a carriage return is to a masked entry: the end of it (not stored), or a key like any other.
enum class Enter { ends, key };
// Reads up to `count` keys, one '*' each. Returns the number of keys stored in buf (buf holds
// count bytes; no NUL is added).
std::size_t masked(char* buf, std::size_t count, Enter enter);

// --- standard input ---
// Each reads from the current device's Reader; see reader.h for what stays pending.
std::size_t line(char* buf, std::size_t cap);
std::size_t token(char* buf, std::size_t cap);
std::size_t wordline(char* buf, std::size_t cap, bool& more);
// With an encoding declared (declare), a text typed for the register is taken in the terminal's
// charset and stored in the register's encoding, and its limit counts the register's bytes; until
// then these are line and wordline.
void declare(store::Encoding e);
store::Encoding declared();
// What a line typed for the register holds that the register cannot take, when anything.
struct Unstorable {
  enum class Why {
    none,
    unheld,       // a character the register's encoding has not: `character`, as UTF-8
    nocharacter,  // bytes that are no character of the terminal's charset
  };
  Why why = Why::none;
  std::string character;
};
// As line and wordline, in the register's bytes: the length returned is the converted line's (so
// a length past cap is too long), and buf holds as much of its start as fits. When the line holds
// what the register cannot take, `bad` says so and buf holds the start that came before it.
std::size_t textline(char* buf, std::size_t cap, Unstorable& bad);
std::size_t textwordline(char* buf, std::size_t cap, bool& more, Unstorable& bad);
// The line that refuses such an answer, before it is asked again.
void refuse(const Unstorable& bad);
// Whether every character a text of the register takes is one byte: in a declared code page, or
// with none declared on a terminal of a single-byte charset. Then a limit in bytes is one in
// letters.
bool onebytecharacters();

using Number = Reader::Number;
Number number(int& value);
int character();
void discard();

[[noreturn]] void endprogram(int status);

}  // namespace console
