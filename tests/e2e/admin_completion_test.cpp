// The bash completion files of vardock-admin and vardock-passwd, loaded into bash with Debian's
// bash-completion as an interactive shell loads them: the words they offer for each partly typed
// command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adminrun.h"

namespace {

const char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

// Takes the source tree to be the parent of the build directory. The build root must have no
// trailing slash, since parent_path() of "x/build/" is "x/build" and not "x".
std::string sourcefile(const std::string& relative) {
  return (std::filesystem::path(VARDOCK_BUILD_ROOT).parent_path() / relative).string();
}

// The script calls the function by its name instead of going through bash's binding, so a function
// renamed in the completion file must be renamed here too.
struct Tool {
  std::string file;      // its completion file in the source tree
  std::string function;  // the function that file binds to the tool
};
const Tool kAdmin = {"tools/admin/vardock-admin.bash-completion", "_vardock_admin"};
const Tool kPasswd = {"tools/vardock-passwd.bash-completion", "_vardock_passwd"};

// The words offered for `line`, the cursor at its end, one a line. The tool is found on PATH as
// the shell would find it, this build's first: the completion asks the tool itself.
std::string offered(const Tool& tool, const std::string& cwd, const std::string& line) {
  // The script fills in by hand the variables that bash sets on a Tab. read drops a trailing
  // blank, so a line ending in a space gets an empty last word: "vardock-admin " becomes two words
  // with COMP_CWORD 1, as does "vardock-admin ex". Without that word the cursor would seem to
  // stand on the tool's name. With COMPREPLY empty, printf still prints one newline, which is why
  // "nothing to offer" is expected as "\n".
  const std::string script =
      "source " + std::string(kBashCompletion) +
      "; source \"$1\"; line=\"$2\"; "
      "read -ra COMP_WORDS <<< \"$line\"; [[ $line == *' ' ]] && COMP_WORDS+=(''); "
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=$line; COMP_POINT=${#line}; "
      "COMPREPLY=(); " +
      tool.function + "; printf '%s\\n' \"${COMPREPLY[@]}\"";
  const std::string bin = std::filesystem::path(e2e::adminbin()).parent_path().string();
  // After -c and the script, "bash" becomes $0, the completion file $1 and the typed line $2.
  // Passed this way, the line needs no quoting inside the script.
  e2e::Ran r = e2e::runprogram("/bin/bash", {"-c", script, "bash", sourcefile(tool.file), line},
                               cwd, "", {"PATH=" + bin + ":/usr/bin:/bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The script's status is that of its last command, printf, so an error inside the completion
  // function may show only here.
  EXPECT_EQ(r.err, "");
  return r.out;
}

// The tool is held by reference and has to outlive the case; the constants above do. A Tool built
// in place within the list would be gone before the loop reads it.
struct Completion {
  const Tool& tool;
  std::string line;
  std::string words;
};

TEST(AdminCompletion, OffersTheSubcommandsTheirOptionsAndFiles) {
  if (!e2e::exists(kBashCompletion, e2e::Links::follow))
    FAIL() << kBashCompletion << " is missing: scripts/deps.sh installs bash-completion";
  e2e::TempDir dir("vardock-admin-completion");
  // The entries differ in kind so that each filter shows: a .csv file, another file and, below, a
  // directory. Empty files will do, since only their names are offered.
  e2e::writefile(dir.file("people.csv"), "");
  e2e::writefile(dir.file("notes.txt"), "");
  ASSERT_EQ(mkdir(dir.file("station").c_str(), 0700), 0);
  // The words are compared whole and in the order offered. What is typed acts as a prefix:
  // "journal on -" brings --reads, -C and --help, while "--" leaves out -C. Likewise "--code"
  // brings both itself and --code-nocase.
  const std::vector<Completion> cases = {
      {kAdmin, "vardock-admin ",
       "find\nlist\nexport\ncheck\nbackup\nrestore\nimport\nencoding\nrecode\nhistory\nundelete\ner"
       "ase\njournal\n"},
      {kAdmin, "vardock-admin journal ", "on\noff\nstatus\nhead\nverify\nrotate\n"},
      {kAdmin, "vardock-admin journal s", "status\n"},
      {kAdmin, "vardock-admin journal on -", "--reads\n-C\n--help\n"},
      {kAdmin, "vardock-admin -C station journal on --", "--reads\n--help\n"},
      {kAdmin, "vardock-admin journal head -", "-C\n--help\n"},
      {kAdmin, "vardock-admin encoding ", "utf-8\ncp437\ncp850\ncp1252\nnone\n"},
      {kAdmin, "vardock-admin encoding cp", "cp437\ncp850\ncp1252\n"},
      {kAdmin, "vardock-admin encoding -", "--force\n-C\n--help\n"},
      {kAdmin, "vardock-admin recode --", "--to\n--from\n--help\n"},
      {kAdmin, "vardock-admin recode --to ", "utf-8\n"},
      {kAdmin, "vardock-admin recode --to utf-8 --from ", "cp437\ncp850\ncp1252\n"},
      {kAdmin, "vardock-admin -C /tmp journal v", "verify\n"},
      {kAdmin, "vardock-admin journal verify --", "--head\n--help\n"},
      {kAdmin, "vardock-admin history --a", "--account\n"},
      {kAdmin, "vardock-admin erase --", "--reason\n--help\n"},
      {kAdmin, "vardock-admin undelete A12 --", "--entry\n--help\n"},
      {kAdmin, "vardock-admin ex", "export\n"},
      {kAdmin, "vardock-admin -", "-C\n--help\n--version\n"},
      {kAdmin, "vardock-admin -C /tmp ch", "check\n"},
      {kAdmin, "vardock-admin -C ", "station\n"},  // directories only
      {kAdmin, "vardock-admin find --na", "--name\n"},
      {kAdmin, "vardock-admin find --code", "--code\n--code-nocase\n"},
      {kAdmin, "vardock-admin find --add", "--address\n"},
      {kAdmin, "vardock-admin find --arr", "--arrested\n"},
      {kAdmin, "vardock-admin find --crime ", "\n"},  // a value: nothing to offer
      {kAdmin, "vardock-admin find -C ", "station\n"},
      {kAdmin, "vardock-admin list -", "--full\n-C\n--help\n"},
      {kAdmin, "vardock-admin export --", "--csv\n--json\n--strict\n--help\n"},
      {kAdmin, "vardock-admin check --", "--repair\n--help\n"},
      {kAdmin, "vardock-admin import --csv peo", "people.csv\n"},
      {kAdmin, "vardock-admin import --csv no", "\n"},  // only .csv files
      {kAdmin, "vardock-admin backup no", "notes.txt\n"},
      {kPasswd, "vardock-passwd ", "name\npassword\ndelete\naccounts\naccount\n"},
      {kPasswd, "vardock-passwd account ", "add\nremove\nrole\nlock\nunlock\npassword\n"},
      {kPasswd, "vardock-passwd account add rita --role ", "reader\nclerk\nsupervisor\n"},
      {kPasswd, "vardock-passwd account role rita c", "clerk\n"},
      {kPasswd, "vardock-passwd de", "delete\n"},
      {kPasswd, "vardock-passwd -", "-C\n--role\n--help\n--version\n"},
      {kPasswd, "vardock-passwd -C ", "station\n"},
      {kPasswd, "vardock-passwd -C station pa", "password\n"},
      {kPasswd, "vardock-passwd name ", "\n"},  // one setting a run
  };
  for (const Completion& c : cases) {
    // The brackets make a trailing space visible in a failure's message, and that space decides
    // whether a new word has been started.
    SCOPED_TRACE("[" + c.line + "]");
    EXPECT_EQ(offered(c.tool, dir.path(), c.line), c.words);
  }
}

}  // namespace
