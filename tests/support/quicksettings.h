// A settings file with the initial credentials (kobu / zint / zint) hashed at the smallest Argon2
// cost, for tests and the fuzz target that sign in thousands of times: the check honours the cost
// written in each hash, so a sign-in then takes microseconds instead of tens of milliseconds.
#pragma once

#include <cstdlib>
#include <string>

#include "settings/passwordhash.h"
#include "settings/settings.h"

namespace testsupport {

inline const std::string& quicksettings() {
  static const std::string text = [] {
    const settings::Argon2Cost cheap = {8, 1, 1};
    settings::Settings s;
    s.accounts.emplace_back();
    s.accounts[0].name = settings::kInitialName;
    const std::size_t n = sizeof settings::kInitialPassword - 1;
    if (!settings::hashpassword(settings::kInitialPassword, n, cheap, s.accounts[0].passwordhash) ||
        !settings::hashpassword(settings::kInitialPassword, n, cheap, s.deletehash))
      std::abort();
    return settings::formatsettings(s);
  }();
  return text;
}

}  // namespace testsupport
