// The Debian package as an administrator installs it: dpkg -i, then the installed /usr/bin/vardock
// signs in, adds a record, lists it and leaves under a terminal, vardock-admin finds the record,
// and dpkg --purge takes it all away again. Runs only where it may install (as root, with dpkg, the
// package built, vardock not already installed); elsewhere it is skipped with the reason.
#include <fcntl.h>
#include <glob.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2esupport.h"

namespace {

using e2e::exists;
using e2e::Links;
using e2e::Pty;

const char kInstalled[] = "/usr/bin/vardock";
const char kAdmin[] = "/usr/bin/vardock-admin";
const char* const kInstalledFiles[] = {"/usr/share/man/man1/vardock.1.gz",
                                       "/usr/share/man/man8/vardock-passwd.8.gz",
                                       "/usr/share/man/man8/vardock-admin.8.gz",
                                       "/usr/share/bash-completion/completions/vardock-admin",
                                       "/usr/share/bash-completion/completions/vardock-passwd",
                                       "/usr/share/doc/vardock/README.md",
                                       "/usr/share/doc/vardock/LICENSE",
                                       "/usr/share/doc/vardock/copyright",
                                       "/usr/share/doc/vardock/changelog.Debian.gz"};

struct Ran {
  int status = -1;     // exit status, or -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs argv with no standard input and collects what it writes.
Ran run(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  Ran r;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.output.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string describe(const std::vector<std::string>& argv, const Ran& r) {
  std::string s;
  for (const std::string& a : argv) s += a + " ";
  return s + "exited with " + std::to_string(r.status) + ":\n" + r.output;
}

// Whether dpkg knows the package as installed (or half installed: then too it is not ours to
// touch).
bool dpkgknows(const std::string& package) {
  Ran r = run({"dpkg-query", "-W", "-f=${db:Status-Status}", package});
  return r.status == 0 && !r.output.empty() && r.output != "not-installed" &&
         r.output != "config-files";
}

// The package of this build's architecture in this build's tree, or "" when there is none.
std::string findpackage(std::string& arch) {
  arch = sizeof(void*) == 8 ? "amd64" : "i386";
  std::string dir = std::filesystem::path(e2e::thisbuild()).parent_path().string();
  std::string pattern = dir + "/vardock_*_" + arch + ".deb";
  glob_t g;
  std::string found;
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
    found = g.gl_pathv[g.gl_pathc - 1];  // sorted: the newest version is last
  }
  globfree(&g);
  return found;
}

// Removes the package, if install() was tried, however the test ends.
class Installation {
 public:
  Installation() = default;
  ~Installation() {
    if (!tried_) return;
    try {
      EXPECT_TRUE(remove()) << "the package could not be removed after the test";
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the package could not be removed after the test: " << e.what();
    } catch (...) {
      ADD_FAILURE() << "the package could not be removed after the test";
    }
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  testing::AssertionResult install(const std::string& deb) {
    tried_ = true;  // even a failed install can leave the package half installed
    return dpkg({"dpkg", "--install", deb});
  }
  testing::AssertionResult remove() {
    tried_ = false;
    return dpkg({"dpkg", "--purge", "vardock"});
  }

 private:
  static testing::AssertionResult dpkg(const std::vector<std::string>& argv) {
    Ran r = run(argv);
    if (r.status != 0) return testing::AssertionFailure() << describe(argv, r);
    return testing::AssertionSuccess();
  }

  bool tried_ = false;
};

// What the operator adds, in display order.
const e2e::Convict kRavi = {
    "A12",
    {"RAVI KUMAR", "MALE", "34", "70 KG", "5.8", "BLACK", "BROWN", "THEFT OF A BICYCLE",
     "SCAR ON LEFT CHEEK", "DISTRICT COURT", "IPC 379", "TWO YEARS", "MG ROAD STATION",
     "FIR 1021/2023", "9876543210", "BROTHER", "05-01-2023"}};

// Sign-in, one add, one list, leave: the whole round an operator makes on a fresh installation.
testing::AssertionResult operatorround(Pty& p) {
  TRY(e2e::signin(p));

  TRY(e2e::startadding(p, "RAVI"));
  TRY(e2e::add(p, kRavi, "n"));
  TRY(e2e::endadding(p));

  TRY(e2e::choose(p, "4"));
  TRY(p.expect("- LIST RECORDS -"));
  TRY(p.expect("::PRESS ENTER TO VIEW MORE RECORDS!::\r\n"));
  TRY(p.expect("\r\nCONVICT'S NAME IS: RAVI KUMAR\r\n"));
  TRY(p.expect("ARRESTED DATE: 05-01-2023"));
  // One key after the record, one at the end of the list (which writes nothing to wait for).
  p.send("  ");

  return e2e::leave(p);
}

// One package test at a time on the machine: every build's test binary has this test, and two
// ctest runs side by side would install and remove the same package under each other.
class MachineLock {
 public:
  MachineLock() {
    const char* dir = exists("/run/lock", Links::follow) ? "/run/lock" : "/tmp";
    path_ = std::string(dir) + "/vardock-package-test";
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  ~MachineLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

  const std::string& path() const { return path_; }
  bool take(std::chrono::seconds patience) {
    auto until = std::chrono::steady_clock::now() + patience;
    while (fd_ >= 0) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installs a package: runs only as root";
    if (run({"dpkg", "--version"}).status != 0) GTEST_SKIP() << "no dpkg on this machine";
    deb_ = findpackage(arch_);
    if (deb_.empty()) {
      GTEST_SKIP() << "no " << arch_ << " package in "
                   << std::filesystem::path(e2e::thisbuild()).parent_path().string()
                   << " (`make package` builds it; `make test` builds the amd64 one)";
    }
    if (!lock_.take(std::chrono::seconds(120)))
      FAIL() << "cannot lock " << lock_.path()
             << ": another package test holds it, or it cannot be opened";
    if (dpkgknows("vardock") || exists(kInstalled, Links::follow))
      GTEST_SKIP() << "vardock is already installed on this machine; the test leaves it alone";
  }

  MachineLock lock_;
  std::string arch_;
  std::string deb_;
};

TEST_F(Package, InstallsRunsAndRemovesCleanly) {
  e2e::TempDir dir("vardock-package");
  {
    Installation installation;
    ASSERT_TRUE(installation.install(deb_));
    Ran arch = run({"dpkg-query", "-W", "-f=${Architecture}", "vardock"});
    EXPECT_EQ(arch.output, arch_);

    for (const char* path : {kInstalled, "/usr/bin/vardock-passwd", kAdmin})
      EXPECT_EQ(access(path, X_OK), 0) << path << " is not an installed program";
    for (const char* path : kInstalledFiles)
      EXPECT_TRUE(exists(path, Links::follow)) << path << " is not installed";

    // The copyright file names every package the programs need, with its licence.
    const std::string copyright = e2e::readfile("/usr/share/doc/vardock/copyright");
    Ran depends = run({"dpkg-query", "-W", "-f=${Depends}", "vardock"});
    std::istringstream alternatives(depends.output);
    for (std::string item; std::getline(alternatives, item, ',');) {
      std::istringstream words(item);
      std::string package;
      words >> package;
      EXPECT_NE(copyright.find("  " + package + " "), std::string::npos)
          << "the copyright file does not name " << package << " (Depends: " << depends.output
          << ")";
    }
    EXPECT_NE(copyright.find("LGPL-2.1-or-later"), std::string::npos) << copyright;

    Ran version = run({kInstalled, "--version"});
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_EQ(version.output.rfind("vardock ", 0), 0u) << version.output;

    {
      Pty p = Pty::spawn(kInstalled, {}, dir.path());
      EXPECT_TRUE(operatorround(p)) << Pty::normalise(p.transcript());
    }
    EXPECT_EQ(e2e::readfile(dir.file("filename")), e2e::record(kRavi));
    EXPECT_TRUE(exists(dir.file("vardock.conf"), Links::follow))
        << "the settings are made on the first start";
    // The installed administrator's tool finds what the installed program added.
    Ran found = run({kAdmin, "-C", dir.path(), "find", "--code", "A12"});
    EXPECT_EQ(found.status, 0) << found.output;
    EXPECT_NE(found.output.find("RAVI KUMAR"), std::string::npos) << found.output;

    EXPECT_TRUE(installation.remove());
  }
  EXPECT_FALSE(dpkgknows("vardock")) << "the package is still known to dpkg";
  for (const char* path : {kInstalled, "/usr/bin/vardock-passwd", kAdmin, "/usr/share/doc/vardock"})
    EXPECT_FALSE(exists(path, Links::follow)) << path << " is left behind";
  for (const char* path : kInstalledFiles)
    EXPECT_FALSE(exists(path, Links::follow)) << path << " is left behind";
  EXPECT_EQ(e2e::readfile(dir.file("filename")), e2e::record(kRavi))
      << "removing the program keeps the register";
}

}  // namespace
