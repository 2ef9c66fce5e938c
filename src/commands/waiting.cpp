#include "commands/waiting.h"

#include <cstring>

#include "console/console.h"

namespace commands {

void WaitLine::waiting() {
  console::writeline("\n\tANOTHER SESSION IS USING THE REGISTER: WAITING FOR IT...");
  console::flush();  // the wait goes on after this; the operator must see why
}

void lockrefused(const char* indent, int error, const char* consequence) {
  console::write("\n");
  console::write(indent);
  console::write("THE REGISTER CANNOT BE LOCKED (");
  console::write(std::strerror(error));
  console::write("): ");
  console::writeline(consequence);
}

}  // namespace commands
