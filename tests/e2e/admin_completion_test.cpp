// vardock-admin's bash completion file, loaded into bash with Debian's bash-completion as an
// interactive shell loads it: the words it offers for each partly typed command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adminrun.h"

namespace {

const char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

std::string completionfile() {
  return (std::filesystem::path(VARDOCK_BUILD_ROOT).parent_path() / "tools" / "admin" /
          "vardock-admin.bash-completion")
      .string();
}

// The words offered for `line`, the cursor at its end, one a line.
std::string offered(const std::string& cwd, const std::string& line) {
  const std::string script =
      "source " + std::string(kBashCompletion) +
      "; source \"$1\"; line=\"$2\"; "
      "read -ra COMP_WORDS <<< \"$line\"; [[ $line == *' ' ]] && COMP_WORDS+=(''); "
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=$line; COMP_POINT=${#line}; "
      "COMPREPLY=(); _vardock_admin; printf '%s\\n' \"${COMPREPLY[@]}\"";
  e2e::Ran r = e2e::runprogram("/bin/bash", {"-c", script, "bash", completionfile(), line}, cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

struct Completion {
  std::string line;
  std::string words;
};

TEST(AdminCompletion, OffersTheSubcommandsTheirOptionsAndFiles) {
  if (!e2e::exists(kBashCompletion, e2e::Links::follow))
    FAIL() << kBashCompletion << " is missing: scripts/deps.sh installs bash-completion";
  e2e::TempDir dir("vardock-admin-completion");
  e2e::writefile(dir.file("people.csv"), "");
  e2e::writefile(dir.file("notes.txt"), "");
  const std::vector<Completion> cases = {
      {"vardock-admin ", "find\nlist\nexport\ncheck\nbackup\nrestore\nimport\n"},
      {"vardock-admin ex", "export\n"},
      {"vardock-admin -", "-C\n--help\n--version\n"},
      {"vardock-admin -C /tmp ch", "check\n"},
      {"vardock-admin find --na", "--name\n"},
      {"vardock-admin find --code", "--code\n--code-nocase\n"},
      {"vardock-admin find --crime ", "\n"},  // a value: nothing to offer
      {"vardock-admin list -", "--full\n--help\n"},
      {"vardock-admin export --", "--csv\n--json\n--strict\n--help\n"},
      {"vardock-admin check --", "--repair\n--help\n"},
      {"vardock-admin import --csv peo", "people.csv\n"},
      {"vardock-admin import --csv no", "\n"},  // only .csv files
      {"vardock-admin backup no", "notes.txt\n"},
  };
  for (const Completion& c : cases) {
    SCOPED_TRACE("[" + c.line + "]");
    EXPECT_EQ(offered(dir.path(), c.line), c.words);
  }
}

}  // namespace
