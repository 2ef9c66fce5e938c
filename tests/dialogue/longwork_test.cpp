// Long work is shown, short work is not: a scan or a delete's copy that goes on past about a
// second shows the share done on a line of its own, updated as it goes and erased before the
// dialogue goes on; and a delete that the file system has no room for is refused before it
// starts.
#include <errno.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "commands/commands.h"
#include "settings/settings.h"
#include "store/datafile.h"
#include "support/quicksettings.h"
#include "support/screens.h"
#include "support/testsupport.h"
#include "sys/sys.h"

namespace {

using testsupport::bytes;
using testsupport::exists;
using testsupport::makerecord;
using testsupport::readfile;
using testsupport::rundialogue;
using testsupport::writefile;

constexpr std::size_t R = kRecordSize;

// 1500 records; the last one is the one sought and deleted.
std::string fixture() {
  std::string file;
  for (int k = 0; k < 1500; ++k)
    file += bytes(makerecord(k == 1499 ? "LAST" : "R" + std::to_string(k), {"NAME"}));
  return file;
}

// While it lives, every read of the store hands out 50 records at most and takes 60 ms first: a
// register on a slow disk, whose 1500 records take the scan close to two seconds, however loaded
// the machine (a busy one only makes it slower).
class SlowReads {
 public:
  SlowReads() {
    table_ = sys::real();
    table_.read = [](int fd, void* buf, std::size_t n) -> long {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      return sys::real().read(fd, buf, n < 50 * R ? n : 50 * R);
    };
    scope_.emplace(table_);
  }

 private:
  sys::Table table_;
  std::optional<sys::Scope> scope_;
};

class LongWork : public testsupport::InTempDir {
 protected:
  void SetUp() override { writefile(settings::kSettingsFile, testsupport::quicksettings()); }
};

TEST_F(LongWork, ProgressShowsPastASecondAndIsErasedBeforeTheDialogueGoesOn) {
  struct Case {
    const char* what;
    testsupport::Command body;
    std::string keys;
    std::string input;
  };
  const Case cases[] = {
      {"a search", &searchrecord, " ", "x\nLAST\nn\n"},
      {"a delete", &deleterecord, "zint  ", "x\nLAST\nn\n"},
  };
  // The line as it is drawn and updated, and the blanks that erase it.
  const std::regex progress("(\n|\r)\tWORKING THROUGH THE REGISTER: [0-9]+%");
  const std::regex erased("\r +\r");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = fixture();
    writefile(store::kDataFile, file);
    const std::string quick = rundialogue(c.keys, c.input, c.body).out;
    EXPECT_EQ(quick.find("WORKING THROUGH"), std::string::npos) << "quick work shows nothing";
    writefile(store::kDataFile, file);
    testsupport::Run run;
    {
      SlowReads slow;
      run = rundialogue(c.keys, c.input, c.body);
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m, progress)) << "no progress shown:\n" << run.out;
    EXPECT_EQ(m.str(1), "\n") << "the first drawing starts a line of its own";
    ASSERT_TRUE(std::regex_search(run.out, erased)) << "the line is never erased";
    // Without its line, the dialogue is the quick one, byte for byte.
    EXPECT_EQ(std::regex_replace(std::regex_replace(run.out, progress, ""), erased, ""), quick);
    EXPECT_FALSE(exists(store::kScratchFile));
  }
}

TEST_F(LongWork, ADeleteWithoutRoomForItsCopyIsRefusedBeforeItStarts) {
  const std::string file = fixture();
  writefile(store::kDataFile, file);
  sys::Table table = sys::real();
  table.freespace = [](const char*, int, long long* bytes) {
    *bytes = 100;
    return 0;
  };
  testsupport::Run run;
  {
    sys::Scope scope(table);
    run = rundialogue("zint  ", "x\nLAST\nn\n", &deleterecord);
  }
  EXPECT_EQ(run.out, screens::kClear + screens::kDeleteHeader + screens::kDeleteAsk +
                         screens::kDeleteGranted + screens::kDeleteName + screens::kDeleteCode +
                         "\nTHE DISK HAS TOO LITTLE ROOM FOR THE COPY A DELETE MAKES (100 BYTES "
                         "FREE, " +
                         std::to_string(file.size()) + " NEEDED): NOTHING IS DELETED..." +
                         screens::kDeleteAnother + screens::kDeleteExit);
  EXPECT_EQ(readfile(store::kDataFile), file);
  EXPECT_FALSE(exists(store::kScratchFile));
}

}  // namespace
