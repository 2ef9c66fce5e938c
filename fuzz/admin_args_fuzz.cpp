// libFuzzer target: vardock-admin's command line through the tool's own entry, the input's bytes
// split at NUL into arguments. The subcommands are not run and no directory is entered: the entry
// is given stand-ins that only note what the parsed line asked for.
//
// What must hold: status 0 (help, version, completion), 2 (a usage error, told), or the stand-in's
// own 7 (a run); a run only for a line of known options, each with its value, and with exactly the
// operands that a plain reading of the line finds. A broken rule aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "capture.h"

namespace {

constexpr int kRan = 7;

[[noreturn]] void broken(const std::string& rule, const admin::Args& args, const std::string& out) {
  std::fprintf(stderr, "admin_args_fuzz: %s\n--- arguments ---\n", rule.c_str());
  for (const std::string& a : args) std::fprintf(stderr, "[%s]\n", a.c_str());
  std::fprintf(stderr, "--- output ---\n%.4000s\n---\n", out.c_str());
  std::abort();
}

const cli::Option* named(const std::vector<cli::Option>& options, const std::string& name) {
  for (const cli::Option& o : options)
    for (const std::string& n : o.names)
      if (n == name) return &o;
  return nullptr;
}

// The operands of `args` after a plain reading by the declared options, from `at` on; false when
// an argument is no known option or lacks its value.
bool plainoperands(const admin::Args& args, std::size_t at, const std::vector<cli::Option>& options,
                   admin::Args& operands) {
  bool ended = false;
  for (std::size_t i = at; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (ended || a.size() < 2 || a[0] != '-') {
      operands.push_back(a);
    } else if (a == "--") {
      ended = true;
    } else if (a[1] == '-' && a.find('=') != std::string::npos) {
      const cli::Option* o = named(options, a.substr(0, a.find('=')));
      if (!o || !o->value) return false;
    } else if (a[1] != '-' && a.size() > 2) {
      const cli::Option* o = named(options, a.substr(0, 2));
      if (!o || !o->value) return false;
    } else {
      const cli::Option* o = named(options, a);
      if (!o) return false;
      if (o->value && ++i >= args.size()) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::enterscratch("admin_args_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const admin::Args args = fuzzing::argsof(data, size);
  const admin::Subcommand* ran = nullptr;
  admin::Args given;
  admin::Entry entry;
  entry.changedirs = [](const std::vector<std::string>&) { return true; };
  entry.run = [&](const admin::Subcommand& sub, const admin::Declared&, const admin::Args& ops) {
    ran = &sub;
    given = ops;
    return kRan;
  };
  fuzzing::Capture capture;
  const int status = admin::toolmain(args, entry);
  const std::string out = capture.end();

  if (status != 0 && status != admin::kUsage && status != kRan)
    broken("status " + std::to_string(status), args, out);
  if (status == admin::kUsage && out.empty()) broken("a usage error without a word", args, out);
  if ((status == kRan) != (ran != nullptr)) broken("a run without its status", args, out);
  if (!ran) return 0;

  // Before the subcommand's name: -C DIR (or -CDIR) only, and "--" right before the name.
  std::size_t at = 0;
  while (at < args.size() && args[at].size() > 1 && args[at][0] == '-') {
    if (args[at] == "--") {
      ++at;
      break;
    }
    if (args[at] == "-C")
      at += 2;
    else if (args[at].compare(0, 2, "-C") == 0)
      at += 1;
    else
      broken("ran after an unknown option before the subcommand", args, out);
  }
  if (at >= args.size() || args[at] != ran->name) broken("ran another subcommand", args, out);
  admin::Common common;
  const std::vector<cli::Option> options = admin::alloptions(ran->declare(), common);
  admin::Args operands;
  if (!plainoperands(args, at + 1, options, operands))
    broken(std::string("ran ") + ran->name + " on a line with an unknown option or a missing value",
           args, out);
  for (std::size_t i = at + 1; i < args.size() && args[i] != "--"; ++i)
    if (args[i] == "--help") broken("ran in spite of --help", args, out);
  if (operands != given) broken("ran with other operands than the line's", args, out);
  return 0;
}
