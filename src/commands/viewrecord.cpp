// Menu choice 4: every record of the data file in file order, one key after each.
#include <errno.h>

#include "commands/catalogue.h"
#include "commands/commands.h"
#include "commands/notices.h"
#include "console/console.h"
#include "store/datafile.h"

void viewrecord(store::Journal& journal) {
  console::header(console::Screen::list);
  commands::WaitLine listener;
  // Before the file, so that it is written once the file is closed, however the list ends.
  commands::ReadNote note(journal, {{"op", "list"}});
  store::DataFile file(&listener);
  // A register that is not there yet holds no records; one that is there but cannot be read is
  // told so, never passed off as empty.
  if (const store::Failure failure = file.open(store::DataFile::Mode::reading); failure.failed()) {
    if (!failure.absent()) commands::cannotread("\t\t", failure);
  } else {
    file.rewind();
    record r;
    while (file.next(r)) {
      file.pause();  // nothing held while the record is shown and the operator reads it
      note.shown();
      console::writeline("\n\n\t\t::PRESS ENTER TO VIEW MORE RECORDS!::");
      commands::showview(commands::View::list, r);
      console::keypause();
    }
    // Stopping quietly would pass off the records after the fault as not being there.
    if (file.failed()) console::writeline("\n\n\t\tTHE REST OF THE RECORDS COULD NOT BE READ.");
  }
  file.close();
  note.finish("\t\t");
  console::keypause();
}
