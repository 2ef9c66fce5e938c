#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "commands/catalogue.h"
#include "commands/commands.h"
#include "commands/notices.h"
#include "console/console.h"
#include "settings/passwordhash.h"
#include "settings/settings.h"
#include "store/changes.h"
#include "store/datafile.h"
#include "store/record.h"

namespace {

constexpr std::size_t kNameCap = 14;
// A longer line is measured, not kept; a code longer than an id names no record anyway.
constexpr std::size_t kTypedCodeMax = 15;
static_assert(kTypedCodeMax >= kIdChars, "a typed code that fits must hold any stored id whole");

// Asks the delete password. True when it is right; a wrong one ends the program. False when it
// could not be checked, which has been told: the command goes back to the menu.
bool unlock(const settings::Settings& conf) {
  console::writeline("\nENTER PASSWORD");
  char keys[settings::kDeleteKeys];
  std::size_t n = console::masked(keys, sizeof keys, console::Enter::key);
  sys::Err unchecked;
  bool ok = settings::checkdelete(conf, keys, n, &unchecked);
  settings::wipe(keys, sizeof keys);
  if (unchecked.failed()) {
    // Not a wrong password, which would end the program: nobody can tell.
    console::write("\nTHE PASSWORD COULD NOT BE CHECKED (");
    console::write(std::strerror(unchecked.no()));
    console::write(").\nPRESS ANY KEY TO GO BACK.");
    console::keypause();
    return false;
  }
  if (!ok) {
    console::writeline("\nSorry!Invalid password");
    console::endprogram(0);
  }
  console::writeline("\n\t\t*ACCESS GRANTED*\n");
  return true;
}

enum class Cycle { done, back };

// One removal. `back` when the command has to return to the menu at once.
Cycle removeone(store::Listener& listener, store::Journal& journal) {
  console::write("\n\tENTER THE NAME OF CONVICT TO BE DELETED:");
  console::discard();
  char name[kNameCap + 1];
  console::line(name, kNameCap);

  // Opened as the delete will need it, for update: only a register that is not there is told as
  // absent; one that cannot be changed (read-only, another's, a link) says why, before the
  // operator types a code.
  store::DataFile data(&listener);
  if (const store::Failure failure = data.open(store::DataFile::Mode::update); failure.failed()) {
    if (failure.absent())
      console::write("\nTHE FILE DOES NOT EXIST");
    else
      commands::cannotchange("", failure);
    console::write("\nPRESS ANY KEY TO GO BACK.");
    console::keypause();
    return Cycle::back;
  }
  // Nothing stays open or locked while the operator types the code. The scratch file is made
  // fresh once the code is in, under the lock; here only whether something else holds its name.
  data.close();
  if (!store::Scratch::possible()) {
    console::write("\nSYSTEM ERROR");
    console::write("\nPRESS ANY KEY TO GO BACK");
    console::keypause();
    return Cycle::back;
  }
  static const char kCodePrompt[] = "\n\tENTER THE ID OF RECORD TO BE DELETED:";
  console::write(kCodePrompt);
  console::discard();
  char code[kTypedCodeMax + 1];
  std::size_t len = commands::asklookup(code, kTypedCodeMax, kCodePrompt);
  const store::Outcome<store::Removed> got =
      store::deletematching(data, code, len, store::kDataFile, store::kScratchFile, &journal);
  switch (got.how) {
    case store::Removed::removed:
      console::write("\nDELETED SUCCESFULLY...");
      // The replaced register is freed as its last descriptor closes, a noticeable time for a
      // large one: after the operator has been told, while they read it.
      console::flush();
      data.close();
      break;
    case store::Removed::nomatch:
      // Said truthfully: an operator who mistyped the code must not believe the record gone.
      console::write("\nTHE RECORD DOES NOT EXIST...");
      break;
    case store::Removed::noscratch:
      console::write("\nSYSTEM ERROR");
      console::write("\nPRESS ANY KEY TO GO BACK");
      console::keypause();
      return Cycle::back;
    case store::Removed::unlocked:
      commands::lockrefused("", got.failure.err.no(), "NOTHING IS DELETED...");
      break;
    case store::Removed::unjournalled:
      commands::unjournalled("", got.failure, "NOTHING IS DELETED...");
      break;
    case store::Removed::nospace: {
      const std::string line = "\nTHE DISK HAS TOO LITTLE ROOM FOR THE COPY A DELETE MAKES (" +
                               std::to_string(got.have) + " BYTES FREE, " +
                               std::to_string(got.need) + " NEEDED): NOTHING IS DELETED...";
      console::write(line.c_str());
      break;
    }
    case store::Removed::failed:
    case store::Removed::unopened:
      console::write("\nTHE RECORD COULD NOT BE DELETED: THE FILE IS LEFT AS IT WAS...");
      break;
  }
  console::keypause();
  return Cycle::done;
}

}  // namespace

void deleterecord(store::Journal& journal) {
  console::header(console::Screen::remove);
  // Read afresh every time, so a password changed meanwhile takes effect at once.
  settings::Settings conf;
  std::string error;
  if (!settings::loadsettings(conf, error)) {
    console::write("\nTHE SETTINGS CANNOT BE READ: ");
    console::write(error.c_str());
    console::write("\nPRESS ANY KEY TO GO BACK.");
    console::keypause();
    return;
  }
  if (!unlock(conf)) return;

  commands::WaitLine listener;
  int answer = 'Y';
  while (console::yes(answer)) {
    if (removeone(listener, journal) == Cycle::back) return;
    console::write("\n\tDO YOU LIKE TO DELETE ANOTHER RECORD.(Y/N):");
    console::discard();
    answer = console::character();
  }
  console::write("\n\n\tPRESS ANY KEY TO EXIT...");
  console::keypause();
}
