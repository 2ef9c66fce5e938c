#include "store/record.h"

#include <cstring>

record a;

std::size_t fieldlen(const char* field, std::size_t width) {
  const void* nul = std::memchr(field, '\0', width);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width;
}

bool fieldequals(const char* field, std::size_t width, const char* text, std::size_t len) {
  return fieldlen(field, width) == len && std::memcmp(field, text, len) == 0;
}

bool fieldequalsnocase(const char* field, std::size_t width, const char* text, std::size_t len) {
  if (fieldlen(field, width) != len) return false;
  for (std::size_t i = 0; i < len; ++i) {
    unsigned char x = static_cast<unsigned char>(field[i]);
    unsigned char y = static_cast<unsigned char>(text[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
