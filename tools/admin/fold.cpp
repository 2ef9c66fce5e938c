#include "fold.h"

namespace admin {

namespace {

// The small letter of a code point of two UTF-8 bytes (U+0080..U+07FF); itself where it has none
// that takes two bytes too.
unsigned small(unsigned cp) {
  if (cp >= 0xc0 && cp <= 0xde && cp != 0xd7) return cp + 0x20;  // À..Þ, not ×
  if (cp >= 0x100 && cp <= 0x17f) {
    // Latin Extended-A: pairs of capital and small, even first, and odd first from Ĺ to Ň and
    // from Ź to Ž. İ, ı, ĸ, ŉ and ſ have no small letter of their own here.
    if (cp == 0x130 || cp == 0x131 || cp == 0x138 || cp == 0x149 || cp == 0x17f) return cp;
    if (cp == 0x178) return 0xff;  // Ÿ
    const bool oddfirst = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17e);
    return (cp % 2 == 1) == oddfirst ? cp + 1 : cp;
  }
  if (cp == 0x386) return 0x3ac;                                    // Ά
  if (cp >= 0x388 && cp <= 0x38a) return cp + 37;                   // Έ Ή Ί
  if (cp == 0x38c) return 0x3cc;                                    // Ό
  if (cp == 0x38e || cp == 0x38f) return cp + 63;                   // Ύ Ώ
  if (cp >= 0x391 && cp <= 0x3ab && cp != 0x3a2) return cp + 0x20;  // Α..Ϋ
  if (cp >= 0x400 && cp <= 0x40f) return cp + 0x50;                 // Ѐ..Џ
  if (cp >= 0x410 && cp <= 0x42f) return cp + 0x20;                 // А..Я
  return cp;
}

}  // namespace

bool nonascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
      continue;
    }
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c >= 0xc2 && c <= 0xdf && (next & 0xc0) == 0x80) {
      const unsigned cp = small(((c & 0x1fu) << 6) | (next & 0x3fu));
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
      ++i;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace admin
