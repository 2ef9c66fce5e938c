// The convict record. Its byte layout is the data file format: every build reads and writes the
// same 386 bytes, so the struct has only char arrays (no padding, no alignment, no byte order).
#pragma once

#include <cstddef>
#include <cstring>

struct record {
  char id[10];
  char name[30];
  char age[6];
  char gender[10];
  char weight[20];
  char height[20];
  char haircolor[20];
  char eyecolor[20];
  char crime[40];
  char details[20];
  char court[20];
  char act[20];
  char punishment[50];
  char faddress[20];
  char fir[20];
  char emergencyc[20];
  char emergencyr[20];
  char datearr[20];
};

constexpr std::size_t kRecordSize = 386;

static_assert(sizeof(record) == kRecordSize, "record must be exactly the file's record size");
static_assert(alignof(record) == 1,
              "record must not be aligned: it is read straight from the file");
static_assert(offsetof(record, id) == 0);
static_assert(offsetof(record, name) == 10);
static_assert(offsetof(record, age) == 40);
static_assert(offsetof(record, gender) == 46);
static_assert(offsetof(record, weight) == 56);
static_assert(offsetof(record, height) == 76);
static_assert(offsetof(record, haircolor) == 96);
static_assert(offsetof(record, eyecolor) == 116);
static_assert(offsetof(record, crime) == 136);
static_assert(offsetof(record, details) == 176);
static_assert(offsetof(record, court) == 196);
static_assert(offsetof(record, act) == 216);
static_assert(offsetof(record, punishment) == 236);
static_assert(offsetof(record, faddress) == 286);
static_assert(offsetof(record, fir) == 306);
static_assert(offsetof(record, emergencyc) == 326);
static_assert(offsetof(record, emergencyr) == 346);
static_assert(offsetof(record, datearr) == 366);

// The longest code a record holds: its id field, less the NUL that ends it.
constexpr std::size_t kIdChars = sizeof(record::id) - 1;

// Length of a field's text: up to its NUL, never past its width (a hostile file may hold no NUL).
std::size_t fieldlen(const char* field, std::size_t width);

// True when the stored text of a field equals the whole of `text` (len bytes), byte for byte.
// The second ignores the case of ASCII letters only. Inline, since a scan calls one per record:
// neither measures the field first; the whole text must fit and, when shorter, the field must end
// right after it.
inline bool fieldequals(const char* field, std::size_t width, const char* text, std::size_t len) {
  if (len > width) return false;
  if (len < width && field[len] != '\0') return false;
  return std::memcmp(field, text, len) == 0 && std::memchr(field, '\0', len) == nullptr;
}

inline bool fieldequalsnocase(const char* field, std::size_t width, const char* text,
                              std::size_t len) {
  if (len > width) return false;
  if (len < width && field[len] != '\0') return false;
  for (std::size_t i = 0; i < len; ++i) {
    unsigned char x = static_cast<unsigned char>(field[i]);
    unsigned char y = static_cast<unsigned char>(text[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y || x == '\0') return false;
  }
  return true;
}

// True when the typed code (len bytes) names the record: the whole code equals its stored id,
// exactly or ignoring the case of ASCII letters. A code longer than kIdChars names no record, not
// even one whose id a damaged file left without its NUL, and is never read.
inline bool hascode(const record& r, const char* code, std::size_t len) {
  return len <= kIdChars && fieldequals(r.id, sizeof r.id, code, len);
}
inline bool hascodenocase(const record& r, const char* code, std::size_t len) {
  return len <= kIdChars && fieldequalsnocase(r.id, sizeof r.id, code, len);
}
