// A delete killed at any instant never loses the register: the real program, under a terminal, is
// killed with SIGKILL at random moments while it deletes from a large data file, and after every
// kill "filename" holds either all the old records or exactly the kept ones, byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "e2esupport.h"

namespace {

using e2e::exists;
using e2e::kRecordSize;
using e2e::Pty;
using e2e::readfile;

constexpr std::size_t kRecords = 100000;
constexpr std::uint32_t kSeed = 20240611;
constexpr int kKills = 20;

// Record k: code "K" and six digits, a name, and the rest of its bytes zero.
std::string makefile() {
  std::string bytes(kRecords * kRecordSize, '\0');
  for (std::size_t k = 0; k < kRecords; ++k) {
    char* r = &bytes[k * kRecordSize];
    std::snprintf(r, 10, "K%06zu", k);
    std::snprintf(r + 10, 30, "CONVICT NUMBER %zu", k);
  }
  return bytes;
}

std::string codeat(const std::string& file, std::size_t k) {
  return std::string(&file[k * kRecordSize]);
}

std::string without(const std::string& file, std::size_t k) {
  return file.substr(0, k * kRecordSize) + file.substr((k + 1) * kRecordSize);
}

// Signs in with the initial settings, chooses the delete command and gives its password.
testing::AssertionResult signinanddelete(Pty& p) {
  TRY(e2e::signin(p));
  return e2e::opendelete(p);
}

using e2e::another;
using e2e::askdelete;

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(DeleteCrash, KilledAtAnyMomentTheFileIsAllOldOrExactlyTheKept) {
  e2e::TempDir dir("vardock-crash");
  const std::string data = dir.file("filename");
  std::string current = makefile();
  e2e::writefile(data, current);
  ASSERT_EQ(readfile(data).size(), kRecords * kRecordSize);
  std::mt19937 rng(kSeed);
  SCOPED_TRACE("random seed " + std::to_string(kSeed));

  // One delete run to the end first, to learn how long a delete takes on this machine.
  double took;
  {
    Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path());
    ASSERT_TRUE(signinanddelete(p));
    std::size_t k = rng() % (current.size() / kRecordSize);
    const std::string kept = without(current, k);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(askdelete(p, codeat(current, k)));
    ASSERT_TRUE(p.expect("DELETED SUCCESFULLY...", 60));
    took = since(start);
    ASSERT_TRUE(readfile(data) == kept) << "the completed delete did not leave the kept records";
    current = kept;
  }

  int leftold = 0, leftkept = 0, scratchleft = 0;
  for (int round = 0; round < kKills; ++round) {
    Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path());
    ASSERT_TRUE(signinanddelete(p));
    // A few deletes that run to the end, then one that is killed.
    for (int done = static_cast<int>(rng() % 3);; --done) {
      std::size_t k = rng() % (current.size() / kRecordSize);
      const std::string next = without(current, k);
      ASSERT_TRUE(askdelete(p, codeat(current, k)));
      if (done > 0) {
        ASSERT_TRUE(p.expect("DELETED SUCCESFULLY...", 60));
        ASSERT_TRUE(readfile(data) == next) << "round " << round << ": a completed delete";
        current = next;
        ASSERT_TRUE(another(p, "y"));
        continue;
      }
      // Anywhere from before the copy starts to just after the rename.
      std::uniform_real_distribution<double> moment(0, took * 1.25);
      const double delay = moment(rng);
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      p.kill(SIGKILL);
      ASSERT_TRUE(e2e::killed_by(p.wait(), SIGKILL));
      const std::string after = readfile(data);
      const bool isold = after == current, iskept = after == next;
      ASSERT_TRUE(isold || iskept)
          << "round " << round << ", killed " << delay << " s after the code (a delete takes "
          << took << " s): filename holds " << after.size() << " bytes, neither the "
          << current.size() << " old ones nor the " << next.size() << " kept ones";
      (isold ? leftold : leftkept) += 1;
      if (exists(dir.file("temp"))) ++scratchleft;
      current = after;
      break;
    }
  }
  std::printf("[ crash    ] %d kills (seed %u): %d left the old file, %d the kept one, %d a temp\n",
              kKills, kSeed, leftold, leftkept, scratchleft);

  // A scratch file left by a kill is taken over by the next delete, and none remains after it.
  Pty p = Pty::spawn(e2e::thisbuild(), {}, dir.path());
  ASSERT_TRUE(signinanddelete(p));
  std::size_t k = rng() % (current.size() / kRecordSize);
  const std::string last = without(current, k);
  ASSERT_TRUE(askdelete(p, codeat(current, k)));
  ASSERT_TRUE(p.expect("DELETED SUCCESFULLY...", 60));
  ASSERT_TRUE(another(p, "n"));
  ASSERT_TRUE(e2e::key(p, "PRESS ANY KEY TO EXIT...", " "));
  EXPECT_TRUE(e2e::leave(p));
  EXPECT_TRUE(readfile(data) == last) << "the last delete did not leave the kept records";
  EXPECT_FALSE(exists(dir.file("temp")));
}

}  // namespace
