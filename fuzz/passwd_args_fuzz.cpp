// libFuzzer target: vardock-passwd's command line through the tool's own entry, the input's bytes
// split at NUL into arguments. Nothing is read from a terminal and nothing is written: the entry
// is given stand-ins that only note what the parsed line asked for.
//
// What must hold: status 0 (help, version, completion), 2 (a usage error, told), or a stand-in's
// own (5 the report, 6 the accounts, 7 a change of a setting, 8 one of an account); each only for
// a line of known options, each with its value, and the operands that it takes. A broken rule
// aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture.h"
#include "passwdentry.h"

namespace {

constexpr int kReported = 5;
constexpr int kListed = 6;
constexpr int kChanged = 7;
constexpr int kAccount = 8;

[[noreturn]] void broken(const std::string& rule, const std::vector<std::string>& args,
                         const std::string& out) {
  std::fprintf(stderr, "passwd_args_fuzz: %s\n--- arguments ---\n", rule.c_str());
  for (const std::string& a : args) std::fprintf(stderr, "[%s]\n", a.c_str());
  std::fprintf(stderr, "--- output ---\n%.4000s\n---\n", out.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::enterscratch("passwd_args_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = fuzzing::argsof(data, size);
  int changed = -1;
  passwd::Entry entry;
  entry.changedir = [](const std::string&) { return true; };
  entry.status = [] { return kReported; };
  entry.run = [&](settings::Setting which) {
    changed = static_cast<int>(which);
    return kChanged;
  };
  entry.accounts = [] { return kListed; };
  std::vector<std::string> accountops;
  std::string accountrole;
  entry.account = [&](const std::vector<std::string>& ops, const std::string& role) {
    accountops = ops;
    accountrole = role;
    return kAccount;
  };
  fuzzing::Capture capture;
  const int status = passwd::toolmain(args, entry);
  const std::string out = capture.end();

  if (status != 0 && status != 2 && status != kReported && status != kListed &&
      status != kChanged && status != kAccount)
    broken("status " + std::to_string(status), args, out);
  if (status == 2 && out.empty()) broken("a usage error without a word", args, out);
  if ((status == kChanged) != (changed >= 0)) broken("a change without its status", args, out);
  if (status == 0 || status == 2) return 0;

  // A plain reading: -C DIR or -CDIR, --role ROLE or --role=ROLE (the last one counts), anything
  // else after "--" or not an option is an operand.
  std::vector<std::string> operands;
  std::string role;
  bool ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (ended || a.size() < 2 || a[0] != '-')
      operands.push_back(a);
    else if (a == "--")
      ended = true;
    else if (a == "-C" && i + 1 < args.size())
      ++i;
    else if (a == "--role" && i + 1 < args.size())
      role = args[++i];
    else if (a.compare(0, 7, "--role=") == 0)
      role = a.substr(7);
    else if (a.size() <= 2 || a.compare(0, 2, "-C") != 0)
      broken("went on after an unknown option, a missing value, --help or --version", args, out);
  }
  if (status == kReported && !operands.empty())
    broken("reported on a line with operands", args, out);
  if (status == kChanged) {
    static const char* const kNames[] = {"name", "password", "delete"};
    if (operands.size() != 1 || changed > 2 || operands[0] != kNames[changed])
      broken("changed a setting the line does not name", args, out);
  }
  return 0;
}
