// vardock-admin's command line: --help of the tool and of each subcommand, --version, -C DIR, and
// usage errors (status 2, one usage line on standard error, nothing done).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "adminrun.h"

namespace {

using e2e::admin;
using e2e::Ran;
using e2e::TempDir;

// The help test loops over this list, so a subcommand is covered there only once its name stands
// here.
const char* const kSubcommands[] = {"find",   "list",    "export", "check",
                                    "backup", "restore", "import"};

TEST(AdminCommandLine, HelpOfTheToolAndOfEverySubcommand) {
  TempDir dir("vardock-admin-cli");
  Ran help = admin(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* sub : kSubcommands) {
    // The newline and two spaces before the name, and the space after it, require an indented line
    // that starts with that name. A mention of "find" or "list" in running text does not count.
    EXPECT_NE(help.out.find(std::string("\n  ") + sub + " "), std::string::npos)
        << sub << " missing from\n"
        << help.out;
    Ran r = admin(dir.path(), {sub, "--help"});
    // The trace is set after the run because it describes the result, so it covers the checks
    // below but not the run itself.
    SCOPED_TRACE(e2e::describe({sub, "--help"}, r));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 looks for the text at the very start alone, so it gives 0 for a match
    // and npos otherwise. The same idiom serves as "starts with" in the tests below.
    EXPECT_EQ(r.out.rfind(std::string("usage: vardock-admin [-C DIR] ") + sub, 0), 0u);
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos);
  }
  Ran version = admin(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  // regex_match has to match the whole output, so a second line, a suffix after the third number
  // or a missing newline fails.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("vardock-admin [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  // The directory started empty and every run above worked in it, so this one look covers them
  // all.
  EXPECT_TRUE(e2e::entries(dir.path()).empty()) << "help and version touch no file";
}

TEST(AdminCommandLine, UsageErrorsGiveOneUsageLineAndStatusTwo) {
  // Each entry is the whole argument list after the program's name; {} is the tool called with
  // nothing. In the last two, "--" ends the options, so the "-C" or "--bogus" behind it is an
  // ordinary word and "-C elsewhere" changes no directory.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"--bogus"},
      {"-C"},
      {"find", "--bogus"},
      {"find", "--name"},
      {"find", "--full=yes"},
      {"find", "--nmae", "x"},
      {"find", "--code"},
      {"list", "-C"},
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
      {"--complete"},  // the completion's words missing
      {"--", "--bogus", "list"},
      {"--", "-C", "elsewhere", "list"},
  };
  for (const std::vector<std::string>& args : cases) {
    // Each case gets its own directory with a register in it, so that a command wrongly carried
    // out has something to work on and a file it made cannot be blamed on another case.
    TempDir dir("vardock-admin-cli");
    e2e::writefile(dir.file("filename"), e2e::record("A1", {"X"}));
    Ran r = admin(dir.path(), args);
    SCOPED_TRACE(e2e::describe(args, r));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> lines;
    // Splits standard error into lines. For "a\nb" it takes "a" and moves to 2, then finds no
    // newline, takes "b" to the end and stops at 3. A final newline adds no empty line, so
    // lines.back() is the last line with text.
    for (std::size_t at = 0; at < r.err.size();) {
      std::size_t nl = r.err.find('\n', at);
      lines.push_back(r.err.substr(at, nl - at));
      at = nl == std::string::npos ? r.err.size() : nl + 1;
    }
    // This must be an ASSERT: back() on an empty vector below is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("usage: vardock-admin ", 0), 0u) << "the last line is the usage";
    std::size_t usages = 0;
    // The comparison adds 1 for each line that starts with "usage:". Lines giving the reason may
    // come before the usage line, but a second usage line fails.
    for (const std::string& l : lines) usages += l.rfind("usage:", 0) == 0;
    EXPECT_EQ(usages, 1u);
    // This compares names only: it shows that no file was made or removed, not that the register's
    // bytes are the same.
    EXPECT_EQ(e2e::entries(dir.path()), std::vector<std::string>{"filename"}) << "nothing done";
  }
}

// The tool is started in a directory without a register, while the one named by -C holds it. A
// file that turns up in the first means that a path was resolved before the change of directory.
TEST(AdminCommandLine, DashCWorksInTheDirectoryGiven) {
  TempDir elsewhere("vardock-admin-cli");
  TempDir station("vardock-admin-cli");
  e2e::writefile(station.file("filename"), e2e::record("Z9", {"ZED"}));
  Ran r = admin(elsewhere.path(), {"-C", station.path(), "export", "--csv", "out.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(e2e::exists(station.file("out.csv"))) << "a relative FILE is taken in DIR";
  EXPECT_TRUE(e2e::entries(elsewhere.path()).empty());
  // The directory may also be joined to the option in one word.
  Ran joined = admin(elsewhere.path(), {"-C" + station.path(), "find", "--code", "Z9"});
  EXPECT_EQ(joined.status, 0) << joined.err;
  // A directory that cannot be entered also gives status 2, but the whole of standard error is
  // compared, so the system's reason stands there alone with no usage line.
  Ran missing = admin(elsewhere.path(), {"-C", station.file("nowhere"), "list"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "vardock-admin: " + station.file("nowhere") + ": No such file or directory\n");

  // After the subcommand's name too, anywhere among its arguments, and each taken from the one
  // before as cd would.
  ASSERT_EQ(mkdir(station.file("sub").c_str(), 0700), 0);
  // The inner station holds a different record, so that an export shows which of the two registers
  // it read.
  e2e::writefile(station.file("sub/filename"), e2e::record("S1", {"SUBWAY"}));
  // The second part of each pair is the file expected, relative to the outer station. In the last
  // case "sub" is taken from the station before it, so both.csv lands in sub.
  const std::vector<std::pair<std::vector<std::string>, std::string>> after = {
      {{"export", "-C", station.path(), "--csv", "after.csv"}, "after.csv"},
      {{"export", "--csv", "-C" + station.path(), "joined.csv"}, "joined.csv"},
      {{"-C", station.path(), "export", "-C", "sub", "--csv", "both.csv"}, "sub/both.csv"},
  };
  for (const auto& [args, made] : after) {
    Ran r = admin(elsewhere.path(), args);
    SCOPED_TRACE(e2e::describe(args, r));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(e2e::exists(station.file(made)));
  }
  // The file's place alone would not prove which register was read; SUBWAY is stored only in the
  // inner one.
  EXPECT_NE(e2e::readfile(station.file("sub/both.csv")).find("SUBWAY"), std::string::npos);
  EXPECT_TRUE(e2e::entries(elsewhere.path()).empty());
  Ran found = admin(elsewhere.path(), {"find", "--code", "Z9", "-C", station.path()});
  EXPECT_EQ(found.status, 0) << found.err;
  // The total is 1 because the outer register holds Z9 alone; the record in sub is not counted.
  EXPECT_EQ(found.lines().back(), "1 of 1 record");
  Ran nowhere = admin(elsewhere.path(), {"list", "-C", station.file("nowhere")});
  EXPECT_EQ(nowhere.status, 2);
  EXPECT_EQ(nowhere.err,
            "vardock-admin: " + station.file("nowhere") + ": No such file or directory\n");
}

// A misspelt option is told with the nearest one the subcommand knows.
TEST(AdminCommandLine, AnUnknownOptionNamesTheNearestKnownOne) {
  TempDir dir("vardock-admin-cli");
  // The option is reported without its value, so "--nmae=x" is told as --nmae. A word with a
  // single dash is read as a short option, so "-csv" is told as -c.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"find", "--adress", "x"}, "unknown option --adress (did you mean --address?)"},
      {{"find", "--nmae=x"}, "unknown option --nmae (did you mean --name?)"},
      {{"find", "--emergency-contct", "x"},
       "unknown option --emergency-contct (did you mean --emergency-contact?)"},
      {{"find", "--code-nocse", "x"}, "unknown option --code-nocse (did you mean --code-nocase?)"},
      {{"find", "--ful"}, "unknown option --ful (did you mean --full?)"},
      {{"export", "--jsno"}, "unknown option --jsno (did you mean --json?)"},
      {{"check", "--repiar"}, "unknown option --repiar (did you mean --repair?)"},
      {{"import", "-csv", "f"}, "unknown option -c (did you mean -C?)"},
      {{"--verison"}, "unknown option --verison (did you mean --version?)"},
  };
  for (const auto& [args, reason] : cases) {
    Ran r = admin(dir.path(), args);
    SCOPED_TRACE(e2e::describe(args, r));
    EXPECT_EQ(r.status, 2);
    // Only the first line, the one with the reason, is compared; what follows it is left to the
    // usage test above.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "vardock-admin: " + reason);
  }
}

// A station without a register yet: what reads it says that it holds no record yet and ends
// with status 0, so a nightly job from the first day on does not fail; nothing is made but what
// was asked for.
TEST(AdminCommandLine, AStationWithoutARegisterHoldsNoRecordYet) {
  const std::string none =
      "filename: the register holds no record yet (vardock makes it with the first add)\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    std::vector<std::string> made;
  };
  // The notice goes to standard output, except when the export itself goes there: then it moves to
  // standard error, so that the CSV or JSON stays whole for whatever reads it.
  const std::vector<Case> cases = {
      {{"list"}, none, "", {}},
      {{"list", "--full"}, none, "", {}},
      {{"find", "--code", "A1"}, none, "", {}},
      {{"find", "kumar"}, none, "", {}},
      {{"export", "--csv"}, e2e::kCsvHeader, none, {}},  // the export itself is what goes out
      {{"export", "--json"}, "[]\n", none, {}},
      {{"export", "--csv", "out.csv"}, none + "0 records exported to out.csv\n", "", {"out.csv"}},
  };
  for (const Case& c : cases) {
    TempDir dir("vardock-admin-cli");
    ASSERT_TRUE(e2e::changedsettings(dir.path()));
    Ran r = admin(dir.path(), c.args);
    SCOPED_TRACE(e2e::describe(c.args, r));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> expected = c.made;
    // The settings file was there before the run, so it is expected beside what the command made.
    // The list is sorted to compare equal with the directory's entries.
    expected.emplace_back("vardock.conf");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(e2e::entries(dir.path()), expected);
    // This holds each file made to the bare CSV header, so a case that writes JSON to a file would
    // need a check of its own.
    for (const std::string& f : c.made) EXPECT_EQ(e2e::readfile(dir.file(f)), e2e::kCsvHeader);
  }
}

// Every count the tool prints says "1 record", never "1 records".
TEST(AdminCommandLine, OneRecordIsOneRecordInEveryCount) {
  TempDir dir("vardock-admin-cli");
  const std::string one = e2e::record("A1", {"ONE"});
  e2e::writefile(dir.file("filename"), one);
  e2e::writefile(dir.file("copy"), one);
  e2e::writefile(dir.file("add.csv"), e2e::kCsvHeader + "B2,TWO,,,,,,,,,,,,,,,,\r\n");
  // The cases share one directory and their order matters. Restoring the copy puts back the same
  // single record, so the register stays at one until the import, which adds B2 and therefore
  // comes last.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"list"}, "1 record"},
      {{"find", "one"}, "1 of 1 record"},
      {{"export", "--csv", "out.csv"}, "1 record exported to out.csv"},
      {{"backup", "b"}, "1 record, 386 bytes"},
      {{"restore", "copy"},
       "1 record restored from copy; the register replaced is kept as filename.before-restore"},
      {{"import", "--csv", "add.csv"}, "1 record added to filename"},
  };
  for (const auto& [args, line] : cases) {
    Ran r = admin(dir.path(), args);
    SCOPED_TRACE(e2e::describe(args, r));
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = r.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
    // The search would also hit "11 records", so it suits only small counts such as these.
    EXPECT_EQ(r.out.find("1 records"), std::string::npos);
  }

  // And one byte is "1 byte": a piece of one byte after the records.
  TempDir piece("vardock-admin-cli");
  // One record is 386 bytes, so these 387 bytes are one whole record and a piece of 1.
  e2e::writefile(piece.file("filename"), one + "x");
  e2e::writefile(piece.file("src"), one + "x");
  const std::vector<std::pair<std::vector<std::string>, std::string>> told = {
      {{"list"},
       "vardock-admin: filename: ends in a piece of 1 byte that is not a whole record; it is left "
       "out (see vardock-admin check)\n"},
      {{"restore", "src"},
       "vardock-admin: src: is not whole records: a piece of 1 byte follows its 1 record of 386 "
       "bytes; nothing was restored\n"},
  };
  // The refused restore leaves the register with its piece, which the check below relies on.
  for (const auto& [args, err] : told) {
    Ran r = admin(piece.path(), args);
    SCOPED_TRACE(e2e::describe(args, r));
    EXPECT_EQ(r.err, err);
  }
  // Offsets count from 0, so the piece after a first record of 386 bytes starts at offset 386.
  Ran check = admin(piece.path(), {"check"});
  EXPECT_NE(check.out.find("filename: a trailing piece of 1 byte after record 1 (offset 386)\n"),
            std::string::npos)
      << check.out;
}

}  // namespace
