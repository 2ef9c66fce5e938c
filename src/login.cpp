#include "login.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/notices.h"
#include "console/console.h"
#include "settings/passwordhash.h"
#include "settings/settings.h"
#include "store/journal.h"

namespace {

constexpr int kAttempts = 3;

}  // namespace

settings::Operator login(store::JournalMode& journal) {
  settings::Settings conf;
  std::string error;
  if (!settings::loadsettings(conf, error)) {
    console::device().flush();
    std::fprintf(stderr, "vardock: %s\n", error.c_str());
    console::endprogram(1);
  }
  journal = conf.journal;
  store::Journal refusals(conf.journal, {"", "vardock"});
  console::declare(conf.encoding);
  for (int refused = 0;;) {
    console::writeline("\n  ======================  LOGIN FORM  ======================  ");
    console::write(" \n                       ENTER USERNAME:-");
    char name[settings::kNameMax + 1];
    std::size_t namelen = console::token(name, settings::kNameMax);
    console::write(" \n                       ENTER PASSWORD:-");
    char password[settings::kPasswordMax];
    std::size_t passwordlen = console::masked(password, sizeof password, console::Enter::ends);
    // A name longer than the buffer is compared whole, so it can never match: pass it as empty.
    sys::Err unchecked;
    settings::Operator who;
    bool ok = settings::checkoperator(conf, name, namelen > settings::kNameMax ? 0 : namelen,
                                      password, passwordlen, &unchecked, &who);
    settings::wipe(password, sizeof password);
    if (unchecked.failed()) {
      // Not a wrong password: nobody can tell. Another attempt would fail the same way.
      std::string line = std::string("\n        THE PASSWORD COULD NOT BE CHECKED (") +
                         std::strerror(unchecked.no()) + "): THE PROGRAM ENDS.";
      console::writeline(line.c_str());
      console::endprogram(1);
    }
    if (ok) {
      console::write("  \n\n\n    WELCOME TO VARDOCK !! YOUR LOGIN IS SUCCESSFUL");
      console::write("\n\n\n\t\t\tPress any key to continue...");
      console::keypause();
      console::screenclear();
      return who;
    }
    // Before anything is shown: no terminal write waits while the journal is held. Nobody is
    // signed in, and neither the name nor the password typed is any of the journal's business.
    const store::Failure unjournalled = refusals.note({{"op", "signin-failed"}});
    console::write("\n        SORRY !!!!  LOGIN IS UNSUCESSFUL");
    if (unjournalled.failed())
      commands::unjournalled("        ", unjournalled, "THIS REFUSED SIGN-IN IS NOT IN IT.");
    ++refused;
    console::keypause();
    console::screenclear();
    if (refused == kAttempts) {
      console::write("\nSorry you have entered the wrong username and password for three times!!!");
      console::keypause();
      console::screenclear();
      console::endprogram(0);
    }
  }
}
