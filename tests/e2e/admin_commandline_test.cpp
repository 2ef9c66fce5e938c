// vardock-admin's command line: --help of the tool and of each subcommand, --version, -C DIR, and
// usage errors (status 2, one usage line on standard error, nothing done).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "adminrun.h"

namespace {

using e2e::admin;
using e2e::Ran;
using e2e::TempDir;

const char* const kSubcommands[] = {"find",   "list",    "export", "check",
                                    "backup", "restore", "import"};

TEST(AdminCommandLine, HelpOfTheToolAndOfEverySubcommand) {
  TempDir dir("vardock-admin-cli");
  Ran help = admin(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* sub : kSubcommands) {
    EXPECT_NE(help.out.find(std::string("\n  ") + sub + " "), std::string::npos)
        << sub << " missing from\n"
        << help.out;
    Ran r = admin(dir.path(), {sub, "--help"});
    SCOPED_TRACE(e2e::describe({sub, "--help"}, r));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(std::string("usage: vardock-admin [-C DIR] ") + sub, 0), 0u);
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos);
  }
  Ran version = admin(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("vardock-admin [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  EXPECT_TRUE(e2e::entries(dir.path()).empty()) << "help and version touch no file";
}

TEST(AdminCommandLine, UsageErrorsGiveOneUsageLineAndStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"--bogus"},
      {"-C"},
      {"find", "--bogus"},
      {"find", "--name"},
      {"find", "--full=yes"},
      {"find", "stray"},
      {"list", "stray"},
      {"export"},
      {"export", "--csv", "--json"},
      {"export", "--csv", "a", "b"},
      {"check", "stray"},
      {"backup"},
      {"backup", "a", "b"},
      {"restore"},
      {"import", "file.csv"},
      {"import", "--csv"},
  };
  for (const std::vector<std::string>& args : cases) {
    TempDir dir("vardock-admin-cli");
    e2e::writefile(dir.file("filename"), e2e::record("A1", {"X"}));
    Ran r = admin(dir.path(), args);
    SCOPED_TRACE(e2e::describe(args, r));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < r.err.size();) {
      std::size_t nl = r.err.find('\n', at);
      lines.push_back(r.err.substr(at, nl - at));
      at = nl == std::string::npos ? r.err.size() : nl + 1;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("usage: vardock-admin ", 0), 0u) << "the last line is the usage";
    std::size_t usages = 0;
    for (const std::string& l : lines) usages += l.rfind("usage:", 0) == 0;
    EXPECT_EQ(usages, 1u);
    EXPECT_EQ(e2e::entries(dir.path()), std::vector<std::string>{"filename"}) << "nothing done";
  }
}

TEST(AdminCommandLine, DashCWorksInTheDirectoryGiven) {
  TempDir elsewhere("vardock-admin-cli");
  TempDir station("vardock-admin-cli");
  e2e::writefile(station.file("filename"), e2e::record("Z9", {"ZED"}));
  Ran r = admin(elsewhere.path(), {"-C", station.path(), "export", "--csv", "out.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(e2e::exists(station.file("out.csv"))) << "a relative FILE is taken in DIR";
  EXPECT_TRUE(e2e::entries(elsewhere.path()).empty());
  Ran joined = admin(elsewhere.path(), {"-C" + station.path(), "find", "--code", "Z9"});
  EXPECT_EQ(joined.status, 0) << joined.err;
  Ran missing = admin(elsewhere.path(), {"-C", station.file("nowhere"), "list"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "vardock-admin: " + station.file("nowhere") + ": No such file or directory\n");
}

}  // namespace
