// libFuzzer target: the settings' parser on the bytes of a vardock.conf. It must never crash; a
// text it accepts must be written out again by a change (a new operator name) and read back to the
// same values with that change, and written out as it stands, read back unchanged.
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

bool same(const settings::Settings& a, const settings::Settings& b) {
  return a.name == b.name && a.passwordhash == b.passwordhash && a.deletehash == b.deletehash;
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
  if (!settings::nameinform(s.name.data(), s.name.size())) broken("took a name out of form", text);

  const std::string kept = settings::formatsettings(s);
  settings::Settings again;
  if (!settings::parsesettings(kept, "vardock.conf", again, error) || !same(s, again))
    broken("what it took, written out, does not read back the same", text);

  settings::Settings changed = s;
  const std::string name = s.name == "fuzzer" ? "fuzzed" : "fuzzer";
  if (!settings::setname(changed, name.data(), name.size()) || changed.name != name)
    broken("a name in form was not set", text);
  const std::string written = settings::formatsettings(changed);
  settings::Settings back;
  if (!settings::parsesettings(written, "vardock.conf", back, error))
    broken("a changed file does not read back", written);
  if (back.name != name || back.passwordhash != s.passwordhash || back.deletehash != s.deletehash)
    broken("a changed file reads back to other values", written);
  return 0;
}
