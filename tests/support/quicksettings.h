// A settings file with the initial credentials (kobu / zint / zint) hashed at the smallest Argon2
// cost, for tests and the fuzz target that sign in thousands of times: the check honours the cost
// written in each hash, so a sign-in then takes microseconds instead of tens of milliseconds.
#pragma once

#include <cstdlib>
#include <string>

#include "store/passwordhash.h"
#include "store/settings.h"

namespace testsupport {

inline const std::string& quicksettings() {
  static const std::string text = [] {
    const store::Argon2Cost cheap = {8, 1, 1};
    store::Settings s;
    s.name = store::kInitialName;
    const std::size_t n = sizeof store::kInitialPassword - 1;
    if (!store::hashpassword(store::kInitialPassword, n, cheap, s.passwordhash) ||
        !store::hashpassword(store::kInitialPassword, n, cheap, s.deletehash))
      std::abort();
    return store::formatsettings(s);
  }();
  return text;
}

}  // namespace testsupport
