// The journal's files as the tool reads them: whole files of entries, one a line, and the chain of
// files that rotations leave in the station.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace admin {

using Json = nlohmann::ordered_json;

// The bytes of a file, read whole through the store's calls: 0 or the errno value.
int readwhole(const std::string& path, std::string& bytes);

// Each line of `bytes`, numbered from 1, without its '\n'; `ended` is false for a last line that
// no '\n' ends (what a kill in the middle of an append leaves). Stops when `each` returns false.
void eachline(std::string_view bytes,
              const std::function<bool(std::string_view line, long long number, bool ended)>& each);

// The station's journal and the files before it, oldest first: vardock.journal, and before it
// each file that a first entry "continued" names, as long as that file is in the station. Empty
// when the station has no journal.
std::vector<std::string> stationchain();

// An entry as history, undelete and erase read it, with where it stands.
struct Read {
  Json entry;
  std::size_t file = 0;  // index in the files read
  long long line = 0;
};
// The entries of `files` in order; a line that does not parse is skipped (verify tells it), a
// file that cannot be read is told on standard error and ends the reading (false).
bool readentries(const std::vector<std::string>& files, std::vector<Read>& out);

// Whether the journal's files say it is on: their last "on", "continued" or "off" is not "off".
bool journalison(const std::vector<Read>& entries);

// The text of a string member, "" when absent or not a string.
std::string textof(const Json& entry, const char* key);
// The integer of a member, `otherwise` when absent or not an integer.
long long numberof(const Json& entry, const char* key, long long otherwise = -1);

}  // namespace admin
