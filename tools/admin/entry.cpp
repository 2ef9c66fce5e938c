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
    &admin::kFind,          &admin::kList,         &admin::kExport,        &admin::kCheck,
    &admin::kBackup,        &admin::kRestore,      &admin::kImport,        &admin::kEncoding,
    &admin::kRecode,        &admin::kHistory,      &admin::kUndelete,      &admin::kErase,
    &admin::kJournalOn,     &admin::kJournalOff,   &admin::kJournalStatus, &admin::kJournalHead,
    &admin::kJournalVerify, &admin::kJournalRotate};

// A subcommand's first word: its name, or for a verb of a group ("journal verify") the group's.
std::string firstword(const admin::Subcommand& sub) {
  const std::string name = sub.name;
  return name.substr(0, name.find(' '));
}

// The first words of every subcommand, each once, in the table's order.
std::vector<std::string> firstwords() {
  std::vector<std::string> names;
  for (const admin::Subcommand* sub : kSubcommands)
    if (std::find(names.begin(), names.end(), firstword(*sub)) == names.end())
      names.push_back(firstword(*sub));
  return names;
}

// The verbs of a group ("on", "verify", ... of "journal"); none for a name of one word.
std::vector<std::string> verbs(const std::string& group) {
  std::vector<std::string> words;
  for (const admin::Subcommand* sub : kSubcommands) {
    const std::string name = sub->name;
    if (name.find(' ') != std::string::npos && firstword(*sub) == group)
      words.push_back(name.substr(name.find(' ') + 1));
  }
  return words;
}

// The tool's usage line, its subcommands from their table.
std::string usageline() {
  std::string names;
  for (const std::string& name : firstwords()) names += (names.empty() ? "" : "|") + name;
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

// The subcommand named by args[at] (and, for a group, args[at + 1]); `words` is how many words
// its name took.
const admin::Subcommand* subcommand(const admin::Args& args, std::size_t at, std::size_t& words) {
  for (const admin::Subcommand* sub : kSubcommands) {
    const std::string name = sub->name;
    if (name == args[at]) {
      words = 1;
      return sub;
    }
    if (at + 1 < args.size() && name == args[at] + " " + args[at + 1]) {
      words = 2;
      return sub;
    }
  }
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
  std::string out;
  if (at + 1 >= words.size()) {
    Global g;
    out = cli::completion(words, globaloptions(g), cli::Complete::words, firstwords());
  } else if (const std::vector<std::string> group = verbs(words[at]);
             !group.empty() && at + 2 >= words.size()) {
    out = cli::completion(admin::Args(words.begin() + static_cast<long>(at) + 1, words.end()), {},
                          cli::Complete::words, group);
  } else {
    std::size_t taken = 0;
    if (const admin::Subcommand* sub = subcommand(words, at, taken);
        sub && at + taken < words.size()) {
      admin::Common common;
      const admin::Declared declared = sub->declare();
      out = cli::completion(admin::Args(words.begin() + static_cast<long>(at + taken), words.end()),
                            admin::alloptions(declared, common), sub->operandcompletion,
                            declared.operandwords);
    }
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
      std::printf("  %-15s %s\n", sub->name, sub->summary);
    std::fputs(kOptions, stdout);
    return admin::kDone;
  }
  if (at == args.size() || g.help || g.version) return toolusage("");
  std::size_t taken = 0;
  const admin::Subcommand* sub = subcommand(args, at, taken);
  if (!sub) {
    const std::vector<std::string> group = verbs(args[at]);
    if (group.empty()) return toolusage("no subcommand " + args[at]);
    std::string list;
    for (const std::string& v : group) list += (list.empty() ? "" : ", ") + v;
    return toolusage(args[at] + " takes one of: " + list +
                     (at + 1 < args.size() ? " (not " + args[at + 1] + ")" : ""));
  }
  const admin::Args rest(args.begin() + static_cast<long>(at + taken), args.end());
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
