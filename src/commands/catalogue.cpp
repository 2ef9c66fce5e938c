#include "commands/catalogue.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"

namespace commands {

#define FIELD(member) store::memberat(offsetof(record, member))

// One row a field, in display order, one column a line:
//   FIELD(member)   the record member: its name, offset and width
//   addorder        1..17: when the add command asks for it
//   addprompt       the add command's question
//   modifyoption    its line in the modify command's menu
//   modifyprompt    the modify command's question for it alone
//   wholeprompt     the question of the whole-record option
//   fullview        its label in the search command's view
//   listview        in the list command's view, and in the record as modified
//   oldview         in the record before a modify
const Field kFields[kFieldCount] = {
    {
        FIELD(name),
        1,
        "\n\tENTER NAME OF CONVICT: ",
        "\n1.NAME.",
        "\nNAME:",
        "\tCONVICT'S NAME:",
        "\nCONVICT'S NAME IS: %s",
        "\nCONVICT'S NAME IS: %s",
        "\nCONVICT'S NAME: %s",
    },
    {
        FIELD(gender),
        2,
        "\tENTER SEX: ",
        "\n2.SEX.",
        "\nSEX:",
        "\tSEX:",
        "\nCONVICT'S GENDER IS: %s",
        "\nCONVICT'S SEX IS: %s",
        "\nCONVICT'S SEX: %s",
    },
    {
        FIELD(age),
        3,
        "\tENTER AGE: ",
        "\n3.AGE.",
        "\nAGE:",
        "\tAGE:",
        "\nCONVICT'S AGE IS: %s",
        "\nCONVICT'S AGE IS: %s",
        "\nCONVICT'S AGE: %s",
    },
    {
        FIELD(weight),
        4,
        "\tENTER WEIGHT: ",
        "\n4.WEIGHT.",
        "\nWEIGHT:",
        "\tWEIGHT:",
        "\nCONVICT'S WEIGHT IS: %s",
        "\nCONVICT'S WEIGHT IS: %s",
        "\nCONVICT'S WEIGHT: %s",
    },
    {
        FIELD(height),
        5,
        "\tENTER HEIGHT(FT): ",
        "\n5.HEIGHT.",
        "\nHEIGHT:",
        "\tHEIGHT:",
        "\nCONVICT'S HEIGHT IS: %s",
        "\nCONVICT'S HEIGHT IS: %s",
        "\nCONVICT'S HEIGHT: %s",
    },
    {
        FIELD(haircolor),
        6,
        "\tENTER HAIRCOLOR: ",
        "\n6.HAIRCOLOR.",
        "\nHAIRCOLOR:",
        "\tHAIRCOLOR:",
        "\nCONVICT'S HAIRCOLOR IS: %s",
        "\nCONVICT'S HAIRCOLOR IS: %s",
        "\nCONVICT'S HAIRCOLOR: %s",
    },
    {
        FIELD(eyecolor),
        7,
        "\tENTER EYECOLOR: ",
        "\n7.EYECOLOR.",
        "\nEYECOLOR:",
        "\tEYECOLOR:",
        "\nCONVICT'S EYECOLOR IS: %s",
        "\nCONVICT'S EYECOLOR IS: %s",
        "\nCONVICT'S EYECOLOR: %s",
    },
    {
        FIELD(crime),
        9,
        "\tENTER CRIME: ",
        "\n8.CRIME.",
        "\nCRIME:",
        "\tCRIME:",
        "\nCONVICT'S CRIME IS: %s",
        "\nCONVICT'S CRIME IS: %s",
        "\nCONVICT'S CRIME: %s",
    },
    {
        FIELD(details),
        8,
        "\tENTER FACE DETAILS: ",
        "\n9.FACE DETAILS.",
        "\nFACE DETAILS:",
        "\tFACE DETAILS:",
        "\nFACE DETAIL: %s",
        "\nFACE DETAILS: %s",
        "\nFACE DETAILS: %s",
    },
    {
        FIELD(court),
        10,
        "\tENTER COURT: ",
        "\n10.COURT.",
        "\nCOURT:",
        "\tCOURT:",
        "\nCOURT IS: %s",
        "\nCOURT IS: %s",
        "\nCOURT: %s",
    },
    {
        FIELD(act),
        11,
        "\tACT(under which convicted): ",
        "\n11.ACT.",
        "\nACT:",
        "\tACT:",
        "\nACT IS: %s",
        "\nACT: %s",
        "\nCONVICT'S ACT: %s",
    },
    {
        FIELD(punishment),
        12,
        "\tENTER CONVICTION: ",
        "\n12.CONVICTION.",
        "\nCONVICTION:",
        "\tCONVICTION:",
        "\nPRISONER'S CONVICTION IS: %s",
        "\nCONVICT'S CONVICTION IS: %s",
        "\nCONVICT'S CONVICTION: %s",
    },
    {
        FIELD(faddress),
        13,
        "\tCOMPLETE ADDRESS OF POLICE STATION: ",
        "\n13.ADDRESS OF POLICE STATION.",
        "\nADDRESS OF POLICE STATION:",
        "\tADDRESS OF POLICE STATION:",
        "\nADDRESS OF POLICE STATION: %s",
        "\nADDRESS OF POLICE STATION: %s",
        "\nADDRESS OF POLICE STATION: %s",
    },
    {
        FIELD(fir),
        14,
        "\tENTER POLICE NUMBER: ",
        "\n14.POLICE NUMBER.",
        "\nPOLICE NUMBER:",
        "\tPOLICE NUMBER:",
        "\nPOLICE NUMBER IS: %s",
        "\nPOLICE NUMBER: %s",
        "\nPOLICE NUMBER: %s",
    },
    {
        FIELD(emergencyc),
        15,
        "\tENTER EMERGENCY CONTACT: ",
        "\n15.EMERGENCY CONTACT.",
        "\nEMERGENCY CONTACT:",
        "\tEMERGENCY CONTACT:",
        "\nCONVICT'S EMERGENCY CONTACT IS: %s",
        "\nCONVICT'S EMERGENCY CONTACT IS: %s",
        "\nCONVICT'S EMERGENCY CONTACT: %s",
    },
    {
        FIELD(emergencyr),
        16,
        "\tENTER RELATION OF EMERGENCY CONTACT WITH CONVICT: ",
        "\n16.RELATION OF EMERGENCY CONTACT.",
        "\nRELATION OF EMERGENCY CONTACT:",
        "\tRELATION OF EMERGENCY CONTACT WITH CONVICT:",
        "\nRELATION OF EMERGENCY CONTACT WITH CONVICT IS: %s",
        "\nRELATION OF EMERGENCY CONTACT WITH CONVICT IS: %s",
        "\nRELATION OF EMERGENCY CONTACT WITH CONVICT: %s",
    },
    {
        FIELD(datearr),
        17,
        "\tENTER DATE OF ARREST: ",
        "\n17.ARRESTED DATE.",
        "\nARRESTED DATE:",
        "\tARRESTED DATE:",
        "\nARRESTED DATE: %s",
        "\nARRESTED DATE: %s",
        "\nARRESTED DATE: %s",
    },
};

#undef FIELD

const Field& addfield(int position) {
  for (const Field& f : kFields)
    if (f.addorder == position) return f;
  return kFields[0];  // positions come from the 1..17 loop of the add command
}

void showview(View view, const record& r) {
  for (const Field& f : kFields) {
    const char* text = view == View::full   ? f.fullview
                       : view == View::list ? f.listview
                                            : f.oldview;
    console::label(text, f.in(r), f.width);
  }
}

std::string accentsnote(const char* kept, std::size_t n) {
  if (console::onebytecharacters()) return "";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(kept);
  bool two = false, three = false, four = false;
  for (std::size_t i = 0; i < n && p[i] != 0;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = console::utf8length(p + i, n - i);
    // A character the limit cut counts as its first byte says.
    const std::size_t lead = p[i] >= 0xf0 ? 4 : p[i] >= 0xe0 ? 3 : p[i] >= 0xc0 ? 2 : 0;
    const std::size_t counts = len != 0 ? len : lead;
    two = two || counts == 2;
    three = three || counts == 3;
    four = four || counts == 4;
    i += len != 0 ? len : 1;
  }
  const char* more = three && four ? "THREE OR FOUR" : three ? "THREE" : four ? "FOUR" : nullptr;
  if (more == nullptr) return two ? " (LETTERS WITH ACCENTS COUNT AS TWO)" : "";
  if (two)
    return std::string(" (LETTERS WITH ACCENTS COUNT AS TWO, SOME OTHER CHARACTERS AS ") + more +
           ")";
  return std::string(" (SOME CHARACTERS HERE COUNT AS ") + more + ")";
}

void askfield(const Field& f, record& r, const char* prompt) {
  char* into = f.in(r);
  for (;;) {
    console::Unstorable bad;
    const std::size_t len = console::textline(into, f.capacity(), bad);
    if (bad.why != console::Unstorable::Why::none) {
      console::refuse(bad);
      std::memset(into, 0, f.width);
      console::write(prompt);
      continue;
    }
    if (len <= f.capacity()) return;
    char message[192];
    // A limit in characters alone would refuse a text the operator counted as fitting. What was
    // kept is the line's start, and a start of plain ASCII is too long in letters too.
    const std::string counts = accentsnote(into, f.capacity());
    // %u, not %zu: the Windows runtime's printf does not know every C99 size modifier.
    std::snprintf(message, sizeof message, "\n\tTOO LONG: AT MOST %u CHARACTERS HERE%s. TRY AGAIN.",
                  static_cast<unsigned>(f.capacity()), counts.c_str());
    console::writeline(message);
    std::memset(into, 0, f.width);  // no piece of a refused answer may stay behind its NUL
    console::write(prompt);
  }
}

std::size_t asklookup(char* buf, std::size_t cap, const char* prompt) {
  for (;;) {
    console::Unstorable bad;
    const std::size_t len = console::textline(buf, cap, bad);
    if (bad.why == console::Unstorable::Why::none) return len;
    console::refuse(bad);
    console::write(prompt);
  }
}

}  // namespace commands
