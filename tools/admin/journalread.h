// The journal's files as the tool reads them: whole files of entries, one a line, and the chain of
// files that rotations leave in the station.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sys/fd.h"

namespace admin {

using Json = nlohmann::ordered_json;

// The bytes of a file, read whole through the store's calls: 0 or the errno value.
int readwhole(const std::string& path, std::string& bytes);

// Each line of `bytes`, numbered from 1, without its '\n'; `ended` is false for a last line that
// no '\n' ends (what a kill in the middle of an append leaves). Stops when `each` returns false.
void eachline(std::string_view bytes,
              const std::function<bool(std::string_view line, long long number, bool ended)>& each);

// Opens a journal's file to be read into `fd`: 0, or the errno value (EINVAL: not a regular file).
int openjournalfile(const std::string& path, sys::Fd& fd);

// The same over a file read in blocks, so that a journal of any length is read in little memory:
// 0 or the errno value of a failed open or read.
int eachlineof(
    const std::string& path,
    const std::function<bool(std::string_view line, long long number, bool ended)>& each);

// The station's journal and the files before it, oldest first: vardock.journal, and before it
// each file that a first entry "continued" names, as long as that file is in the station. Empty
// when the station has no journal.
std::vector<std::string> stationchain();

// Each entry of `files` in order, parsed, with the index of its file and its line number, one at
// a time (a journal of years holds more entries than memory would hold parsed); a line that does
// not parse is skipped (verify tells it). A file that cannot be read is told on standard error
// and ends the reading (false), as does `each` returning false.
bool eachentry(
    const std::vector<std::string>& files,
    const std::function<bool(const Json& entry, std::size_t file, long long line)>& each);

// The outcomes of the changes, read in one pass: for each change entry the outcome the journal
// gives it ("done", "undone", "unknown"), "" for none (not known to be done). The entries of an
// import's batch share the outcome that names the batch's first.
class Outcomes {
 public:
  void entry(const Json& e);
  std::string of(long long seq) const;
  // The first entry of the batch of change `seq` (itself, but for an import's).
  long long first(long long seq) const;

 private:
  std::unordered_map<long long, long long> batch_;       // of each import after a batch's first
  std::unordered_map<long long, std::string> outcomes_;  // by the first entry they name
  long long open_ = -1;                                  // the batch awaiting its outcome
  std::string openop_;
};

// The text of a string member, "" when absent or not a string.
std::string textof(const Json& entry, const char* key);
// The integer of a member, `otherwise` when absent or not an integer.
long long numberof(const Json& entry, const char* key, long long otherwise = -1);

}  // namespace admin
