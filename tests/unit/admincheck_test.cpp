// vardock-admin check with one read or seek of the register failing, or coming back short, at each
// of them in turn: it tells every finding as a run without the fault does, or says the register
// cannot be read and ends with status 2; it never ends as if a shorter list were the whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "admin/admin.h"
#include "support/faultrun.h"
#include "support/testsupport.h"

namespace {

using testsupport::bytes;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::writefile;

class AdminCheck : public testsupport::InTempDir {};

using faults::kUnhit;
using faults::Outcome;

// vardock-admin check, under `plan`.
Outcome check(const std::vector<faults::Fault>& plan) {
  return faults::inchild(plan, [] { return admin::kCheck.declare().run({}); });
}

TEST_F(AdminCheck, AFailedReadOfTheRegisterIsToldNeverAShorterListAsIfWhole) {
  // Repeats more than a megabyte apart, whose codes are read again after the scan, each in a
  // read of its own, and a record with a finding of its own between them.
  std::vector<record> records;
  for (int i = 0; i < 3000; ++i)
    records.push_back(makerecord(i == 2999 ? "R1" : "R" + std::to_string(i), {"NAME"}));
  records[1500] = makerecord("R1500", {"BELL\x07"});
  writefile("filename", bytes(records));
  const Outcome clean = check({});
  ASSERT_EQ(clean.status, 1) << clean.err;
  ASSERT_NE(clean.out.find("record 3000, code \"R1\": the same code as record 2\n"),
            std::string::npos)
      << clean.out;
  ASSERT_NE(clean.out.find("record 1501, code \"R1500\": field name holds a control byte\n"),
            std::string::npos)
      << clean.out;
  // A seek is never interrupted nor cut short.
  const std::vector<std::pair<faults::Kind, std::vector<faults::Effect>>> plans = {
      {faults::Kind::read,
       {faults::Effect::eio, faults::Effect::eintr, faults::Effect::shortcount}},
      {faults::Kind::lseek, {faults::Effect::eio}},
  };
  for (const auto& [kind, effects] : plans) {
    for (faults::Effect effect : effects) {
      long told = 0;
      for (long nth = 1;; ++nth) {
        const faults::Fault fault = {kind, nth, effect};
        SCOPED_TRACE(faults::describe(fault));
        const Outcome o = check({fault});
        if (o.status == kUnhit) break;
        if (o.status == 1) {
          EXPECT_EQ(o.out, clean.out);
          EXPECT_EQ(o.err, clean.err);
          continue;
        }
        EXPECT_EQ(o.status, 2) << o.out << o.err;
        EXPECT_NE(o.err.find("filename: cannot be read"), std::string::npos) << o.err;
        ++told;
      }
      // A call that fails outright is told; one cut short or interrupted is only done again.
      if (effect == faults::Effect::eio)
        EXPECT_GT(told, 0) << faults::name(kind);
      else
        EXPECT_EQ(told, 0) << faults::name(kind) << " " << faults::name(effect);
    }
  }
  EXPECT_EQ(readfile("filename"), bytes(records)) << "check alone changes nothing";
}

}  // namespace
