// End of input for the real program, beyond the menu's own cases: standard input (a pipe) closed in
// the middle of a record ends the program with status 0 after one newline, writes no part of the
// record, and leaves the terminal as it was. No terminal at all for the keys is no end of input but
// a program started where it cannot work: it says so and ends with status 1 before the sign-in.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "e2esupport.h"

namespace {

using e2e::Pty;
using e2e::readfile;
using e2e::record;

testing::AssertionResult endswith(const std::string& text, const std::string& end) {
  if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "does not end with the question and one newline: ..."
                                     << text.substr(text.size() > 200 ? text.size() - 200 : 0);
}

// Standard input closed while a record is half entered, in the add and in the modify command.
TEST(EndOfInput, StandardInputClosedInTheMiddleOfARecord) {
  const std::string old = record("R1", {"FIRST"}) + record("R2", {"SECOND"});
  struct Case {
    const char* what;
    std::string lines;  // after the name of the sign-in
    std::string question;
  };
  const Case cases[] = {
      {"add, at the age", "1\nsomeone\nN1\nNAME\nSEX\n",
       screens::kAddPrompts[2] + std::string("\n")},
      {"modify, at the whole record's crime", "3\nsomeone\nR2\n18\nN\nS\nA\nW\nH\nC\nE\n",
       screens::kWholePrompts[7] + std::string("\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir("vardock-eof");
    e2e::writefile(dir.file("filename"), old);
    e2e::Options o;
    o.path = e2e::thisbuild();
    o.cwd = dir.path();
    o.in = e2e::Input::pipe;
    Pty p = Pty::start(o);
    ASSERT_TRUE(e2e::signin(p, e2e::Input::pipe, e2e::Keys::atonce));
    ASSERT_TRUE(p.expect("=> ENTER YOUR CHOICE:"));
    p.write_stdin(c.lines);
    ASSERT_TRUE(p.expect(c.question.substr(0, c.question.size() - 1)));
    p.close_stdin();
    EXPECT_TRUE(e2e::exited_with(p.wait(), 0));
    EXPECT_TRUE(endswith(Pty::normalise(p.transcript()), c.question));
    EXPECT_TRUE(e2e::saneterminal(p.termios_now()));
    EXPECT_EQ(readfile(dir.file("filename")), old) << "no part of the record may be written";
  }
}

// No controlling terminal (cron, a service, setsid): no key could ever come. The program says so on
// standard error and ends with status 1, before the sign-in form and before it makes its settings.
TEST(EndOfInput, NoTerminalForTheKeysIsToldBeforeTheSignIn) {
  e2e::TempDir dir("vardock-eof");
  const std::string bin = e2e::thisbuild();
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  // Keys are waiting before it starts: written after, they could meet a program already ended, and
  // the write's SIGPIPE would end the test.
  const std::string typed = "kobu\n";
  ASSERT_EQ(write(in[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // a session of its own, without a controlling terminal
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[1]);
    close(out[0]);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd fd{out[0], POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) break;
    if (poll(&fd, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  pid_t done = 0;
  while (std::chrono::steady_clock::now() < deadline &&
         (done = waitpid(pid, &status, WNOHANG)) == 0)
    usleep(10000);
  if (done != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the program did not end without a terminal; it wrote: " << seen;
  }
  close(in[1]);
  close(out[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(seen,
            "vardock: no terminal to read keys from; vardock needs one, so start it in a "
            "terminal\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing is made in the directory";
}

}  // namespace
