// Shared fixtures of the in-process tests: a fresh working directory per test, files as byte
// strings, records built from field texts, and whole dialogues run through the Script device.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "store/journal.h"
#include "store/record.h"
#include "support/screens.h"

namespace testsupport {

// A fresh temporary directory that is the working directory for the test's lifetime.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// One dialogue over a data file that it must leave as it is: the keys and standard input typed,
// and the exact transcript.
struct DialogueCase {
  const char* name;
  std::optional<std::string> file;  // data file bytes, or no file
  std::string keys;
  std::string input;
  std::string out;
};
void PrintTo(const DialogueCase& c, std::ostream* os);

// Names each test of a parameterised suite by the `name` of its case.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// Test fixture giving each test its own working directory.
class InTempDir : public ::testing::Test {
 protected:
  TempDir dir_;
};

// While it lives, the process's file mode creation mask is `mask`.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask);
  ~UmaskScope();
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t previous_;
};

// While it lives, a write past `bytes` fails in the kernel (EFBIG, SIGXFSZ ignored), as a full
// disk would refuse it; one that crosses the limit is cut short.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  rlimit old_;
  void (*oldsignal_)(int);
  bool set_ = false;
};

// A pseudo-terminal pair, neither side the controlling terminal; the slave side is the terminal
// under test, the master side the keyboard and screen. Not valid when it could not be made.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  int master() const { return master_; }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// While it lives, what the process writes to standard error (fd 2) goes to a file of its own.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // What was written so far.
  std::string text() const;

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

bool exists(const std::string& path);
std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& bytes, int mode = 0600);
int filemode(const std::string& path);
// The inode number of what path names; 0 when there is nothing.
ino_t inode(const std::string& path);
// The names in the directory (the working one) but "." and ".." and the station's lock file
// (which every change and scan may make and none removes), sorted.
std::vector<std::string> listing(const std::string& dir = ".");

// A record with every byte zero, then `id` and the given fields (display order, name first).
using Fields = std::vector<std::string>;  // the 17 field texts in display order, name first

// Texts tag1 .. tag17: all different and short enough for any field, so that a field bound to
// the wrong member shows.
Fields distinct(const std::string& tag);
// Every field at its full capacity, each of its own letter.
Fields fullcapacity();
// The answer lines of the add command for these texts, in the order it asks them.
std::string addanswers(const Fields& f);

record makerecord(const std::string& id, const std::vector<std::string>& fields = {});
std::string bytes(const record& r);
std::string bytes(const std::vector<record>& rs);
// The records stored in the data file bytes (whole ones only).
std::vector<record> records(const std::string& filebytes);

// Two records for the whole-program tests' data file: codes R1 and R2, a name, sex and age each.
inline const std::string kFirstRecord = bytes(makerecord("R1", {"FIRST", "M", "40"}));
inline const std::string kSecondRecord = bytes(makerecord("R2", {"SECOND", "F", "50"}));

// The clear-screen sequence as the Script device writes it.
using screens::kClear;

struct Run {
  std::string out;
  int status;       // as main would return it; -1 when the body returned normally
  bool endofinput;  // the run ended because keys or standard input ran out
  std::size_t keysleft;
  std::size_t inputleft;
};

// Runs `body` on a Script device with the given keys and standard input, catching the end of input
// and the end of the program as main does.
Run rundialogue(const std::string& keys, const std::string& input, void (*body)());
// A menu command (commands/commands.h).
using Command = void (*)(store::Journal& journal);
// The same for a menu command, given the journal of a session whose settings say it is off.
Run rundialogue(const std::string& keys, const std::string& input, Command command);
// A sign-in with the initial settings: the name on standard input, then the password keys, Enter
// and the key that the welcome text waits for. kSignInOutput is what it writes, up to and including
// the screen clear that follows the welcome, so that kSignInOutput + the banner begins a
// transcript.
inline const std::string kSignInInput = "kobu\n";
inline const std::string kSignInKeys = "zint\r ";
inline const std::string kSignInOutput = screens::kLoginForm + screens::kUsernamePrompt +
                                         screens::kPasswordPrompt + "****" +
                                         screens::kLoginWelcome + screens::kLoginContinue + kClear;

// Runs the whole program (settings, sign-in, menu).
Run runprogram(const std::string& keys, const std::string& input);

}  // namespace testsupport
