// Where vardock-admin's backup and export write, and what restore accepts: the register itself is
// never a destination, a device or a FIFO is written into and stays what it is, a symbolic link or
// a directory is refused, and a restore that cannot be written or would empty the register says so
// and changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "adminrun.h"

namespace {

using e2e::admin;
using e2e::Ran;
using e2e::TempDir;

const std::string kRegister =
    e2e::record("A12", {"RAVI"}) + e2e::record("B7", {"MEENA"}) + e2e::record("C3", {"SITA"});

struct Kind {
  bool ok = false;
  bool chr = false;
  bool fifo = false;
  bool link = false;
  bool reg = false;
};

Kind kindof(const std::string& path) {
  struct stat st;
  Kind k;
  if (lstat(path.c_str(), &st) != 0) return k;
  k.ok = true;
  k.chr = S_ISCHR(st.st_mode);
  k.fifo = S_ISFIFO(st.st_mode);
  k.link = S_ISLNK(st.st_mode);
  k.reg = S_ISREG(st.st_mode);
  return k;
}

// The subcommands that write a DEST, each with its words before DEST.
const std::vector<std::vector<std::string>> kWriters = {
    {"backup"}, {"export", "--csv"}, {"export", "--json"}};

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

TEST(AdminDestination, TheRegisterUnderAnyNameIsRefused) {
  for (const auto& writer : kWriters) {
    for (const char* name : {"filename", "./filename", "hard", "<absolute>"}) {
      SCOPED_TRACE(joined(writer) + " " + name);
      TempDir dir("vardock-admin-dest");
      e2e::writefile(dir.file("filename"), kRegister);
      ASSERT_EQ(chmod(dir.file("filename").c_str(), 0640), 0);
      ASSERT_EQ(link(dir.file("filename").c_str(), dir.file("hard").c_str()), 0);
      const std::string dest = std::string(name) == "<absolute>" ? dir.file("filename") : name;
      std::vector<std::string> args = writer;
      args.push_back(dest);
      Ran r = admin(dir.path(), args);
      EXPECT_EQ(r.status, 1) << e2e::describe(args, r);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(dest + ": is the register itself; nothing was"), std::string::npos)
          << r.err;
      EXPECT_EQ(e2e::readfile(dir.file("filename")), kRegister);
      EXPECT_EQ(e2e::modeof(dir.file("filename")), 0640);
      EXPECT_EQ(e2e::entries(dir.path()), (std::vector<std::string>{"filename", "hard"}));
    }
  }
}

// Never the machine's own /dev/stdout: a link of the test's own to the same place, and a device
// node of its own where one can be made, else /dev/null for writes that must leave it one.
TEST(AdminDestination, StandardOutputAndDevicesAreWrittenIntoNotReplaced) {
  TempDir dir("vardock-admin-dest");
  TempDir devices("vardock-admin-dest");
  e2e::writefile(dir.file("filename"), kRegister);
  const std::string out = devices.file("stdout");
  ASSERT_EQ(symlink("/proc/self/fd/1", out.c_str()), 0);
  Ran csv = admin(dir.path(), {"export", "--csv", out});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, e2e::kCsvHeader + "A12,RAVI" + std::string(16, ',') + "\r\nB7,MEENA" +
                         std::string(16, ',') + "\r\nC3,SITA" + std::string(16, ',') + "\r\n");
  EXPECT_EQ(csv.err, "3 records exported to " + out + "\n");

  Ran copy = admin(dir.path(), {"backup", out});
  EXPECT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(copy.out, kRegister);
  EXPECT_EQ(copy.err.substr(0, copy.err.find('\n')), "3 records, 1158 bytes");
  EXPECT_TRUE(kindof(out).link);

  std::string null = devices.file("null");
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) null = "/dev/null";
  for (const auto& writer : kWriters) {
    SCOPED_TRACE(joined(writer) + " " + null);
    std::vector<std::string> args = writer;
    args.push_back(null);
    Ran r = admin(dir.path(), args);
    EXPECT_EQ(r.status, 0) << e2e::describe(args, r);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(kindof(null).chr) << null << " is no longer a character device";
  }
  EXPECT_EQ(e2e::entries(dir.path()), (std::vector<std::string>{"filename"}));
  EXPECT_LE(e2e::entries(devices.path()).size(), 2u)
      << "no temporary file is made or left beside a device";
}

TEST(AdminDestination, AFifoIsWrittenIntoAndStaysAFifo) {
  for (const auto& writer : kWriters) {
    for (bool throughlink : {false, true}) {
      SCOPED_TRACE(joined(writer) + (throughlink ? " through a link" : ""));
      TempDir dir("vardock-admin-dest");
      e2e::writefile(dir.file("filename"), kRegister);
      ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
      if (throughlink) {
        ASSERT_EQ(symlink("pipe", dir.file("link").c_str()), 0);
      }
      std::string got;
      std::thread reader([&] { got = e2e::readfile(dir.file("pipe")); });
      std::vector<std::string> args = writer;
      args.push_back(throughlink ? "link" : "pipe");
      Ran r = admin(dir.path(), args);
      reader.join();
      EXPECT_EQ(r.status, 0) << e2e::describe(args, r);
      EXPECT_EQ(r.out, "") << "the count goes to standard error, not beside the records";
      if (writer[0] == "backup") {
        EXPECT_EQ(got, kRegister);
      } else {
        EXPECT_NE(got.find(writer[1] == "--csv" ? "C3,SITA," : "\"id\":\"C3\""), std::string::npos)
            << got;
      }
      EXPECT_TRUE(kindof(dir.file("pipe")).fifo);
      if (throughlink) {
        EXPECT_TRUE(kindof(dir.file("link")).link);
      }
    }
  }
}

TEST(AdminDestination, LinksToAnythingElseAndDirectoriesAreRefused) {
  struct Case {
    const char* what;
    std::string target;  // what the link names, "" for a directory as DEST
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a link to a regular file", "old",
       "is a symbolic link, which is followed only to a character device or a FIFO: name the "
       "file itself"},
      {"a link to nothing", "nothing", "is a symbolic link to nothing, which is not followed"},
      {"a link to a directory", "sub", "is a symbolic link to a directory, which is not followed"},
      {"a directory", "", "is a directory: name a file in it"},
  };
  for (const auto& writer : kWriters) {
    for (const Case& c : cases) {
      // Backing up into a directory makes a dated file there; export refuses one.
      if (writer[0] == "backup" && c.target.empty()) continue;
      SCOPED_TRACE(joined(writer) + ": " + c.what);
      TempDir dir("vardock-admin-dest");
      e2e::writefile(dir.file("filename"), kRegister);
      e2e::writefile(dir.file("old"), "an older export");
      ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
      const std::string dest = c.target.empty() ? "sub" : "link";
      if (!c.target.empty()) {
        ASSERT_EQ(symlink(c.target.c_str(), dir.file("link").c_str()), 0);
      }
      const std::vector<std::string> names = e2e::entries(dir.path());
      std::vector<std::string> args = writer;
      args.push_back(dest);
      Ran r = admin(dir.path(), args);
      EXPECT_EQ(r.status, 1) << e2e::describe(args, r);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("vardock-admin: " + dest + ": " + c.err), std::string::npos) << r.err;
      EXPECT_EQ(e2e::entries(dir.path()), names);
      EXPECT_EQ(e2e::readfile(dir.file("old")), "an older export");
      EXPECT_TRUE(e2e::entries(dir.file("sub")).empty());
      if (!c.target.empty()) {
        EXPECT_TRUE(kindof(dir.file("link")).link);
      }
    }
  }
}

TEST(AdminRestore, AnEmptySourceIsRefusedUnlessAskedFor) {
  TempDir dir("vardock-admin-restore");
  e2e::writefile(dir.file("filename"), kRegister);
  e2e::writefile(dir.file("empty"), "");
  Ran refused = admin(dir.path(), {"restore", "empty"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "vardock-admin: empty: holds no record: restoring it would empty the register (give "
            "--empty for that); nothing was restored\n");
  EXPECT_EQ(e2e::readfile(dir.file("filename")), kRegister);
  EXPECT_EQ(e2e::entries(dir.path()), (std::vector<std::string>{"empty", "filename"}));

  Ran emptied = admin(dir.path(), {"restore", "--empty", "empty"});
  EXPECT_EQ(emptied.status, 0) << emptied.err;
  EXPECT_EQ(e2e::readfile(dir.file("filename")), "");
  EXPECT_EQ(e2e::readfile(dir.file("filename.before-restore")), kRegister);
}

// A write that fails (a full disk; here a file-size limit, which fails the write in the same way)
// is a failed change, status 1, told by the temporary file it failed in.
TEST(AdminRestore, AWriteThatFailsIsToldByItsFileAndChangesNothing) {
  TempDir dir("vardock-admin-restore");
  e2e::writefile(dir.file("filename"), kRegister);
  std::string src;
  for (int i = 0; i < 40; ++i) src += e2e::record("Z" + std::to_string(i), {"ZED"});
  e2e::writefile(dir.file("src"), src);
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Ran r = admin(dir.path(), {"restore", "src"});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.rfind("vardock-admin: filename.", 0) == 0) << r.err;
  EXPECT_NE(r.err.find(".tmp: the copy being made for filename cannot be written: File too large; "
                       "nothing was restored\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(e2e::readfile(dir.file("filename")), kRegister);
  EXPECT_EQ(e2e::entries(dir.path()), (std::vector<std::string>{"filename", "src"}));
}

// libgcrypt reads a file of /proc when it starts; with no descriptor left for that it would abort.
TEST(AdminCheck, RepairWithFewDescriptorsFailsWithAReasonNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP()
      << "the sanitizers' own checks need descriptors of their own (a pipe to test memory)";
#endif
  TempDir dir("vardock-admin-check");
  e2e::writefile(dir.file("filename"), kRegister + "xyz");
  // Whatever the test's runner left open would count against the limit.
  for (int fd = 3; fd < 1024; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  // Five: the standard three, the register and the station's lock file; none left for the piece.
  Ran r = e2e::runprogram(
      "/bin/sh", {"-c", "ulimit -n 5 && exec \"$0\" check --repair", e2e::adminbin()}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err.find("FATAL"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("not repaired: the piece cannot be saved to filename.piece-1158: Too many "
                       "open files; nothing was cut"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(e2e::readfile(dir.file("filename")), kRegister + "xyz");
}

}  // namespace
