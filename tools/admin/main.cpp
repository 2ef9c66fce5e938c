// vardock-admin: finds, lists, exports, checks, backs up, restores and imports the register of the
// directory it is started in, beside the dialogue of vardock and without its sign-in.
#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "admin.h"
#include "process.h"
#include "settings/passwordhash.h"

namespace {

constexpr char kUsage[] =
    "usage: vardock-admin [-C DIR] [--help|--version] "
    "find|list|export|check|backup|restore|import [ARGS]\n";

constexpr char kHelp[] =
    "\n"
    "The administrator's companion to vardock: works on the register (filename) and the settings\n"
    "(vardock.conf) of the working directory, without vardock's sign-in. The file permissions of\n"
    "the station directory are its access control.\n"
    "\n"
    "  find      records whose fields match, one line each, and their count\n"
    "  list      every record, one line each, and the count\n"
    "  export    every record, code included, as CSV or JSON\n"
    "  check     the register and the settings, one finding a line\n"
    "  backup    a consistent copy of the register, with its SHA-256\n"
    "  restore   replaces the register with a checked copy, keeping the old one\n"
    "  import    adds the records of a CSV file in the export's format\n"
    "\n"
    "  -C DIR     work in DIR, as if started there (relative FILE arguments too)\n"
    "  --help     show this text, or with a subcommand its own\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 done, 1 findings, no match, or a change refused or failed, 2 a usage error or\n"
    "a file that cannot be read. See vardock-admin(8).\n";

const admin::Subcommand* const kSubcommands[] = {&admin::kFind,  &admin::kList,   &admin::kExport,
                                                 &admin::kCheck, &admin::kBackup, &admin::kRestore,
                                                 &admin::kImport};

int changedir(const char* dir) {
#ifdef _WIN32
  return ::_chdir(dir);
#else
  return ::chdir(dir);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  startprocess();
  // Before anything can use up the descriptors: libgcrypt reads a file of /proc when it starts,
  // and aborts the process when it cannot (a temporary file's name is one of its nonces).
  settings::cryptoready();
  admin::Args args(argv + 1, argv + argc);
  std::size_t at = 0;
  // -C DIR or -CDIR, before the subcommand.
  if (at < args.size() && args[at].rfind("-C", 0) == 0) {
    std::string dir = args[at].substr(2);
    if (dir.empty()) {
      if (++at >= args.size()) {
        std::fputs("vardock-admin: -C needs a directory\n", stderr);
        std::fputs(kUsage, stderr);
        return admin::kUsage;
      }
      dir = args[at];
    }
    ++at;
    if (changedir(dir.c_str()) != 0) {
      admin::fail(dir, std::strerror(errno));
      return admin::kUsage;
    }
  }
  if (at + 1 == args.size() && args[at] == "--help") {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return admin::kDone;
  }
  if (at + 1 == args.size() && args[at] == "--version") {
    std::printf("vardock-admin %s\n", VARDOCK_VERSION);
    return admin::kDone;
  }
  if (at >= args.size()) {
    std::fputs(kUsage, stderr);
    return admin::kUsage;
  }
  for (const admin::Subcommand* sub : kSubcommands) {
    if (args[at] != sub->name) continue;
    admin::Args rest(args.begin() + static_cast<long>(at) + 1, args.end());
    for (const std::string& a : rest)
      if (a == "--help") return admin::help(*sub);
    return sub->run(rest);
  }
  std::fprintf(stderr, "vardock-admin: no subcommand %s\n", args[at].c_str());
  std::fputs(kUsage, stderr);
  return admin::kUsage;
}
