// vardock-admin import stopped at every point by every ending signal and by kill -9: afterwards
// the register is byte for byte the old one, or the old one and every row; after kill -9 that
// holds once the register is next opened (by check --repair, the tool, or a vardock change).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "adminrun.h"

namespace {

using e2e::admin;
using e2e::Ran;
using e2e::TempDir;

// Large enough that the append spans many of the 200 microsecond polls below, so a signal can land
// inside it. The last row expected in the first test, N199999, is row kRows - 1 and must change
// along with this.
constexpr int kRows = 200000;

// The codes run N0, N1, ... so none repeats and none equals the A12 or B7 already stored: a
// duplicate would refuse the whole import before any append.
std::string csvrows(int rows) {
  std::string csv = e2e::kCsvHeader;
  csv.reserve(static_cast<std::size_t>(rows) * 80);
  for (int i = 0; i < rows; ++i)
    csv += "N" + std::to_string(i) + ",CONVICT " + std::to_string(i) +
           ",34,MALE,70,5.8,BLACK,BROWN,THEFT,SCAR,DISTRICT,IPC 379,TWO YEARS,MG ROAD,FIR " +
           std::to_string(i) + ",98765,BROTHER,05-01-2023\r\n";
  return csv;
}

// Gives -1 when the file cannot be read by stat, which is below every size waited for, so the
// polling loops simply go on.
long long sizeof_(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Whether process pid holds a file named `name` open.
bool holdsopen(pid_t pid, const std::string& name) {
  // The error_code overloads matter: the process may end or close a descriptor during the scan,
  // and that must count as "not open" rather than throw.
  std::error_code ec;
  std::filesystem::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", ec);
  for (; !ec && fd != std::filesystem::directory_iterator(); fd.increment(ec)) {
    std::error_code gone;
    // Each link in /proc/PID/fd holds an absolute path, so only its last part is compared.
    if (std::filesystem::read_symlink(fd->path(), gone).filename() == name && !gone) return true;
  }
  return false;
}

// Where in the import the signal comes.
enum class When { checking, firstblock, halfway };

const char* name(When w) {
  switch (w) {
    case When::checking:
      return "while the rows are checked";
    case When::firstblock:
      return "once the first block is appended";
    case When::halfway:
      return "half-way through the append";
  }
  return "?";
}

TEST(AdminImportSignals, EveryEndingLeavesTheOldRegisterOrEveryRow) {
  TempDir dir("vardock-admin-import-signals");
  const std::string old = e2e::record("A12", {"RAVI"}) + e2e::record("B7", {"MEENA"});
  e2e::writefile(dir.file("in.csv"), csvrows(kRows));
  const long long full = static_cast<long long>(old.size()) +
                         static_cast<long long>(kRows) * static_cast<long long>(e2e::kRecordSize);
  const std::string reg = dir.file("filename");
  int midway = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
    for (When when : {When::checking, When::firstblock, When::halfway}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " " + name(when));
      // Written afresh each round, since the round before may have left every row in it.
      e2e::writefile(reg, old);
      pid_t pid = e2e::spawnadmin(dir.path(), {"import", "--csv", "in.csv"});
      ASSERT_GT(pid, 0);
      // The size the register must exceed before the signal is sent. The 0 for checking is not
      // used, as that case waits on the open CSV instead.
      const long long trigger = when == When::checking     ? 0
                                : when == When::firstblock ? static_cast<long long>(old.size())
                                                           : full / 2;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      int status = 0;
      bool ended = false;
      // While the rows are checked: once the CSV is open (a fixed wait could end before the
      // program has even started, as under the sanitizers).
      auto waiting = [&] {
        return when == When::checking ? !holdsopen(pid, "in.csv") : sizeof_(reg) <= trigger;
      };
      while (waiting()) {
        // An import that finishes before its point is reaped here. `ended` then keeps the code
        // below from signalling or waiting for a pid that is no longer its child.
        if (waitpid(pid, &status, WNOHANG) == pid) {
          ended = true;
          break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // Taken before the signal, so the append may still grow a little until it lands.
      const long long atkill = sizeof_(reg);
      if (!ended) {
        kill(pid, sig);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
      }
      const bool killed = WIFSIGNALED(status);
      // Counts only rounds where the signal itself ended the process with the register strictly
      // between its old and full size. An import that exits by itself, with any status, is not
      // counted.
      if (killed && atkill > static_cast<long long>(old.size()) && atkill < full) ++midway;
      if (sig == SIGKILL && killed && e2e::exists(dir.file("filename.append"))) {
        // Nothing could run: the next open cuts back, check --repair among others.
        Ran check = admin(dir.path(), {"check", "--repair"});
        EXPECT_NE(check.err.find("an import stopped before its end"), std::string::npos)
            << check.err << check.out;
      }
      const std::string now = e2e::readfile(reg);
      // The size picks which of the two allowed outcomes to check; a partial append matches
      // neither, as its size is not `full`.
      if (now.size() != old.size()) {
        EXPECT_EQ(static_cast<long long>(now.size()), full);
        EXPECT_EQ(now.substr(0, old.size()), old);
        // The last record stands for the whole append. The CSV has age before gender, but record()
        // takes gender first, hence "MALE" before "34".
        EXPECT_EQ(
            now.substr(now.size() - e2e::kRecordSize),
            e2e::record("N199999", {"CONVICT 199999", "MALE", "34", "70", "5.8", "BLACK", "BROWN",
                                    "THEFT", "SCAR", "DISTRICT", "IPC 379", "TWO YEARS", "MG ROAD",
                                    "FIR 199999", "98765", "BROTHER", "05-01-2023"}));
      } else {
        EXPECT_EQ(now, old);
      }
      EXPECT_FALSE(e2e::exists(dir.file("filename.append"))) << "the note is gone";
    }
  }
  // Ten of the 15 rounds aim inside the append. Requiring five shows the test did hit it, while
  // allowing for imports that outrun the poll.
  EXPECT_GE(midway, 5) << "few signals came in the middle of an append";
}

TEST(AdminImportSignals, AfterKillNineEveryProgramCutsBackAtItsOpen) {
  TempDir dir("vardock-admin-import-signals");
  const std::string old = e2e::record("A12", {"RAVI"});
  e2e::writefile(dir.file("in.csv"), csvrows(kRows));
  const std::string reg = dir.file("filename");
  // The tool's reads, and a second import, each cut back first.
  for (const std::vector<std::string>& next :
       {std::vector<std::string>{"list"}, {"export", "--csv"}, {"backup", "copy"}}) {
    SCOPED_TRACE(next[0]);
    e2e::writefile(reg, old);
    std::remove(dir.file("copy").c_str());
    pid_t pid = e2e::spawnadmin(dir.path(), {"import", "--csv", "in.csv"});
    // The old register is a single record, so this waits until more than one further record's
    // worth of bytes is appended.
    while (sizeof_(reg) <= static_cast<long long>(old.size()) * 2) {
      int status;
      // waitpid with WNOHANG gives 0 while the import still runs; getting the pid back means there
      // is nothing left to kill.
      ASSERT_NE(waitpid(pid, &status, WNOHANG), pid) << "the import ended before its kill";
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(e2e::exists(dir.file("filename.append")));
    Ran check = admin(dir.path(), {"check"});
    EXPECT_NE(check.out.find("filename.append: an import was stopped before its end"),
              std::string::npos)
        << check.out;
    // This also ensures that the next command, not check, is the one that meets the unfinished
    // append.
    EXPECT_NE(e2e::readfile(reg), old) << "check alone changes nothing";
    Ran r = admin(dir.path(), {next.begin(), next.end()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("they are cut off, and the register is as it was before that import"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(e2e::readfile(reg), old);
    EXPECT_FALSE(e2e::exists(dir.file("filename.append")));
    if (next[0] == "list") {
      EXPECT_NE(r.out.find("1 record"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
