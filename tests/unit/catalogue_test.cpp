// The field catalogue: each field bound to its own member, the add order, the three views and the
// refusal of an answer that does not fit.
#include "commands/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/script.h"
#include "support/testsupport.h"

namespace {

using commands::addfield;
using commands::Field;
using commands::kFieldCount;
using commands::kFields;
using commands::View;

// Checks the field catalogue against tables written out by hand, so a mistake in commands::kFields
// cannot hide behind itself. kMembers, kLabels and the lists of texts share the catalogue's
// display order, and one index means the same field in each. The view tests build a record,
// capture what showview() prints through a console::Script and compare it with text joined from
// kLabels. The AskField cases feed typed lines through the same kind of script and then examine
// the record byte by byte.
struct Member {
  const char* name;
  std::size_t offset;
  std::size_t width;
};

// One argument yields the name, offset and width together, so the three cannot come from different
// members.
#define MEMBER(m) \
  { #m, offsetof(record, m), sizeof(record::m) }
// Display order.
const Member kMembers[kFieldCount] = {
    MEMBER(name),       MEMBER(gender),     MEMBER(age),      MEMBER(weight),  MEMBER(height),
    MEMBER(haircolor),  MEMBER(eyecolor),   MEMBER(crime),    MEMBER(details), MEMBER(court),
    MEMBER(act),        MEMBER(punishment), MEMBER(faddress), MEMBER(fir),     MEMBER(emergencyc),
    MEMBER(emergencyr), MEMBER(datearr)};
#undef MEMBER

TEST(Catalogue, EveryFieldIsBoundToItsOwnMember) {
  // The record is left unset because only addresses within it are compared, never its contents.
  record r;
  for (int i = 0; i < kFieldCount; ++i) {
    const Field& f = kFields[i];
    const Member& m = kMembers[i];
    EXPECT_EQ(f.offset, m.offset) << m.name;
    EXPECT_EQ(f.width, m.width) << m.name;
    // The last byte of a field is kept for the NUL, so a field of 6 bytes takes 5 characters.
    EXPECT_EQ(f.capacity(), m.width - 1) << m.name;
    EXPECT_EQ(f.in(r), reinterpret_cast<char*>(&r) + m.offset) << m.name;
  }
}

TEST(Catalogue, AddOrderIsDisplayOrderWithFaceDetailsBeforeCrime) {
  std::vector<int> orders;
  for (const Field& f : kFields) orders.push_back(f.addorder);
  // Crime stands eighth on display but is asked ninth, and face details the other way round.
  // Comparing whole vectors also fixes the number of fields at 17.
  std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 9, 8, 10, 11, 12, 13, 14, 15, 16, 17};
  EXPECT_EQ(orders, expected);
  for (int position = 1; position <= kFieldCount; ++position)
    EXPECT_EQ(addfield(position).addorder, position);
  EXPECT_EQ(addfield(8).offset, offsetof(record, details));
  EXPECT_EQ(addfield(9).offset, offsetof(record, crime));
}

// The labels of each view, display order: full, list, old-record.
struct Labels {
  const char* full;
  const char* list;
  const char* old;
};
const Labels kLabels[kFieldCount] = {
    {"\nCONVICT'S NAME IS: ", "\nCONVICT'S NAME IS: ", "\nCONVICT'S NAME: "},
    {"\nCONVICT'S GENDER IS: ", "\nCONVICT'S SEX IS: ", "\nCONVICT'S SEX: "},
    {"\nCONVICT'S AGE IS: ", "\nCONVICT'S AGE IS: ", "\nCONVICT'S AGE: "},
    {"\nCONVICT'S WEIGHT IS: ", "\nCONVICT'S WEIGHT IS: ", "\nCONVICT'S WEIGHT: "},
    {"\nCONVICT'S HEIGHT IS: ", "\nCONVICT'S HEIGHT IS: ", "\nCONVICT'S HEIGHT: "},
    {"\nCONVICT'S HAIRCOLOR IS: ", "\nCONVICT'S HAIRCOLOR IS: ", "\nCONVICT'S HAIRCOLOR: "},
    {"\nCONVICT'S EYECOLOR IS: ", "\nCONVICT'S EYECOLOR IS: ", "\nCONVICT'S EYECOLOR: "},
    {"\nCONVICT'S CRIME IS: ", "\nCONVICT'S CRIME IS: ", "\nCONVICT'S CRIME: "},
    {"\nFACE DETAIL: ", "\nFACE DETAILS: ", "\nFACE DETAILS: "},
    {"\nCOURT IS: ", "\nCOURT IS: ", "\nCOURT: "},
    {"\nACT IS: ", "\nACT: ", "\nCONVICT'S ACT: "},
    {"\nPRISONER'S CONVICTION IS: ", "\nCONVICT'S CONVICTION IS: ", "\nCONVICT'S CONVICTION: "},
    {"\nADDRESS OF POLICE STATION: ", "\nADDRESS OF POLICE STATION: ",
     "\nADDRESS OF POLICE STATION: "},
    {"\nPOLICE NUMBER IS: ", "\nPOLICE NUMBER: ", "\nPOLICE NUMBER: "},
    {"\nCONVICT'S EMERGENCY CONTACT IS: ", "\nCONVICT'S EMERGENCY CONTACT IS: ",
     "\nCONVICT'S EMERGENCY CONTACT: "},
    {"\nRELATION OF EMERGENCY CONTACT WITH CONVICT IS: ",
     "\nRELATION OF EMERGENCY CONTACT WITH CONVICT IS: ",
     "\nRELATION OF EMERGENCY CONTACT WITH CONVICT: "},
    {"\nARRESTED DATE: ", "\nARRESTED DATE: ", "\nARRESTED DATE: "},
};

// The scope is declared after the script and so ends first; the console never points at a script
// that is already gone.
std::string shown(View view, const record& r) {
  console::Script script("", "");
  console::DeviceScope scope(script);
  commands::showview(view, r);
  return script.out();
}

// `texts` needs one entry for each field, as the index is not checked. Each label brings its own
// leading newline, so nothing is added between fields or at the end.
std::string expected(View view, const std::vector<std::string>& texts) {
  std::string s;
  for (int i = 0; i < kFieldCount; ++i) {
    const Labels& l = kLabels[i];
    s += view == View::full ? l.full : view == View::list ? l.list : l.old;
    s += texts[i];
  }
  return s;
}

const View kViews[] = {View::full, View::list, View::old};

TEST(Views, EachLabelShowsItsOwnFieldAndNeverTheCode) {
  std::vector<std::string> texts;
  for (int i = 1; i <= kFieldCount; ++i) texts.push_back("F" + std::to_string(i));
  record r = testsupport::makerecord("SECRETID", texts);
  for (View v : kViews) {
    std::string out = shown(v, r);
    EXPECT_EQ(out, expected(v, texts));
    // The match above already excludes the code; this check names that rule by itself.
    EXPECT_EQ(out.find("SECRETID"), std::string::npos);
  }
}

TEST(Views, EmptyFieldsShowTheLabelsAlone) {
  record r = testsupport::makerecord("E1");
  for (View v : kViews) EXPECT_EQ(shown(v, r), expected(v, std::vector<std::string>(17)));
}

TEST(Views, FullCapacityTextIsShownWhole) {
  std::vector<std::string> texts;
  for (int i = 0; i < kFieldCount; ++i)
    texts.push_back(std::string(kMembers[i].width - 1, static_cast<char>('A' + i)));
  // Each field is filled with its own letter, A to Q, up to one byte short of its width, so a lost
  // last character or a mixed-up field changes the output.
  record r = testsupport::makerecord("ABCDEFGHI", texts);
  for (View v : kViews) EXPECT_EQ(shown(v, r), expected(v, texts));
}

// A damaged file may hold a field with no NUL: it is shown to its width and no further, so the
// next field's bytes never appear under its label.
TEST(Views, FieldWithoutNulStopsAtItsWidth) {
  record r;
  // Filling the whole record first leaves no NUL anywhere, not even in the code, so only the
  // field's width can stop the output.
  std::memset(&r, 'z', sizeof r);
  std::vector<std::string> texts;
  for (int i = 0; i < kFieldCount; ++i) {
    char letter = static_cast<char>('A' + i);
    std::memset(reinterpret_cast<char*>(&r) + kMembers[i].offset, letter, kMembers[i].width);
    texts.push_back(std::string(kMembers[i].width, letter));
  }
  for (View v : kViews) EXPECT_EQ(shown(v, r), expected(v, texts));
}

struct Ask {
  const char* name;
  int field;  // display index
  std::string input;
  // What askfield() itself prints. It is empty when the first answer fits, because the prompt
  // passed in is printed only when asking again.
  std::string out;
  // The text expected before the NUL; it must be shorter than the field.
  std::string stored;
};

// GoogleTest finds this by argument type and uses it to show a case by name in its messages.
void PrintTo(const Ask& c, std::ostream* os) {
  *os << c.name;
}

class AskField : public ::testing::TestWithParam<Ask> {};

TEST_P(AskField, StoresTheWholeLineOrAsksAgain) {
  const Ask& c = GetParam();
  const Field& f = kFields[c.field];
  record r;
  // A filler that no case types makes any byte written outside the field visible.
  std::memset(&r, '#', sizeof r);
  console::Script script("", c.input);
  {
    console::DeviceScope scope(script);
    commands::askfield(f, r, "\tPROMPT: ");
  }
  EXPECT_EQ(script.out(), c.out);
  std::string field(f.in(r), f.width);
  // One byte more than the text is compared, so the NUL must follow directly: "34" is checked as
  // three bytes.
  EXPECT_EQ(field.substr(0, c.stored.size() + 1), c.stored + '\0');
  // Only the field changes; a refused answer leaves none of its bytes behind the NUL.
  std::string rest = testsupport::bytes(r);
  rest.erase(f.offset, f.width);
  EXPECT_EQ(rest, std::string(sizeof r - f.width, '#'));
  if (c.out.find("TOO LONG") != std::string::npos) {
    // After "123456" is refused and "7" accepted, the 6 bytes must be 7 and five NULs. Without a
    // refusal, the bytes behind the first NUL are not checked.
    EXPECT_EQ(field.substr(c.stored.size()), std::string(f.width - c.stored.size(), '\0'));
  }
}

// The limit shown is the capacity, one less than the width, and the text ends with the caller's
// own prompt.
const std::string kAgeTooLong = "\n\tTOO LONG: AT MOST 5 CHARACTERS HERE. TRY AGAIN.\n\tPROMPT: ";
const std::string kConvictionTooLong =
    "\n\tTOO LONG: AT MOST 49 CHARACTERS HERE. TRY AGAIN.\n\tPROMPT: ";

// Index 2 is the age, with room for 5 characters, and index 11 the punishment, with room for 49.
// Both are tried at the limit and one over it; AskedUntilItFits is refused twice and then accepts
// an empty line.
INSTANTIATE_TEST_SUITE_P(
    Cases, AskField,
    ::testing::Values(
        Ask{"Short", 2, "34\n", "", "34"}, Ask{"Empty", 2, "\n", "", ""},
        Ask{"ExactlyCapacity", 2, "12345\n", "", "12345"},
        Ask{"OneOverIsAskedAgain", 2, "123456\n7\n", kAgeTooLong, "7"},
        Ask{"AskedUntilItFits", 2, "1234567\n123456\n\n", kAgeTooLong + kAgeTooLong, ""},
        Ask{"LongestField", 11, std::string(49, 'p') + "\n", "", std::string(49, 'p')},
        Ask{"LongestFieldOneOver", 11, std::string(50, 'p') + "\nTEN YEARS\n", kConvictionTooLong,
            "TEN YEARS"}),
    [](const ::testing::TestParamInfo<Ask>& info) { return std::string(info.param.name); });

}  // namespace
