// Text compared without regard to case, for find: ASCII letters, and the letters of Latin-1, Latin
// Extended-A, Greek and Cyrillic written in UTF-8, each folded to its small letter by a table of
// their own (the same on every system and in every locale). Bytes that are not UTF-8 stay as
// they are.
#pragma once

#include <string>
#include <string_view>

namespace admin {

// Whether text holds a byte outside ASCII.
bool nonascii(std::string_view text);

// text with every capital letter of the table made small.
std::string folded(std::string_view text);

}  // namespace admin
