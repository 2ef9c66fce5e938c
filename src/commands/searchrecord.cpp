// Menu choice 2: shows every record whose code is the one typed, the case of letters aside, until
// the operator declines to go on.
#include <errno.h>

#include <cstddef>
#include <string_view>

#include "commands/catalogue.h"
#include "commands/commands.h"
#include "commands/notices.h"
#include "console/console.h"
#include "store/datafile.h"
#include "store/record.h"

namespace {

constexpr std::size_t kNameCap = 13;
// A longer line is measured, not kept; a code longer than an id names no record anyway.
constexpr std::size_t kTypedCodeMax = 15;
static_assert(kTypedCodeMax >= kIdChars, "a typed code that fits must hold any stored id whole");

void searchonce(store::Listener& listener, store::Journal& journal) {
  console::write("\n\tENTER THE PRISONER NAME TO BE SEARCHED:");
  console::discard();
  char name[kNameCap + 1];
  console::line(name, kNameCap);  // asked, never used

  static const char kCodePrompt[] = "\nENTER CONVICT CODE:";
  console::write(kCodePrompt);
  char code[kTypedCodeMax + 1];
  std::size_t len = commands::asklookup(code, kTypedCodeMax, kCodePrompt);
  // What was asked, as typed (as much of it as was kept), and how many records it showed.
  commands::ReadNote note(
      journal, {{"op", "search"},
                {"typed", store::jsontext(
                              std::string_view(code, len < kTypedCodeMax ? len : kTypedCodeMax))}});

  console::screenclear();
  console::write("\nTHE WHOLE RECORD IS:");
  // Opened once the code is in, so nothing is held while the operator types it. A register that
  // is not there yet holds no record to show; one that cannot be read is told so, never passed off
  // as holding no match.
  store::DataFile file(&listener);
  if (const store::Failure failure = file.open(store::DataFile::Mode::reading); failure.failed()) {
    if (!failure.absent()) commands::cannotread("", failure);
  } else {
    file.rewind();
    while (const record* r = file.next()) {
      if (!hascodenocase(*r, code, len)) continue;
      file.pause();  // nothing held while the record is shown; what was read stays valid
      note.shown();
      console::write("\n");
      commands::showview(commands::View::full, *r);
      console::write("\n");
    }
    // Stopping quietly would pass off the records after the fault as not matching.
    if (file.failed()) console::writeline("\nTHE REST OF THE RECORDS COULD NOT BE READ.");
  }
  file.close();
  note.finish("");
}

}  // namespace

void searchrecord(store::Journal& journal) {
  console::header(console::Screen::search);
  commands::WaitLine listener;
  int answer = 'Y';
  while (console::yes(answer)) {
    searchonce(listener, journal);
    console::write("\n\nWOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):");
    console::discard();
    answer = console::character();
  }
  console::keypause();
}
