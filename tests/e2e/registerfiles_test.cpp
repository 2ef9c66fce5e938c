// A register that belongs to another account, made so for real: root writes it, and the program
// runs as `nobody` (through runuser) under a terminal. Unreadable, every command says so with the
// system's reason instead of showing an empty register or no match; readable but not writable,
// the list shows it and every change says why it cannot be made. The file is left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2esupport.h"

namespace {

using e2e::choose;
using e2e::line;
using e2e::Pty;

const char kRunuser[] = "/usr/sbin/runuser";

// Signed in as the operator, the program running as nobody in dir.
Pty asnobody(const e2e::TempDir& dir) {
  return Pty::spawn(kRunuser, {"-u", "nobody", "--", e2e::thisbuild()}, dir.path());
}

TEST(RegisterFilesOfAnotherAccount, EveryCommandSaysWhyInsteadOfShowingNothing) {
  if (geteuid() != 0 || access(kRunuser, X_OK) != 0)
    GTEST_SKIP() << "needs root and runuser, to run the program as another account";
  const std::string r1 = e2e::record("R1", {"FIRST"});
  for (int mode : {0600, 0644}) {
    const bool readable = mode == 0644;
    SCOPED_TRACE(readable ? "readable, not writable" : "unreadable");
    e2e::TempDir dir("vardock-files");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // nobody may enter, not write
    {
      // The settings, made by a first start as root, readable by all.
      Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path());
      ASSERT_TRUE(e2e::signin(p));
      ASSERT_TRUE(e2e::leave(p));
    }
    ASSERT_EQ(chmod(dir.file("vardock.conf").c_str(), 0644), 0);
    e2e::writefile(dir.file("filename"), r1);
    ASSERT_EQ(chmod(dir.file("filename").c_str(), static_cast<mode_t>(mode)), 0);

    Pty p = asnobody(dir);
    ASSERT_TRUE(e2e::signin(p));
    const std::string read = "THE REGISTER CANNOT BE READ: Permission denied";
    const std::string change = "THE REGISTER CANNOT BE CHANGED: Permission denied";
    ASSERT_TRUE(choose(p, "4"));
    if (readable) {
      ASSERT_TRUE(p.expect("CONVICT'S NAME IS: FIRST"));
      ASSERT_TRUE(e2e::awaitkeymode(p));
      p.send(" ");
    } else {
      ASSERT_TRUE(p.expect(read));
    }
    ASSERT_TRUE(e2e::awaitkeymode(p));
    p.send(" ");
    ASSERT_TRUE(choose(p, "2"));
    ASSERT_TRUE(line(p, "ENTER THE PRISONER NAME TO BE SEARCHED:", "SOMEONE"));
    ASSERT_TRUE(line(p, "ENTER CONVICT CODE:", "R1"));
    ASSERT_TRUE(p.expect(readable ? "CONVICT'S NAME IS: FIRST" : read));
    ASSERT_TRUE(line(p, "WOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):", "n"));
    ASSERT_TRUE(e2e::awaitkeymode(p));
    p.send(" ");
    ASSERT_TRUE(choose(p, "3"));
    ASSERT_TRUE(line(p, "ENTER THE CONVICT'S' NAME TO BE EDITED:", "SOMEONE"));
    ASSERT_TRUE(line(p, "ENTER ID:", "R1"));
    ASSERT_TRUE(p.expect(change));
    ASSERT_TRUE(line(p, "WOULD YOU LIKE TO TRY AGAIN...(Y/N)", "n"));
    ASSERT_TRUE(e2e::key(p, "PRESS ENTER TO EXIT EDITING MENU.", "\r"));
    ASSERT_TRUE(e2e::startadding(p, "SOMEONE"));
    ASSERT_TRUE(p.expect("SYSTEM ERROR..."));
    ASSERT_TRUE(p.expect(change));
    ASSERT_TRUE(e2e::key(p, "PRESS ANY KEY TO EXIT", " "));
    ASSERT_TRUE(e2e::opendelete(p));
    ASSERT_TRUE(line(p, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
    ASSERT_TRUE(p.expect(change));
    ASSERT_TRUE(e2e::key(p, "PRESS ANY KEY TO GO BACK.", " "));
    ASSERT_TRUE(e2e::leave(p));
    EXPECT_EQ(e2e::readfile(dir.file("filename")), r1);
    EXPECT_FALSE(e2e::exists(dir.file("temp")));
  }
}

}  // namespace
