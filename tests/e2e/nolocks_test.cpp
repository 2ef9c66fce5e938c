// A register on a file system that keeps no locks (every lock fails with ENOLCK, through a
// preloaded library): vardock and vardock-admin read it, telling once that other sessions' changes
// are not kept out meanwhile, and refuse every change as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "adminrun.h"
#include "e2esupport.h"

#ifndef NOLOCKS_LIB
#error "NOLOCKS_LIB must name the library that makes every lock fail"
#endif

namespace {

using e2e::admin;
using e2e::Pty;
using e2e::Ran;
using e2e::TempDir;

// The environment of a program on such a file system. A sanitizer's runtime wants to come first
// among the libraries loaded; the preloaded one comes before it, on purpose.
std::vector<std::string> nolocks() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"LC_ALL=C.UTF-8", std::string("LD_PRELOAD=") + NOLOCKS_LIB,
          "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
              "verify_asan_link_order=0"};
}

const std::string kRegister =
    e2e::record("A12", {"RAVI", "MALE", "34"}) + e2e::record("B7", {"MEENA", "FEMALE", "29"});

TEST(NoLocks, TheToolReadsTellingOnceAndChangesNothing) {
  TempDir dir("vardock-nolocks");
  e2e::writefile(dir.file("filename"), kRegister);
  const std::string told =
      "vardock-admin: filename: cannot be locked (No locks available): it is read all the same, "
      "but other sessions' changes are not kept out meanwhile\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"find", "--name", "meena"}, {"export", "--csv"}}) {
    SCOPED_TRACE(args[0]);
    Ran r = admin(dir.path(), args, nolocks());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, told);
    EXPECT_NE(r.out.find("MEENA"), std::string::npos) << r.out;
  }
  e2e::writefile(dir.file("in.csv"),
                 e2e::kCsvHeader + "C3,CHARLIE" + std::string(16, ',') + "\r\n");
  Ran r = admin(dir.path(), {"import", "--csv", "in.csv"}, nolocks());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("filename: cannot be locked: No locks available; nothing was imported"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(e2e::readfile(dir.file("filename")), kRegister);
}

TEST(NoLocks, VardockListsAfterTellingItAndRefusesADelete) {
  TempDir dir("vardock-nolocks");
  e2e::writefile(dir.file("filename"), kRegister);
  Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path(), nolocks());
  ASSERT_TRUE(e2e::signin(p));
  ASSERT_TRUE(e2e::choose(p, "4"));
  ASSERT_TRUE(p.expect("::PRESS ENTER TO VIEW MORE RECORDS!::"));
  const std::string before = Pty::normalise(p.before());
  const std::string told =
      "THE REGISTER CANNOT BE LOCKED (No locks available): IT IS READ ALL THE SAME, BUT OTHER "
      "SESSIONS' CHANGES ARE NOT KEPT OUT MEANWHILE.";
  EXPECT_NE(before.find(told), std::string::npos) << before;
  p.send("x");
  ASSERT_TRUE(p.expect("::PRESS ENTER TO VIEW MORE RECORDS!::"));
  EXPECT_EQ(Pty::normalise(p.before()).find(told), std::string::npos) << "told once";
  p.send("x");
  p.send("x");
  ASSERT_TRUE(e2e::opendelete(p));
  ASSERT_TRUE(e2e::line(p, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
  ASSERT_TRUE(p.expect("THE REGISTER CANNOT BE CHANGED: No locks available"));
  EXPECT_EQ(e2e::readfile(dir.file("filename")), kRegister);
}

}  // namespace
