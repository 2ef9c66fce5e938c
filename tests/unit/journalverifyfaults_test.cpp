// vardock-admin journal verify with one read of the journal or the register failing, interrupted
// or coming back short, at each of them in turn, while the register's pieces are read on several
// threads and compared as they come: it tells what a run without the fault tells, or says which
// file cannot be read and ends with status 2. It never hangs, and never says the register agrees
// when part of it was not read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "admin/admin.h"
#include "store/datafile.h"
#include "store/journal.h"
#include "support/faultrun.h"
#include "support/testsupport.h"

namespace {

using testsupport::bytes;
using testsupport::makerecord;
using testsupport::writefile;

class JournalVerifyFaults : public testsupport::InTempDir {};

using faults::kUnhit;
using faults::Outcome;

// vardock-admin journal verify, under `plan`.
Outcome verify(const std::vector<faults::Fault>& plan) {
  return faults::inchild(plan, [] { return admin::kJournalVerify.declare().run({}); });
}

TEST_F(JournalVerifyFaults, AFailedReadIsToldNeverAnAgreementAsIfWhole) {
  // Several pieces of the register, and a record changed outside in the last, so that a run
  // that skipped a piece would be seen to agree where it must not.
  std::vector<record> records;
  for (int i = 0; i < 7000; ++i) records.push_back(makerecord("R" + std::to_string(i), {"NAME"}));
  writefile(store::kDataFile, bytes(records));
  {
    store::RegisterState state;
    ASSERT_FALSE(store::registerstate(store::kDataFile, state).failed());
    store::DataFile held;
    ASSERT_FALSE(held.open(store::DataFile::Mode::update).failed());
    store::Journal journal(store::JournalMode::changes, {"", "vardock-admin"});
    ASSERT_FALSE(journal.turn(true, false, state).failed());
  }
  const Outcome whole = verify({});
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  ASSERT_NE(whole.out.find("the register agrees with it (7000 records)"), std::string::npos)
      << whole.out;
  records[6999] = makerecord("R6999", {"CHANGED"});
  writefile(store::kDataFile, bytes(records));
  const Outcome clean = verify({});
  ASSERT_EQ(clean.status, 1) << clean.out << clean.err;
  ASSERT_NE(clean.out.find("filename: the records that no entry changed"), std::string::npos)
      << clean.out;

  const std::vector<faults::Effect> effects = {faults::Effect::eio, faults::Effect::eintr,
                                               faults::Effect::shortcount};
  // The journal and the register are both read at their offsets, the register's first block and
  // the settings through reads.
  const std::vector<std::string> unreadable = {
      "vardock-admin: vardock.journal: cannot be read: Input/output error\n",
      "vardock-admin: filename: cannot be read to its end: Input/output error\n"};
  for (faults::Kind kind : {faults::Kind::read, faults::Kind::pread}) {
    for (faults::Effect effect : effects) {
      long told = 0;
      for (long nth = 1;; ++nth) {
        const faults::Fault fault = {kind, nth, effect};
        SCOPED_TRACE(faults::describe(fault));
        const Outcome o = verify({fault});
        if (o.status == kUnhit) break;
        if (o.status == 1) {
          EXPECT_EQ(o.out, clean.out);
          EXPECT_EQ(o.err, clean.err);
          continue;
        }
        EXPECT_EQ(o.status, 2) << o.out << o.err;
        EXPECT_EQ(o.out, "");
        if (kind == faults::Kind::pread)
          EXPECT_TRUE(o.err == unreadable[0] || o.err == unreadable[1]) << o.err;
        else
          EXPECT_NE(o.err.find(": cannot be read"), std::string::npos) << o.err;
        ++told;
      }
      // A call that fails outright is told; one cut short or interrupted is only done again.
      if (effect == faults::Effect::eio)
        EXPECT_GT(told, 0) << faults::name(kind);
      else
        EXPECT_EQ(told, 0) << faults::name(kind) << " " << faults::name(effect);
    }
  }
}

}  // namespace
