// The record's fields as the file holds them: each member's name, offset and width. The dialogue
// adds its texts to these in commands/catalogue.h; the administrator's tool and the benchmarks
// take them from here.
#pragma once

#include <cstddef>
#include <string_view>

#include "store/record.h"

namespace store {

struct Field {
  const char* name;    // the record member's name, as the exports and the admin tool's options say
  std::size_t offset;  // of the member within record
  std::size_t width;   // bytes, NUL included

  char* in(record& r) const { return reinterpret_cast<char*>(&r) + offset; }
  const char* in(const record& r) const { return reinterpret_cast<const char*>(&r) + offset; }
  std::size_t capacity() const { return width - 1; }
};

constexpr int kMemberCount = 18;

#define VARDOCK_MEMBER(m)                      \
  Field {                                      \
#m, offsetof(record, m), sizeof(record::m) \
  }
// Every member in the order it lies in the record, the code first.
inline constexpr Field kMembers[kMemberCount] = {
    VARDOCK_MEMBER(id),         VARDOCK_MEMBER(name),       VARDOCK_MEMBER(age),
    VARDOCK_MEMBER(gender),     VARDOCK_MEMBER(weight),     VARDOCK_MEMBER(height),
    VARDOCK_MEMBER(haircolor),  VARDOCK_MEMBER(eyecolor),   VARDOCK_MEMBER(crime),
    VARDOCK_MEMBER(details),    VARDOCK_MEMBER(court),      VARDOCK_MEMBER(act),
    VARDOCK_MEMBER(punishment), VARDOCK_MEMBER(faddress),   VARDOCK_MEMBER(fir),
    VARDOCK_MEMBER(emergencyc), VARDOCK_MEMBER(emergencyr), VARDOCK_MEMBER(datearr),
};
#undef VARDOCK_MEMBER

// The member that starts at `offset` (offsetof(record, m)); the code's for an offset where none
// starts. Constant, so a table of fields built on it is constant-initialised.
constexpr const Field& memberat(std::size_t offset) {
  for (const Field& f : kMembers)
    if (f.offset == offset) return f;
  return kMembers[0];
}

// The member of that name; nullptr when the record has none.
constexpr const Field* member(std::string_view name) {
  for (const Field& f : kMembers)
    if (name == f.name) return &f;
  return nullptr;
}

}  // namespace store
