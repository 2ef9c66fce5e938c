// libFuzzer target: the whole program in-process on a Script device, in a private working
// directory. An input is three sections split by the byte 0x1e:
//
//   keys 0x1e standard input [0x1e initial data file]
//
// With no second separator there is no data file at all. After each run it checks what must hold
// whatever was typed: the program ended with status 0, the settings file is untouched, no scratch
// file remains, no control byte of a stored field reached the output raw, and the data file holds
// whole records only (unless it began with a short piece that nothing rewrote), each of which came
// from the initial file (changed only by typed answers) or was typed whole, in the order the
// commands keep. A broken rule aborts with a description, which libFuzzer reports as a crash.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/device.h"
#include "console/script.h"
#include "files.h"
#include "program.h"
#include "settings/settings.h"
#include "store/datafile.h"
#include "store/record.h"
#include "support/quicksettings.h"

namespace {

constexpr char kSeparator = '\x1e';
constexpr std::size_t R = kRecordSize;

// Offsets and widths of the 18 fields, id first.
struct Span {
  std::size_t offset;
  std::size_t width;
};
const Span kSpans[] = {{0, 10},   {10, 30},  {40, 6},   {46, 10},  {56, 20},  {76, 20},
                       {96, 20},  {116, 20}, {136, 40}, {176, 20}, {196, 20}, {216, 20},
                       {236, 50}, {286, 20}, {306, 20}, {326, 20}, {346, 20}, {366, 20}};

using fuzzing::readall;
using fuzzing::writeall;

[[noreturn]] void broken(const std::string& rule, const std::string& out) {
  std::fprintf(stderr, "dialogue_fuzz: %s\n--- output (%zu bytes) ---\n", rule.c_str(), out.size());
  std::fwrite(out.data(), 1, out.size() < 4000 ? out.size() : 4000, stderr);
  std::fprintf(stderr, "\n---\n");
  std::abort();
}

bool isblank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// How a text was typed: as a line entry, or as a word (token entry).
enum class Entry { line, word };

// True when `text` stands in standard input followed by what ends a line entry (a newline, CR LF,
// the end of input) or, for a word, by any white space. A stored text also ends at a NUL that was
// typed inside the line.
bool typed(const std::string& input, const char* text, std::size_t n, Entry entry) {
  for (std::size_t at = input.find(text, 0, n); at != std::string::npos;
       at = input.find(text, at + 1, n)) {
    std::size_t end = at + n;
    if (end == input.size()) return true;
    char c = input[end];
    if (c == '\n' || c == '\0') return true;
    if (c == '\r' && end + 1 < input.size() && input[end + 1] == '\n') return true;
    if (entry == Entry::word && isblank(c)) return true;
  }
  return false;
}

// A field filled by a line or token entry: text, a NUL within the width, and that text typed.
bool typedfield(const std::string& input, const char* field, std::size_t width, Entry entry) {
  const void* nul = std::memchr(field, '\0', width);
  if (!nul) return false;
  std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nul) - field);
  return typed(input, field, n, entry);
}

// The record in the file is the initial one with none or some of its 17 fields replaced by typed
// answers; the code is never changed.
bool changedfrom(const char* now, const char* was, const std::string& input) {
  if (std::memcmp(now, was, kSpans[0].width) != 0) return false;
  for (std::size_t f = 1; f < 18; ++f) {
    const Span& s = kSpans[f];
    if (std::memcmp(now + s.offset, was + s.offset, s.width) == 0) continue;
    if (!typedfield(input, now + s.offset, s.width, Entry::line)) return false;
  }
  return true;
}

bool typedwhole(const char* now, const std::string& input) {
  if (!typedfield(input, now, kSpans[0].width, Entry::word) || now[0] == '\0') return false;
  for (std::size_t f = 1; f < 18; ++f)
    if (!typedfield(input, now + kSpans[f].offset, kSpans[f].width, Entry::line)) return false;
  return true;
}

void checkrecords(const std::string& before, const std::string& after, const std::string& input,
                  const std::string& out) {
  const std::size_t old = before.size() / R;
  const std::size_t now = after.size() / R;
  std::size_t next = 0;  // the initial records before this one are matched or gone
  bool typedonly = false;
  std::vector<bool> kept(old, false);
  for (std::size_t k = 0; k < now; ++k) {
    const char* r = after.data() + k * R;
    std::size_t i = next;
    while (i < old && !changedfrom(r, before.data() + i * R, input)) ++i;
    if (i < old && !typedonly) {
      kept[i] = true;
      next = i + 1;
      continue;
    }
    if (!typedwhole(r, input))
      broken("record " + std::to_string(k) + " of the data file is neither an initial record " +
                 "(in order, changed only by typed answers) nor a typed one",
             out);
    typedonly = true;  // new records are appended: no initial one follows them
  }
  // A record is gone only when a delete named its code in a line of its own.
  for (std::size_t i = 0; i < old; ++i) {
    if (kept[i]) continue;
    const char* id = before.data() + i * R;
    if (!typed(input, id, fieldlen(id, kSpans[0].width), Entry::line))
      broken("initial record " + std::to_string(i) + " is gone, but its code was never typed", out);
  }
}

// The program's own texts use tab and newline only, and the screen clear; a field's control byte
// is shown as '?'.
void checkoutput(const std::string& out) {
  static const std::string clear = console::kClearSequence;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == 0x1b && out.compare(i, clear.size(), clear) == 0) {
      i += clear.size() - 1;
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
      broken("a raw control byte " + std::to_string(c) + " at output offset " + std::to_string(i),
             out);
  }
}

std::string conftext;
std::string workdir;
int startdir = -1;  // where libFuzzer was started: its corpus and file arguments are relative to it

// Each run takes place in the work directory and comes back, so that paths given to libFuzzer
// keep their meaning. (A crash report is written from within the run: give -artifact_prefix an
// absolute path.)
class InWorkDir {
 public:
  InWorkDir() {
    if (chdir(workdir.c_str()) != 0) std::abort();
  }
  ~InWorkDir() {
    if (fchdir(startdir) != 0) std::abort();
  }
  InWorkDir(const InWorkDir&) = delete;
  InWorkDir& operator=(const InWorkDir&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/vardock-fuzz-XXXXXX";
  startdir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (startdir < 0 || !mkdtemp(dir)) std::abort();
  workdir = dir;
  conftext = testsupport::quicksettings();
  InWorkDir in;
  writeall(settings::kSettingsFile, conftext);
  std::atexit([] {
    InWorkDir gone;
    unlink(store::kDataFile);
    unlink(store::kScratchFile);
    unlink(settings::kSettingsFile);
    chdir("/");
    rmdir(workdir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::size_t first = all.find(kSeparator);
  const std::size_t second = first == std::string::npos ? first : all.find(kSeparator, first + 1);
  const std::string keys = all.substr(0, first);
  const std::string input =
      first == std::string::npos ? std::string() : all.substr(first + 1, second - first - 1);
  const bool hasfile = second != std::string::npos;
  const std::string before = hasfile ? all.substr(second + 1) : std::string();
  InWorkDir in;

  unlink(store::kDataFile);
  unlink(store::kScratchFile);
  if (hasfile) writeall(store::kDataFile, before);

  console::Script script(keys, input);
  const int status = vardock(script);
  const std::string& out = script.out();

  if (status != 0) broken("exit status " + std::to_string(status), out);
  bool present;
  if (readall(settings::kSettingsFile, present) != conftext) broken("vardock.conf changed", out);
  struct stat st;
  if (lstat(store::kScratchFile, &st) == 0) broken("temp remains", out);
  checkoutput(out);

  const std::string after = readall(store::kDataFile, present);
  if (!present) {
    if (hasfile) broken("the data file is gone", out);
    return 0;
  }
  if (!hasfile && !after.empty() && after.size() % R != 0)
    broken("a new data file holds a partial record", out);
  if (after.size() % R != 0) {
    // Only a short piece the file began with may stand at its end, and only as it was.
    const std::size_t piece = before.size() % R;
    if (piece == 0 || after.size() != before.size() ||
        after.compare(after.size() - piece, piece, before, before.size() - piece, piece) != 0)
      broken("the data file ends in a partial record that it did not begin with", out);
  }
  checkrecords(before, after, input, out);
  // For a look at what a corpus file does: DIALOGUE_FUZZ_SHOW=1 dialogue_fuzz file...
  if (getenv("DIALOGUE_FUZZ_SHOW")) {
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fprintf(stderr, "\n[data file: %zu bytes before, %zu after]\n", before.size(),
                 after.size());
  }
  return 0;
}
