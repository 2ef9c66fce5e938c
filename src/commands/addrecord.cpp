// Menu choice 1: appends new records, one per cycle, until the operator declines to add another.
#include <errno.h>

#include <cstdio>
#include <cstring>

#include "commands/catalogue.h"
#include "commands/commands.h"
#include "commands/notices.h"
#include "console/console.h"
#include "store/changes.h"
#include "store/datafile.h"

namespace {

constexpr std::size_t kFirstNameMax = 29;

// The code: one word on a line of its own, blanks before or after it no part of it. A longer code
// is refused rather than cut, and so is a line of two words rather than taken as its first: either
// way two different typed codes would become one key, and search and modify would never find the
// one typed. So is a code holding a NUL byte: stored, its text would end there, and it would be a
// shorter code (even an empty one) than the one the duplicate check compared.
std::size_t askcode(char (&code)[kIdChars + 1]) {
  for (;;) {
    console::write("\tENTER CONVICT CODE(To check whether it matches or not): ");
    bool more = false;
    console::Unstorable bad;
    std::size_t len = console::textwordline(code, kIdChars, more, bad);
    if (bad.why != console::Unstorable::Why::none && !more) {
      console::refuse(bad);
    } else if (len > kIdChars) {
      char message[192];
      std::snprintf(message, sizeof message,
                    "\n\tTHE CONVICT CODE IS TOO LONG: AT MOST 9 CHARACTERS%s. TRY AGAIN.",
                    commands::accentsnote(code, kIdChars).c_str());
      console::writeline(message);
    } else if (more) {
      console::writeline("\n\tTHE CONVICT CODE IS ONE WORD: NO BLANKS. TRY AGAIN.");
    } else if (std::memchr(code, '\0', len)) {
      console::writeline("\n\tTHE CONVICT CODE CANNOT HOLD A NUL CHARACTER. TRY AGAIN.");
    } else {
      return len;
    }
  }
}

// Writes the duplicate text once per stored record with this code. False when the file could not
// be read to its end: then nobody can tell whether the code is new. A register that is not there
// (yet) holds none. `seen` tells the append what this scan read, so that it reads only the rest.
bool scan(store::Listener& listener, const char* code, std::size_t len, bool& found,
          store::Seen& seen) {
  found = false;
  seen = store::Seen();
  store::DataFile file(&listener);
  if (const store::Failure failure = file.open(store::DataFile::Mode::reading); failure.failed())
    return failure.absent();
  file.rewind();
  while (const record* r = file.next()) {
    if (!hascode(*r, code, len)) continue;
    file.pause();  // nothing held while the operator is told
    console::writeline("\n\tTHE RECORD ALREADY EXISTS.");
    found = true;
  }
  if (!found) seen = file.seen();
  return !file.failed();
}

// Appends r unless another session stored its code after the scan; tells which.
void append(store::Listener& listener, const record& r, std::size_t len, const store::Seen& seen,
            store::Journal& journal) {
  const store::Outcome<store::Added> got =
      store::appendnew(r, len, &listener, store::kDataFile, &seen, &journal);
  switch (got.how) {
    case store::Added::added:
      console::writeline("\nYOUR RECORD IS ADDED...");
      break;
    case store::Added::exists:
      console::writeline("\n\tTHE RECORD ALREADY EXISTS.");
      console::writeline("\tANOTHER SESSION STORED IT MEANWHILE: YOUR RECORD IS NOT ADDED.");
      break;
    case store::Added::unread:
      console::writeline("\n\tTHE RECORDS COULD NOT BE READ: THE RECORD IS NOT ADDED.");
      break;
    case store::Added::unlocked:
      commands::lockrefused("\t", got.failure.err.no(), "THE RECORD IS NOT ADDED.");
      break;
    case store::Added::unwritten:
      console::writeline("\n\tTHE RECORD COULD NOT BE WRITTEN TO THE FILE AND IS NOT ADDED.");
      break;
    case store::Added::unopened:
      console::writeline("\n\tTHE RECORD COULD NOT BE WRITTEN TO THE FILE AND IS NOT ADDED.");
      commands::cannotchange("\t", got.failure);
      break;
    case store::Added::unjournalled:
      commands::unjournalled("\t", got.failure, "THE RECORD IS NOT ADDED.");
      break;
  }
}

// Fills r, the code and then the operator's answers in add order.
void askrecord(record& r, const char* code, std::size_t len) {
  // Nothing of what r held before may reach the new record.
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.id, code, len);
  for (int position = 1; position <= commands::kFieldCount; ++position) {
    const commands::Field& f = commands::addfield(position);
    console::write(f.addprompt);
    // The code's line was read whole, so this drops nothing; it stays where the dialogue has it.
    if (position == 1) console::discard();
    commands::askfield(f, r, f.addprompt);
    if (position > 1 && position < commands::kFieldCount) console::discard();
  }
}

}  // namespace

void addrecord(store::Journal& journal) {
  console::header(console::Screen::add);
  console::write("\n\n\tENTER FIRST NAME OF CONVICT(To Check whether record exists or not): ");
  console::discard();
  char firstname[kFirstNameMax + 1];
  console::line(firstname, kFirstNameMax);  // asked, never used

  commands::WaitLine listener;
  {
    // Created when absent, and closed at once: each check and each append opens it afresh, so a
    // delete by another session meanwhile is seen.
    store::DataFile file(&listener);
    if (const store::Failure failure = file.open(store::DataFile::Mode::adding); failure.failed()) {
      console::write("\nSYSTEM ERROR...");
      commands::cannotchange("", failure);  // a read-only register, a link, a lock refused
      console::write("\nPRESS ANY KEY TO EXIT");
      console::keypause();
      return;
    }
  }

  int answer = 'Y';
  while (console::yes(answer)) {
    console::discard();
    char code[kIdChars + 1];
    std::size_t len = askcode(code);
    bool found = false;
    store::Seen seen;
    if (!scan(listener, code, len, found, seen)) {
      console::writeline("\n\tTHE RECORDS COULD NOT BE READ: THE RECORD IS NOT ADDED.");
    } else if (!found) {
      record r;
      askrecord(r, code, len);
      append(listener, r, len, seen, journal);
    }
    console::write("\n\tADD ANOTHER RECORD...(Y/N) \t");
    console::discard();
    answer = console::keyanswer();
  }
  console::write("\n\n\tPRESS ANY KEY TO EXIT...");
  console::keypause();
}
