// libFuzzer target: the settings' parser on the bytes of a vardock.conf. It must never crash; a
// text it accepts must hold an account at least, each named in form; written out as it stands it
// must read back unchanged, and written out after a change (a new name for the first account) read
// back to the same values with that change.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/settings.h"

namespace {

[[noreturn]] void broken(const char* rule, const std::string& text) {
  std::fprintf(stderr, "settings_fuzz: %s\n--- text ---\n%.4000s\n---\n", rule, text.c_str());
  std::abort();
}

bool same(const settings::Account& a, const settings::Account& b) {
  return a.name == b.name && a.passwordhash == b.passwordhash && a.role == b.role &&
         a.locked == b.locked;
}

bool same(const settings::Settings& a, const settings::Settings& b) {
  if (a.accounts.size() != b.accounts.size() || a.deletehash != b.deletehash) return false;
  for (std::size_t k = 0; k < a.accounts.size(); ++k)
    if (!same(a.accounts[k], b.accounts[k])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  settings::Settings s;
  std::string error;
  if (!settings::parsesettings(text, "vardock.conf", s, error)) {
    if (error.empty()) broken("refused without a reason", text);
    return 0;
  }
  if (s.accounts.empty()) broken("took a file without an account", text);
  for (const settings::Account& a : s.accounts)
    if (!settings::nameinform(a.name.data(), a.name.size()))
      broken("took a name out of form", text);

  const std::string kept = settings::formatsettings(s);
  settings::Settings again;
  if (!settings::parsesettings(kept, "vardock.conf", again, error) || !same(s, again))
    broken("what it took, written out, does not read back the same", kept);

  settings::Settings changed = s;
  // A name no account has, so that the change makes no second account of a name.
  std::string name = "fuzzer0";
  while (settings::findaccount(s, name)) ++name.back();
  if (!settings::setname(changed, name.data(), name.size()) || changed.accounts[0].name != name)
    broken("a name in form was not set", text);
  const std::string written = settings::formatsettings(changed);
  settings::Settings back;
  if (!settings::parsesettings(written, "vardock.conf", back, error))
    broken("a changed file does not read back", written);
  if (!same(back, changed)) broken("a changed file reads back to other values", written);
  return 0;
}
