// Menu choice 3: replaces one field or all of them in the record with the code typed, in its place
// in the data file, until the operator declines to edit another.
#include <errno.h>

#include <cstddef>
#include <cstring>

#include "commands/catalogue.h"
#include "commands/commands.h"
#include "commands/notices.h"
#include "console/console.h"
#include "store/changes.h"
#include "store/datafile.h"
#include "store/record.h"

namespace {

constexpr std::size_t kNameCap = 13;
constexpr int kWholeRecord = 18;
constexpr int kGoBack = 19;

void showmenu() {
  console::write("\n\n\t\tWHAT WOULD YOU LIKE TO EDIT..");
  for (const commands::Field& f : commands::kFields) console::write(f.modifyoption);
  console::write("\n18.WHOLE RECORD.");
  console::write("\n19.GO BACK TO MAIN MENU.");
}

// Asks until the answer names an option; what names none is dropped with the rest of its line.
int askoption() {
  for (;;) {
    console::write("\n\tENTER YOUR CHOICE:");
    console::discard();
    int option = 0;
    console::Number got = console::number(option);
    console::discard();
    if (got == console::Number::ok && option >= 1 && option <= kGoBack) return option;
    console::writeline("\nYOU TYPED SOMETHING ELSE...TRY AGAIN");
  }
}

// Fills the chosen field, or all seventeen, of r from the operator's answers.
void askchange(int option, record& r) {
  if (option == kWholeRecord) {
    console::write("ENTER THE NEW DATA:");
    // No discard between the answers: each line entry leaves nothing pending.
    for (const commands::Field& f : commands::kFields) {
      console::write(f.wholeprompt);
      commands::askfield(f, r, f.wholeprompt);
    }
    return;
  }
  const commands::Field& f = commands::kFields[option - 1];
  console::write(option <= 4 ? "\nENTER THE NEW DATA:" : "ENTER THE NEW DATA:");
  console::write(f.modifyprompt);
  commands::askfield(f, r, f.modifyprompt);
}

// Saves the chosen field, or all seventeen, of r into the record with this code as the register
// holds it now, and shows the record as saved, another session's change to another field
// included.
void save(store::Listener& listener, record& r, const char* code, std::size_t len, int option,
          store::Journal& journal) {
  const bool whole = option == kWholeRecord;
  const std::size_t from = whole ? sizeof r.id : commands::kFields[option - 1].offset;
  const std::size_t n = whole ? sizeof r - sizeof r.id : commands::kFields[option - 1].width;
  const store::Outcome<store::Saved> got =
      store::rewritefields(code, len, r, from, n, &listener, store::kDataFile, &journal, option);
  switch (got.how) {
    case store::Saved::saved:
      console::screenclear();
      console::writeline("\n\t\tEDITING COMPLETED...");
      console::writeline("--------------------");
      console::writeline("THE NEW RECORD IS:");
      console::writeline("--------------------");
      commands::showview(commands::View::list, r);
      break;
    case store::Saved::gone:
      console::writeline("\n\tTHE RECORD HAS BEEN DELETED MEANWHILE: THE CHANGE IS NOT SAVED.");
      break;
    case store::Saved::unlocked:
      commands::lockrefused("\t", got.failure.err.no(), "THE CHANGE IS NOT SAVED.");
      break;
    case store::Saved::unjournalled:
      commands::unjournalled("\t", got.failure, "THE CHANGE IS NOT SAVED.");
      break;
    case store::Saved::notsaved:
    case store::Saved::unread:
    case store::Saved::unopened:
      console::writeline("\n\tTHE CHANGE COULD NOT BE SAVED: THE RECORD IS LEFT AS IT WAS.");
      break;
    case store::Saved::damaged:
      // The store puts the old record back after a failed rewrite; only a second refusal of the
      // device leaves it in doubt.
      console::writeline(
          "\n\tTHE CHANGE COULD NOT BE SAVED AND THE OLD RECORD COULD NOT BE PUT "
          "BACK: THIS RECORD MAY BE DAMAGED.");
      break;
  }
}

enum class Cycle { answered, back };

// One edit, up to and including the Y/N answer; `back` when the operator chose to go back to the
// menu.
Cycle editonce(store::Listener& listener, store::Journal& journal, int& answer) {
  console::write("\n\tENTER THE CONVICT'S' NAME TO BE EDITED:");
  console::discard();
  char name[kNameCap + 1];
  console::line(name, kNameCap);  // asked, never used

  static const char kCodePrompt[] = "\n\tENTER ID:";
  console::write(kCodePrompt);
  char code[kIdChars + 1];
  std::size_t len = commands::asklookup(code, kIdChars, kCodePrompt);

  record r;  // the record as found, then as changed and as saved
  bool found = false;
  bool unread = false;
  store::Failure unopened;  // why the register cannot be changed, when it is there
  {
    // Opened for update, as a change needs it: a register that is not there holds no record with
    // this code; one that is there but cannot be changed (or read) is told so before the operator
    // types a change. Closed before the operator is asked anything; the save finds the record
    // again.
    store::DataFile file(&listener);
    const store::Failure failure = file.open(store::DataFile::Mode::update);
    if (!failure.failed()) {
      file.rewind();
      while (const record* stored = file.next()) {
        if (!hascode(*stored, code, len)) continue;
        std::memcpy(&r, stored, sizeof r);
        found = true;
        break;
      }
      unread = !found && file.failed();
    } else if (!failure.absent()) {
      unopened = failure;
    }
  }

  if (found) {
    console::write("\nYOUR OLD RECORD WAS AS:");
    commands::showview(commands::View::old, r);
    showmenu();
    int option = askoption();
    if (option == kGoBack) {
      console::writeline("\nPRESS ANY KEY TO GO BACK...");
      console::keypause();
      return Cycle::back;
    }
    askchange(option, r);
    save(listener, r, code, len, option, journal);
    console::write("\n\n\tWOULD YOU LIKE TO EDIT ANOTHER RECORD.(Y/N)");
    answer = console::character();
    return Cycle::answered;
  }

  if (unopened.failed())
    commands::cannotchange("", unopened);
  else if (unread)
    // The code may well be in the part that could not be read.
    console::writeline("\nTHE RECORDS COULD NOT BE READ TO THE END: NOTHING WAS CHANGED.");
  else
    console::writeline("\nTHE RECORD DOES NOT EXIST::");
  console::write("\nWOULD YOU LIKE TO TRY AGAIN...(Y/N)");
  answer = console::character();
  return Cycle::answered;
}

}  // namespace

void editrecord(store::Journal& journal) {
  console::header(console::Screen::modify);
  commands::WaitLine listener;
  int answer = 'Y';
  while (console::yes(answer))
    if (editonce(listener, journal, answer) == Cycle::back) return;
  console::write("\tPRESS ENTER TO EXIT EDITING MENU.");
  console::keypause();
}
