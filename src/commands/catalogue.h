// The field catalogue: for each of the 17 fields shown and asked for (all but the code), its texts
// in every dialogue beside the record member it belongs to (store/fields.h). Commands take their
// texts only from here.
#pragma once

#include <cstddef>
#include <string>

#include "store/fields.h"
#include "store/record.h"

namespace commands {

// A member of the record (its name, offset and width) with the dialogue's texts for it.
struct Field : store::Field {
  int addorder;  // 1..17: when the add command asks for it
  const char* addprompt;
  const char* modifyoption;
  const char* modifyprompt;
  const char* wholeprompt;
  const char* fullview;
  const char* listview;
  const char* oldview;
};

constexpr int kFieldCount = 17;

// In display order: kFields[n - 1] is field n, the one that modify option n changes.
extern const Field kFields[kFieldCount];

// The fields in the order the add command asks for them.
const Field& addfield(int position);  // position 1..17

enum class View { full, list, old };

// Writes the view's 17 labels for r, nothing before the first and nothing after the last.
void showview(View view, const record& r);

// What a too-long message adds when the kept start of the answer is not plain ASCII: a field holds
// bytes, a letter with an accent takes two of them in UTF-8, and others (such as "€") three or
// four; the note names the counts the answer's characters have. "" for plain ASCII.
std::string accentsnote(const char* kept, std::size_t n);

// Line entry into field f of r. A line longer than the field holds is refused with a message
// naming the limit, `prompt` is written again and the field asked again, so nothing is cut.
void askfield(const Field& f, record& r, const char* prompt);

// A line typed to find a record (at most cap bytes and a NUL kept in buf; the line's length
// returned), in the register's encoding: one that holds a character the register cannot hold
// names no record, so it is refused, `prompt` written again and the line asked again.
std::size_t asklookup(char* buf, std::size_t cap, const char* prompt);

}  // namespace commands
