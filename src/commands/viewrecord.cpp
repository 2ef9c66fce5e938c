// Menu choice 4: every record of the data file in file order, one key after each.
#include "commands/catalogue.h"
#include "commands/commands.h"
#include "commands/waiting.h"
#include "console/console.h"
#include "store/datafile.h"

void viewrecord() {
  console::header(console::Screen::list);
  commands::WaitLine listener;
  store::DataFile file(&listener);
  // A file that cannot be opened is shown as empty: most often no record has been added yet.
  if (file.open(store::DataFile::Mode::reading)) {
    file.rewind();
    while (file.next(a)) {
      file.pause();  // nothing held while the record is shown and the operator reads it
      console::writeline("\n\n\t\t::PRESS ENTER TO VIEW MORE RECORDS!::");
      commands::showview(commands::View::list, a);
      console::keypause();
    }
    // Stopping quietly would pass off the records after the fault as not being there.
    if (file.failed()) console::writeline("\n\n\t\tTHE REST OF THE RECORDS COULD NOT BE READ.");
  }
  file.close();
  console::keypause();
}
