// vardock-passwd's command line and what it leads to.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace passwd {

// Once the line is parsed: each -C directory in order (false, told, when it cannot be entered),
// the report of the settings still initial, the change of one, the list of the accounts, or a
// change of one ("account", a known command, its operands; the --role given or ""). The fuzzing of
// the parser puts its own.
struct Entry {
  std::function<bool(const std::string& dir)> changedir;
  std::function<int()> status;
  std::function<int(settings::Setting which)> run;
  std::function<int()> accounts;
  std::function<int(const std::vector<std::string>& operands, const std::string& role)> account;
};
Entry realentry();

// The whole tool on its arguments (argv after the program's name): its exit status.
int toolmain(const std::vector<std::string>& args, const Entry& entry = realentry());

}  // namespace passwd
