#include "login.h"

#include <cstdio>
#include <string>

#include "console/console.h"
#include "store/passwordhash.h"
#include "store/settings.h"

namespace {

constexpr int kAttempts = 3;

}  // namespace

void login() {
  store::Settings settings;
  std::string error;
  if (!store::loadsettings(settings, error)) {
    console::device().flush();
    std::fprintf(stderr, "vardock: %s\n", error.c_str());
    console::endprogram(1);
  }
  for (int refused = 0;;) {
    console::writeline("\n  ======================  LOGIN FORM  ======================  ");
    console::write(" \n                       ENTER USERNAME:-");
    char name[store::kNameMax + 1];
    std::size_t namelen = console::token(name, store::kNameMax);
    console::write(" \n                       ENTER PASSWORD:-");
    char password[store::kPasswordMax];
    std::size_t passwordlen = console::masked(password, sizeof password, console::Enter::ends);
    // A name longer than the buffer is compared whole, so it can never match: pass it as empty.
    bool ok = store::checkoperator(settings, name, namelen > store::kNameMax ? 0 : namelen,
                                   password, passwordlen);
    store::wipe(password, sizeof password);
    if (ok) {
      console::write("  \n\n\n    WELCOME TO VARDOCK !! YOUR LOGIN IS SUCCESSFUL");
      console::write("\n\n\n\t\t\tPress any key to continue...");
      console::keypause();
      console::screenclear();
      return;
    }
    console::write("\n        SORRY !!!!  LOGIN IS UNSUCESSFUL");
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
