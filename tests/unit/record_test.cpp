// The record's byte layout, which is the data file format, the store's table of its fields, and
// the field comparisons that must never look past a field's width.
#include "store/record.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

#include "store/fields.h"

namespace {

struct Layout {
  const char* name;
  std::size_t offset;
  std::size_t width;
  char* (*member)(record&);
};

// The file format, field by field, as every build must write it.
const Layout kLayout[] = {
    {"id", 0, 10, [](record& r) { return r.id; }},
    {"name", 10, 30, [](record& r) { return r.name; }},
    {"age", 40, 6, [](record& r) { return r.age; }},
    {"gender", 46, 10, [](record& r) { return r.gender; }},
    {"weight", 56, 20, [](record& r) { return r.weight; }},
    {"height", 76, 20, [](record& r) { return r.height; }},
    {"haircolor", 96, 20, [](record& r) { return r.haircolor; }},
    {"eyecolor", 116, 20, [](record& r) { return r.eyecolor; }},
    {"crime", 136, 40, [](record& r) { return r.crime; }},
    {"details", 176, 20, [](record& r) { return r.details; }},
    {"court", 196, 20, [](record& r) { return r.court; }},
    {"act", 216, 20, [](record& r) { return r.act; }},
    {"punishment", 236, 50, [](record& r) { return r.punishment; }},
    {"faddress", 286, 20, [](record& r) { return r.faddress; }},
    {"fir", 306, 20, [](record& r) { return r.fir; }},
    {"emergencyc", 326, 20, [](record& r) { return r.emergencyc; }},
    {"emergencyr", 346, 20, [](record& r) { return r.emergencyr; }},
    {"datearr", 366, 20, [](record& r) { return r.datearr; }},
};

TEST(RecordLayout, EveryFieldAtItsOffsetWithItsWidth) {
  EXPECT_EQ(sizeof(record), 386u);
  EXPECT_EQ(kRecordSize, 386u);
  record r;
  const char* base = reinterpret_cast<const char*>(&r);
  std::size_t end = 0;
  for (const Layout& f : kLayout) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(static_cast<std::size_t>(f.member(r) - base), f.offset);
    EXPECT_EQ(f.offset, end) << "a gap or an overlap before the field";
    end = f.offset + f.width;
  }
  EXPECT_EQ(end, sizeof(record));
  // The widths themselves, from the type (a field cannot be probed for its width at run time).
  const std::size_t widths[] = {sizeof r.id,         sizeof r.name,       sizeof r.age,
                                sizeof r.gender,     sizeof r.weight,     sizeof r.height,
                                sizeof r.haircolor,  sizeof r.eyecolor,   sizeof r.crime,
                                sizeof r.details,    sizeof r.court,      sizeof r.act,
                                sizeof r.punishment, sizeof r.faddress,   sizeof r.fir,
                                sizeof r.emergencyc, sizeof r.emergencyr, sizeof r.datearr};
  for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(widths[i], kLayout[i].width) << kLayout[i].name;
}

TEST(RecordLayout, StoreFieldTableIsTheLayoutAndFindsEachMember) {
  ASSERT_EQ(std::size(kLayout), static_cast<std::size_t>(store::kMemberCount));
  record r;
  for (std::size_t i = 0; i < std::size(kLayout); ++i) {
    const Layout& want = kLayout[i];
    const store::Field& f = store::kMembers[i];
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(f.name, want.name);
    EXPECT_EQ(f.offset, want.offset);
    EXPECT_EQ(f.width, want.width);
    EXPECT_EQ(f.capacity(), want.width - 1);
    EXPECT_EQ(f.in(r), want.member(r));
    EXPECT_EQ(store::member(want.name), &f);
    EXPECT_EQ(&store::memberat(want.offset), &f);
  }
  EXPECT_EQ(store::member("sex"), nullptr);  // the dialogue's word, not a member's name
  EXPECT_EQ(store::member("Name"), nullptr);
  EXPECT_EQ(store::member(""), nullptr);
}

TEST(RecordLayout, RecordWrittenByFieldIsTheExpectedBytes) {
  // Each field filled to its full text with a letter of its own, the last byte its NUL; every
  // byte of the record then belongs to exactly one field at its place in the file.
  record r;
  std::memset(&r, '#', sizeof r);
  std::string expected;
  char letter = 'a';
  for (const Layout& f : kLayout) {
    std::string text(f.width - 1, letter++);
    std::memcpy(f.member(r), text.c_str(), f.width);
    expected += text;
    expected += '\0';
  }
  ASSERT_EQ(expected.size(), 386u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r), sizeof r), expected);

  // A short text keeps its NUL right after it; bytes after it are whatever was there.
  std::strcpy(r.crime, "THEFT");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r) + 136, 7), std::string("THEFT\0i", 7));
  EXPECT_EQ(fieldlen(r.crime, sizeof r.crime), 5u);
}

// A field of `width` bytes that ends exactly where an unreadable page begins: a read past its
// width faults at once, in every build.
class GuardedField {
 public:
  explicit GuardedField(const std::string& bytes) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    map_ = static_cast<char*>(p);
    if (mprotect(map_ + page_, page_, PROT_NONE) != 0) std::abort();
    field_ = map_ + page_ - bytes.size();
    std::memcpy(field_, bytes.data(), bytes.size());
  }
  ~GuardedField() { munmap(map_, 2 * page_); }
  GuardedField(const GuardedField&) = delete;
  GuardedField& operator=(const GuardedField&) = delete;
  const char* get() const { return field_; }

 private:
  std::size_t page_ = 0;
  char* map_ = nullptr;
  char* field_ = nullptr;
};

TEST(FieldText, FieldWithoutNulIsItsWholeWidthAndNeverReadPast) {
  GuardedField id("ABCDEFGHIJ");  // 10 bytes, as wide as an id, no NUL
  EXPECT_EQ(fieldlen(id.get(), 10), 10u);
  EXPECT_TRUE(fieldequals(id.get(), 10, "ABCDEFGHIJ", 10));
  EXPECT_FALSE(fieldequals(id.get(), 10, "ABCDEFGHI", 9));
  EXPECT_FALSE(fieldequals(id.get(), 10, "ABCDEFGHIJK", 11));
  EXPECT_TRUE(fieldequalsnocase(id.get(), 10, "abcdefghij", 10));
  EXPECT_FALSE(fieldequalsnocase(id.get(), 10, "abcdefghijk", 11));
}

struct Compare {
  std::string stored;  // the field's bytes, its whole width
  std::string typed;
  bool exact;
  bool nocase;
};

TEST(FieldText, ComparesStoredTextWithTheWholeTypedText) {
  using namespace std::string_literals;
  const Compare cases[] = {
      {"A12\0\0\0\0\0\0\0"s, "A12", true, true},
      {"A12\0\0\0\0\0\0\0"s, "a12", false, true},
      {"A12\0\0\0\0\0\0\0"s, "A1", false, false},      // a prefix of the stored code
      {"A12\0\0\0\0\0\0\0"s, "A123", false, false},    // the stored code is a prefix
      {"A12\0XYZ\0\0\0"s, "A12", true, true},          // bytes after the NUL never count
      {"A12\0XYZ\0\0\0"s, "A12\0XYZ"s, false, false},  // nor does a typed NUL reach them
      {"A12345678\0"s, "A12345678", true, true},       // a full id
      {"A12345678\0"s, "A123456789", false, false},    // longer than any id: never cut to fit
      {"\0\0\0\0\0\0\0\0\0\0"s, "", true, true},       // empty text
      {"\0\0\0\0\0\0\0\0\0\0"s, "A", false, false},
      {"\xc9T\xc9\0\0\0\0\0\0\0"s, "\xe9t\xe9", false, false},  // only ASCII letters fold
      {"\xc9T\xc9\0\0\0\0\0\0\0"s, "\xc9t\xc9", false, true},
      {"[@]\0\0\0\0\0\0\0"s, "{`}", false, false},  // neighbours of the letters do not fold
      {"Z9z\0\0\0\0\0\0\0"s, "z9Z", false, true},
  };
  for (const Compare& c : cases) {
    SCOPED_TRACE("stored '" + c.stored + "' typed '" + c.typed + "'");
    GuardedField f(c.stored);
    EXPECT_EQ(fieldequals(f.get(), c.stored.size(), c.typed.data(), c.typed.size()), c.exact);
    EXPECT_EQ(fieldequalsnocase(f.get(), c.stored.size(), c.typed.data(), c.typed.size()),
              c.nocase);
  }
}

TEST(FieldText, LengthStopsAtTheFirstNul) {
  using namespace std::string_literals;
  GuardedField empty("\0abc"s);
  EXPECT_EQ(fieldlen(empty.get(), 4), 0u);
  GuardedField full("abc\0"s);
  EXPECT_EQ(fieldlen(full.get(), 4), 3u);
  GuardedField two("a\0b\0"s);
  EXPECT_EQ(fieldlen(two.get(), 4), 1u);
}

}  // namespace
