// vardock-admin's command line: the tool's options, then the subcommand's, then its run.
#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin.h"

namespace {

constexpr char kAbout[] =
    "\n"
    "The administrator's companion to vardock: works on the register (filename) and the settings\n"
    "(vardock.conf) of the working directory, without vardock's sign-in. The file permissions of\n"
    "the station directory are its access control.\n"
    "\n";

constexpr char kOptions[] =
    "\n"
    "  -C DIR     work in DIR, as if started there (relative FILE arguments too); given after\n"
    "             the subcommand's name as well\n"
    "  --help     show this text, or with a subcommand its own\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 done, 1 findings, no match, or a change refused or failed, 2 a usage error or\n"
    "a file that cannot be read. See vardock-admin(8).\n";

const admin::Subcommand* const kSubcommands[] = {
    &admin::kFind,    &admin::kList,   &admin::kExport,   &admin::kCheck, &admin::kBackup,
    &admin::kRestore, &admin::kImport, &admin::kEncoding, &admin::kRecode};

// The tool's usage line, its subcommands from their table.
std::string usageline() {
  std::string names;
  for (const admin::Subcommand* sub : kSubcommands)
    names += (names.empty() ? "" : "|") + std::string(sub->name);
  return "usage: vardock-admin [-C DIR] [--help|--version] " + names + " [ARGS]\n";
}

int changedir(const char* dir) {
#ifdef _WIN32
  return ::_chdir(dir);
#else
  return ::chdir(dir);
#endif
}

// The tool's own options, before the subcommand.
struct Global {
  std::vector<std::string> dirs;
  bool help = false;
  bool version = false;
};

std::vector<cli::Option> globaloptions(Global& g) {
  return {cli::repeated({"-C"}, "DIR", "", g.dirs, cli::Complete::directory),
          cli::flag({"--help"}, "", g.help), cli::flag({"--version"}, "", g.version)};
}

const admin::Subcommand* subcommand(const std::string& name) {
  for (const admin::Subcommand* sub : kSubcommands)
    if (name == sub->name) return sub;
  return nullptr;
}

// Where the subcommand's name is: the first word that is neither an option nor -C's directory.
std::size_t subcommandat(const admin::Args& args, std::size_t end) {
  std::size_t at = 0;
  while (at < end && args[at].size() > 1 && args[at][0] == '-') at += args[at] == "-C" ? 2 : 1;
  return std::min(at, end);
}

int toolusage(const std::string& reason) {
  if (!reason.empty()) std::fprintf(stderr, "vardock-admin: %s\n", reason.c_str());
  std::fputs(usageline().c_str(), stderr);
  return admin::kUsage;
}

// The hidden --complete WORD...: what the bash completion offers after these words.
int complete(const admin::Args& words) {
  if (words.empty()) return toolusage("--complete takes the words of a command line");
  const std::size_t at = subcommandat(words, words.size() - 1);
  const admin::Subcommand* sub = at + 1 < words.size() ? subcommand(words[at]) : nullptr;
  std::string out;
  if (at + 1 >= words.size()) {
    Global g;
    std::vector<std::string> names;
    for (const admin::Subcommand* s : kSubcommands) names.emplace_back(s->name);
    out = cli::completion(words, globaloptions(g), cli::Complete::words, names);
  } else if (sub) {
    admin::Common common;
    const admin::Declared declared = sub->declare();
    out = cli::completion(admin::Args(words.begin() + static_cast<long>(at) + 1, words.end()),
                          admin::alloptions(declared, common), sub->operandcompletion,
                          declared.operandwords);
  }
  std::fputs(out.c_str(), stdout);
  return admin::kDone;
}

// Each directory given, in order, as cd would take them one after the other.
bool changedirs(const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    if (changedir(dir.c_str()) != 0) {
      admin::fail(dir, std::strerror(errno));
      return false;
    }
  }
  return true;
}

}  // namespace

namespace admin {

Entry realentry() {
  Entry e;
  e.changedirs = changedirs;
  e.run = [](const Subcommand&, const Declared& declared, const Args& operands) {
    return declared.run(operands);
  };
  return e;
}

int toolmain(const Args& args, const Entry& entry) {
  if (!args.empty() && args[0] == "--complete")
    return complete(admin::Args(args.begin() + 1, args.end()));
  const std::size_t at = subcommandat(args, args.size());
  Global g;
  std::vector<std::string> operands;
  std::string why;
  if (!cli::parse(admin::Args(args.begin(), args.begin() + static_cast<long>(at)), globaloptions(g),
                  operands, why))
    return toolusage(why);
  // After a "--" the first operand stands where the subcommand does ("-- --bogus list"); it would
  // otherwise be dropped unread.
  if (!operands.empty()) return toolusage("no subcommand " + operands[0]);
  if (!entry.changedirs(g.dirs)) return admin::kUsage;
  if (at == args.size() && g.help != g.version) {
    if (g.version) {
      std::printf("vardock-admin %s\n", VARDOCK_VERSION);
      return admin::kDone;
    }
    std::fputs(usageline().c_str(), stdout);
    std::fputs(kAbout, stdout);
    for (const admin::Subcommand* sub : kSubcommands)
      std::printf("  %-9s %s\n", sub->name, sub->summary);
    std::fputs(kOptions, stdout);
    return admin::kDone;
  }
  if (at == args.size() || g.help || g.version) return toolusage("");
  const admin::Subcommand* sub = subcommand(args[at]);
  if (!sub) return toolusage("no subcommand " + args[at]);
  const admin::Args rest(args.begin() + static_cast<long>(at) + 1, args.end());
  // --help anywhere shows the subcommand's help, whatever else is wrong with the line.
  for (const std::string& a : rest) {
    if (a == "--") break;
    if (a == "--help") return admin::help(*sub);
  }
  admin::Declared declared = sub->declare();
  admin::Common common;
  operands.clear();
  if (!cli::parse(rest, admin::alloptions(declared, common), operands, why))
    return admin::usage(*sub, why);
  if (!entry.changedirs(common.dirs)) return admin::kUsage;
  return entry.run(*sub, declared, operands);
}

}  // namespace admin
