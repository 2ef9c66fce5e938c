// A station's journal turned on for a test, in the test's own process: the settings line, then
// the journal's first entry (the register's state) under the register's exclusive lock, as
// `vardock-admin journal on [--reads]` makes them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "settings/settings.h"
#include "store/datafile.h"
#include "store/journal.h"

namespace e2e {

inline testing::AssertionResult journalon(const std::string& dir, bool reads = false) {
  char was[PATH_MAX];
  if (!getcwd(was, sizeof was) || chdir(dir.c_str()) != 0)
    return testing::AssertionFailure() << "cannot work in " << dir;
  struct Back {
    const char* to;
    ~Back() { static_cast<void>(chdir(to)); }
  } back{was};
  const store::JournalMode mode = reads ? store::JournalMode::reads : store::JournalMode::changes;
  settings::Settings conf;
  std::string error;
  if (!settings::readsettings(conf, error)) return testing::AssertionFailure() << error;
  conf.journal = mode;
  if (!settings::savesettings(conf, error)) return testing::AssertionFailure() << error;
  store::DataFile held;
  if (held.open(store::DataFile::Mode::adding).failed())
    return testing::AssertionFailure() << "the register cannot be locked";
  store::RegisterState state;
  if (store::registerstate(store::kDataFile, state).failed())
    return testing::AssertionFailure() << "the register cannot be read";
  store::Journal journal(mode, {"", "vardock-admin"});
  if (journal.turn(true, reads, state).failed())
    return testing::AssertionFailure() << "the journal cannot be turned on";
  return testing::AssertionSuccess();
}

}  // namespace e2e
