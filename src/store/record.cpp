/*
 * Measures field text; ten id bytes without a NUL give 10.
 */
#include "store/record.h"

#include <cstring>

std::size_t fieldlen(const char* field, std::size_t width) {
  const void* nul = std::memchr(field, '\0', width);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width;
}
