// The rename that never replaces, step by step: each answer of renameat2, link and the unlinks of
// its fallback against what the call returns and the names it leaves.
#include "sys/rename.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testsupport.h"
#include "sys/sys.h"

namespace {

using testsupport::listing;
using testsupport::readfile;
using testsupport::writefile;

// What each step answers: 0 lets the real call through, else the errno it fails with.
struct Steps {
  // Cases fill these by position, and a short list leaves the rest 0: {EINVAL, 0, EIO} refuses the
  // rename, lets the link through, refuses to remove the old name and lets the new one be removed.
  int rename = 0;
  int link = 0;
  int unlinkfrom = 0;
  int unlinkto = 0;
};
Steps plan;
std::vector<std::string> made;  // the calls made, in order

// An argument is evaluated before the call, so a real system call has already run when its result
// arrives here as real. errno is set after the push_back, so nothing in between can disturb a
// planned error.
int answer(int err, const char* call, int real) {
  made.push_back(call);
  if (err == 0) return real;
  errno = err;
  return -1;
}

class RenameNoReplace : public testsupport::InTempDir {
 protected:
  void SetUp() override {
    made.clear();
    table_ = sys::real();
    table_.renamenoreplace = [](const char* from, const char* to) {
      // The branch comes before answer, since a real rename written as its argument would happen
      // even when a failure is planned.
      return plan.rename ? answer(plan.rename, "renameat2", -1)
                         : answer(0, "renameat2", sys::real().renamenoreplace(from, to));
    };
    table_.link = [](const char* from, const char* to) {
      return plan.link ? answer(plan.link, "link", -1)
                       : answer(0, "link", sys::real().link(from, to));
    };
    table_.unlink = [](const char* path) {
      // A path other than "from" is logged as the new name, which is enough because the call under
      // test is given just these two names.
      const bool from = std::string(path) == "from";
      const int err = from ? plan.unlinkfrom : plan.unlinkto;
      const char* call = from ? "unlink from" : "unlink to";
      return err ? answer(err, call, -1) : answer(0, call, sys::real().unlink(path));
    };
  }
  sys::Table table_{};
};

TEST_F(RenameNoReplace, EachStepsAnswerGivesItsResultAndItsNames) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    Steps steps;
    bool toexists;  // "to" is there before the call, holding "theirs"
    int result;     // the errno returned, 0 when renamed
    V calls;
    V left;  // the names afterwards
  };
  const Case cases[] = {
      {"renamed in one step", {}, false, 0, {"renameat2"}, {"to"}},
      {"refused in one step", {}, true, EEXIST, {"renameat2"}, {"from", "to"}},
      {"the one step fails", {EIO}, false, EIO, {"renameat2"}, {"from"}},
      {"linked and unlinked", {EINVAL}, false, 0, {"renameat2", "link", "unlink from"}, {"to"}},
      {"no such call: linked and unlinked",
       {ENOSYS},
       false,
       0,
       {"renameat2", "link", "unlink from"},
       {"to"}},
      {"not supported: linked and unlinked",
       {ENOTSUP},
       false,
       0,
       {"renameat2", "link", "unlink from"},
       {"to"}},
      {"the link refused", {EINVAL}, true, EEXIST, {"renameat2", "link"}, {"from", "to"}},
      {"the link fails", {EINVAL, EIO}, false, EIO, {"renameat2", "link"}, {"from"}},
      {"the old name stays, so the new one goes again",
       {EINVAL, 0, EIO},
       false,
       EIO,
       {"renameat2", "link", "unlink from", "unlink to"},
       {"from"}},
      {"neither name can be removed: both stay",
       {EINVAL, 0, EIO, EACCES},
       false,
       EIO,
       {"renameat2", "link", "unlink from", "unlink to"},
       {"from", "to"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one directory, so the names the last one left are removed first; the case
    // where neither name can be removed leaves both behind.
    for (const std::string& name : listing()) std::remove(name.c_str());
    writefile("from", "mine");
    if (c.toexists) writefile("to", "theirs");
    plan = c.steps;
    made.clear();
    sys::Err err;
    {
      // The block ends the scope before the checks, which read the directory and the files.
      sys::Scope scope(table_);
      err = sys::renamenoreplace("from", "to");
    }
    EXPECT_EQ(err.no(), c.result);
    EXPECT_EQ(made, c.calls);
    EXPECT_EQ(listing(), c.left);
    if (c.toexists) {
      EXPECT_EQ(readfile("to"), "theirs") << "an existing file is never replaced";
    } else if (c.result == 0) {
      EXPECT_EQ(readfile("to"), "mine");
    }
    if (c.result != 0) {
      // This holds even where both names stay, since they are then two links to one file.
      EXPECT_EQ(readfile("from"), "mine") << "a failed rename leaves the file under its old name";
    }
  }
}

}  // namespace
