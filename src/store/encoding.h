// The register's declared encoding: how the bytes of its text fields are to be read. A station
// declares one in its settings; until it does, the bytes are stored as typed and shown as stored.
//
// The three code pages are held as tables here rather than asked of each system's converter: the
// two systems disagree on the bytes that cp1252 leaves undefined, and a register must read the
// same on every build.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace store {

enum class Encoding { none, utf8, cp437, cp850, cp1252 };

// "utf-8", "cp437", "cp850", "cp1252"; "none".
const char* encodingname(Encoding e);
// The encoding a settings line or a command line names: any case, "utf8" for "utf-8" too, and
// "none". False (e unchanged) for any other name.
bool encodingnamed(std::string_view name, Encoding& e);

// The register's text (its bytes up to the first NUL) as UTF-8. False at the first byte that `e`
// cannot hold (a code page's undefined byte, a byte of invalid UTF-8), with *bad set to its offset
// and utf8 holding what came before it. With Encoding::none the bytes are copied as they are.
bool decode(Encoding e, std::string_view in, std::string& utf8, std::size_t* bad = nullptr);

// UTF-8 text in the register's encoding. False at the first character that `e` cannot hold or at
// invalid UTF-8, with *bad set to that character's offset in utf8 and out holding what came before
// it. With Encoding::none the bytes are copied as they are.
bool encode(Encoding e, std::string_view utf8, std::string& out, std::size_t* bad = nullptr);

// The length of the UTF-8 character that starts at s[at] (1 to 4), or 0 when no valid character
// starts there: an overlong form, a surrogate, a code point past U+10FFFF or a cut sequence.
std::size_t utf8charlen(std::string_view s, std::size_t at);

}  // namespace store
