// vardock's command line: --help and --version answer on standard output with status 0, anything
// else gets the one-line usage on standard error with status 2, and none of them touches the
// terminal or the working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2esupport.h"

namespace {

using e2e::Pty;
using e2e::Stream;

// Matched in two ways: as the opening of what --help prints, and as the whole of standard error
// when arguments are refused, so the newline counts in both.
const char kUsage[] = "usage: vardock [--help] [--version]\n";

struct Outcome {
  e2e::Status status;
  std::string out;  // standard output (a pipe)
  std::string err;  // what the terminal showed: standard error
  // Read once the program has ended, so it shows the terminal modes it left behind.
  termios after;
  bool dirempty;
};

// Each run gets a new directory of its own, so a file found there afterwards was made by the
// program.
Outcome runwith(const std::vector<std::string>& args) {
  e2e::TempDir dir("vardock-cmdline");
  e2e::Options o;
  o.path = e2e::thisbuild();
  o.args = args;
  o.cwd = dir.path();
  // With standard output on a pipe, the terminal's transcript holds standard error without the two
  // being mixed.
  o.out = e2e::Output::pipe;
  Pty p = Pty::start(o);
  Outcome r;
  r.status = p.wait();
  // Comes before the transcripts are read, since output may still be waiting when the program has
  // ended.
  EXPECT_TRUE(p.drain());
  r.out = p.transcript(Stream::out);
  r.err = Pty::normalise(p.transcript(Stream::tty));
  r.after = p.termios_now();
  r.dirempty = std::filesystem::is_empty(dir.path());
  return r;
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
  Outcome help = runwith({"--help"});
  EXPECT_TRUE(e2e::exited_with(help.status, 0));
  // rfind from position 0 can match only at the start, so text before the usage line gives npos
  // and fails.
  EXPECT_EQ(help.out.rfind(kUsage, 0), 0u) << help.out;
  for (const char* mention : {"filename", "temp", "vardock.conf", "vardock-passwd", "--version",
                              "encoding = utf-8|cp850|cp1252|cp437"})
    EXPECT_NE(help.out.find(mention), std::string::npos) << mention << " missing from\n"
                                                         << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.dirempty) << "--help must not create the settings";
  EXPECT_TRUE(e2e::saneterminal(help.after));

  Outcome version = runwith({"--version"});
  EXPECT_TRUE(e2e::exited_with(version.status, 0));
  // regex_match must cover the whole output: "vardock 1.2.3\n" passes, a second line or a suffix
  // does not.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("vardock [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(version.dirempty);
  EXPECT_TRUE(e2e::saneterminal(version.after));
}

TEST(CommandLine, AnyOtherArgumentsGetTheUsageAndStatusTwo) {
  // Near misses as well as nonsense: two options that are valid alone are refused together, as are
  // another case, a trailing "=" and an empty argument.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},        {"-h"},     {"help"},    {""},         {"--"}, {"--help", "--version"},
      {"--version", "x"}, {"--HELP"}, {"--help="}, {"filename"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string shown;
    // The brackets keep an empty argument visible in a failure, as "[]".
    for (const std::string& a : args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    Outcome r = runwith(args);
    EXPECT_TRUE(e2e::exited_with(r.status, 2));
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "") << "nothing on standard output, no sign-in";
    EXPECT_TRUE(r.dirempty);
    EXPECT_TRUE(e2e::saneterminal(r.after));
  }
}

}  // namespace
