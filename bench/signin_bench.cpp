// The sign-in check at the installation's Argon2id cost, on a station of several accounts: the
// right password, a wrong one, a name that is no account and a locked account. Their medians must
// stay within the noise of one another, or the time would tell which was wrong.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/passwordhash.h"
#include "settings/settings.h"

namespace {

const settings::Settings& station() {
  static const settings::Settings s = [] {
    settings::Settings out;
    for (const char* name : {"kobu", "rita", "olaf", "lena", "carl"}) {
      settings::Account a;
      a.name = name;
      if (!settings::setaccountpassword(a, "zint", 4)) std::abort();
      out.accounts.push_back(a);
    }
    out.accounts[2].locked = true;
    out.accounts[1].role = "clerk";
    return out;
  }();
  return s;
}

void signin(benchmark::State& state, const char* name, const char* pw, bool signsin) {
  const settings::Settings& s = station();
  while (state.KeepRunning()) {
    const bool ok =
        settings::checkoperator(s, name, std::strlen(name), pw, std::strlen(pw), nullptr, nullptr);
    if (ok != signsin) state.SkipWithError("the check gave the wrong answer");
    benchmark::DoNotOptimize(ok);
  }
}

}  // namespace

BENCHMARK_CAPTURE(signin, right, "rita", "zint", true);
BENCHMARK_CAPTURE(signin, wrong_password, "rita", "zinT", false);
BENCHMARK_CAPTURE(signin, no_such_account, "nobody", "zint", false);
BENCHMARK_CAPTURE(signin, locked_account, "olaf", "zint", false);

BENCHMARK_MAIN();
