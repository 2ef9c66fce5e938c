// Shared fixtures of the in-process tests: a fresh working directory per test, files as byte
// strings, records built from field texts, and whole dialogues run through the Script device.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/record.h"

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

// Test fixture giving each test its own working directory.
class InTempDir : public ::testing::Test {
 protected:
  TempDir dir_;
};

bool exists(const std::string& path);
std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& bytes, int mode = 0600);
int filemode(const std::string& path);

// A record with every byte zero, then `id` and the given fields (display order, name first).
record makerecord(const std::string& id, const std::vector<std::string>& fields = {});
std::string bytes(const record& r);
std::string bytes(const std::vector<record>& rs);
// The records stored in the data file bytes (whole ones only).
std::vector<record> records(const std::string& filebytes);

// The clear-screen sequence as the Script device writes it.
extern const std::string kClear;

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
// A sign-in with the initial settings: the name on standard input, then the password keys, Enter
// and the key that the welcome text waits for. kSignInOutput is what it writes, up to and including
// the screen clear that follows the welcome, so that kSignInOutput + the banner begins a
// transcript.
extern const std::string kSignInInput;
extern const std::string kSignInKeys;
extern const std::string kSignInOutput;

// Runs the whole program (settings, sign-in, menu).
Run runprogram(const std::string& keys, const std::string& input);

}  // namespace testsupport
