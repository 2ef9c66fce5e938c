#include "program.h"

#include <cstdio>
#include <exception>
#include <string>

#include "commands/commands.h"
#include "console/console.h"
#include "login.h"
#include "settings/settings.h"

namespace {

void banner() {
  console::writeline("\n\n\t====================================");
  console::writeline("\t   -VARDOCK-");
  console::write("\t====================================");
}

void menu() {
  console::write("\n\n\t\t::MAIN MENU::");
  console::write("\n\n\t\tADD POLICE RECORD\t[ENTER-1]");
  console::write("\n\t\tSEARCH RECORD\t[ENTER-2]");
  console::write("\n\t\tMODIFY RECORD\t[ENTER-3]");
  console::write("\n\t\tLIST RECORD\t[ENTER-4]");
  console::write("\n\t\tDELETE RECORD\t[ENTER-5]");
  console::write("\n\t\tEXIT\t\t[ENTER-6]");
  console::write("\n\n\t=> ENTER YOUR CHOICE:");
}

void farewell() {
  console::screenclear();
  console::write("\n\n\t\tTHANK YOU FOR USING THIS SOFTWARE \n\n\n\n\t\t");
  console::write("VARDOCK, THE CONVICT REGISTER, FROM THE VARDOCK DEVELOPERS");
  console::write("\n\n ");
  console::keypause();
  console::endprogram(0);
}

void wrongchoice() {
  console::write("\nYOU ENTERED WRONG CHOICE.");
  console::write("\nPRESS ANY KEY TO TRY AGAIN");
  console::keypause();
}

// A choice the account's role does not allow: told, and nothing asked, opened or locked.
void notallowed(int choice) {
  const char* line = choice == 1   ? "\nYOUR ACCOUNT MAY NOT ADD RECORDS: A CLERK CAN."
                     : choice == 3 ? "\nYOUR ACCOUNT MAY NOT MODIFY RECORDS: A CLERK CAN."
                                   : "\nYOUR ACCOUNT MAY NOT DELETE RECORDS: A SUPERVISOR CAN.";
  console::write(line);
  console::write("\nPRESS ANY KEY TO GO BACK TO THE MENU");
  console::keypause();
}

// The encoding the settings declare now: an administrator may declare one, or recode the register,
// while the session waits at the menu, and text typed in the encoding of the sign-in would then be
// stored in a register kept in another. Settings that cannot be read now leave the one in use.
void declaredencoding() {
  settings::Settings conf;
  std::string error;
  if (settings::readsettings(conf, error) && conf.encoding != console::declared())
    console::declare(conf.encoding);
}

void run() {
  // Who signed in, kept for the whole session and handed to what needs it.
  store::JournalMode mode = store::JournalMode::off;
  const settings::Operator who = login(mode);
  // Every change of the session is written in the operator's name. The settings were read at the
  // sign-in; a journal turned on since is seen in its own file at each change.
  store::Journal journal(mode, {who.name, "vardock"});
  banner();
  for (;;) {
    menu();
    int choice = 0;
    console::Number got = console::number(choice);
    if (got == console::Number::none) console::discard();
    if (got != console::Number::ok) choice = 0;
    if (!settings::allows(who.role, choice)) {
      notallowed(choice);
      console::screenclear();
      continue;
    }
    if (choice >= 1 && choice <= 5) declaredencoding();
    switch (choice) {
      case 1:
        addrecord(journal);
        break;
      case 2:
        searchrecord(journal);
        break;
      case 3:
        editrecord(journal);
        break;
      case 4:
        viewrecord(journal);
        break;
      case 5:
        deleterecord(journal);
        break;
      case 6:
        farewell();
        break;
      default:
        wrongchoice();
        break;
    }
    console::screenclear();
  }
}

}  // namespace

int vardock(console::Device& device) {
  console::DeviceScope scope(device);
  try {
    run();
  } catch (const console::EndOfInput&) {
    console::write("\n");
    console::device().flush();
    return 0;
  } catch (const console::ProgramEnd& end) {
    console::device().flush();
    return end.status;
  } catch (const std::exception& e) {
    // Out of memory, say: end through main all the same, so the terminal is put back.
    console::device().flush();
    std::fprintf(stderr, "vardock: %s\n", e.what());
    return 1;
  }
  return 0;
}
