/*
 * Reads journal files whole or line by line, finds the chain of files that continue each other,
 * and matches changes with their outcomes. Data goes from eachlineof, which cuts blocks into
 * lines, to eachentry, which parses them and passes objects on, file after file in the order
 * stationchain gives. Outcomes depends on that order: it must be fed entries from the oldest on
 * before it is asked about any.
 */
#include "journalread.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "admin.h"
#include "store/journal.h"
#include "store/sha256.h"
#include "sys/fd.h"
#include "sys/sys.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace admin {

int readwhole(const std::string& path, std::string& bytes) {
  sys::Fd fd;
  if (const sys::Err err = sys::openfile(fd, path.c_str(), O_RDONLY | O_BINARY, 0); err.failed())
    return err.no();
  sys::FileStat st;
  if (sys::calls().fstat(fd.get(), &st) != 0) return errno;
  if (!st.regular) return EINVAL;
  bytes.clear();
  // The size is a hint only: an append may come meanwhile, read to the end.
  bytes.resize(static_cast<std::size_t>(st.size) + 1);
  std::size_t have = 0;
  for (;;) {
    // The buffer starts one byte larger than the size. For 100 bytes it holds 101, so once 100 are
    // read there is still room for the read that returns 0, and nothing is doubled. An empty file
    // starts at 1, as doubling 0 would never grow.
    if (have == bytes.size()) bytes.resize(bytes.size() * 2);
    std::size_t got = 0;
    if (const sys::Err err = sys::readsome(fd.get(), &bytes[have], bytes.size() - have, got);
        err.failed())
      return err.no();
    if (got == 0) break;
    have += got;
  }
  bytes.resize(have);
  return 0;
}

void eachline(std::string_view bytes,
              const std::function<bool(std::string_view, long long, bool)>& each) {
  std::size_t at = 0;
  long long number = 0;
  while (at < bytes.size()) {
    const std::size_t nl = bytes.find('\n', at);
    const bool ended = nl != std::string_view::npos;
    const std::size_t end = ended ? nl : bytes.size();
    if (!each(bytes.substr(at, end - at), ++number, ended)) return;
    at = end + 1;
  }
}

int openjournalfile(const std::string& path, sys::Fd& fd) {
  if (const sys::Err err = sys::openfile(fd, path.c_str(), O_RDONLY | O_BINARY, 0); err.failed())
    return err.no();
  sys::FileStat st;
  if (sys::calls().fstat(fd.get(), &st) != 0) return errno;
  return st.regular ? 0 : EINVAL;
}

// Returns 0 both at the end and when each stops it, otherwise an error number. The view handed out
// points into buf, which is altered afterwards, so each must copy what it keeps.
int eachlineof(const std::string& path,
               const std::function<bool(std::string_view, long long, bool)>& each) {
  sys::Fd fd;
  if (const int err = openjournalfile(path, fd); err != 0) return err;
  constexpr std::size_t kBlock = 1 << 20;
  std::string buf;  // the lines not handed out yet, the start of a long one among them
  long long number = 0;
  for (;;) {
    const std::size_t had = buf.size();
    buf.resize(had + kBlock);
    std::size_t got = 0;
    if (const sys::Err err = sys::readsome(fd.get(), &buf[had], kBlock, got); err.failed())
      return err.no();
    buf.resize(had + got);
    std::size_t at = 0;
    for (std::size_t nl; (nl = buf.find('\n', at)) != std::string::npos; at = nl + 1)
      if (!each(std::string_view(buf).substr(at, nl - at), ++number, true)) return 0;
    // Keeps the unfinished tail for the next block: after "ab\ncd" the line ab is handed out and
    // cd stays, to be joined by what is read next.
    buf.erase(0, at);
    if (got == 0) break;
  }
  if (!buf.empty()) each(buf, ++number, false);
  return 0;
}

namespace {

// The first entry of a file, when it parses.
bool firstentry(const std::string& path, Json& entry) {
  sys::Fd fd;
  if (sys::openfile(fd, path.c_str(), O_RDONLY | O_BINARY, 0).failed()) return false;
  // The first line must end within these 65536 bytes; a longer one counts as no entry, and the
  // chain stops there.
  std::string head(1 << 16, '\0');
  std::size_t got = 0;
  if (sys::readall(fd.get(), &head[0], head.size(), got).failed()) return false;
  head.resize(got);
  const std::size_t nl = head.find('\n');
  if (nl == std::string::npos) return false;
  entry = Json::parse(head.substr(0, nl), nullptr, false);
  return entry.is_object();
}

// A name that a continued entry gives: a plain file of the station, never a path elsewhere.
bool stationname(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name != "." && name != "..";
}

}  // namespace

// Oldest file first, the current journal last; empty when there is none. If the journal continues
// A and A continues B, the result is B, A, journal.
std::vector<std::string> stationchain() {
  std::vector<std::string> files;
  sys::FileStat st;
  if (sys::calls().lstat(store::kJournalFile, &st) != 0) return files;
  files.emplace_back(store::kJournalFile);
  Json first;
  // A loop of names (a copy put back under an older name) ends at the first name seen twice.
  while (firstentry(files.front(), first) && textof(first, "op") == "continued") {
    const std::string before = textof(first, "file");
    if (!stationname(before) || sys::calls().lstat(before.c_str(), &st) != 0 || !st.regular) break;
    bool seen = false;
    for (const std::string& f : files) seen = seen || f == before;
    if (seen) break;
    files.insert(files.begin(), before);
  }
  return files;
}

// False only when a file cannot be read; a stop asked for by each gives true. Unended lines and
// lines that are no JSON object are skipped silently, though they still count in the number.
bool eachentry(const std::vector<std::string>& files,
               const std::function<bool(const Json&, std::size_t, long long)>& each) {
  for (std::size_t k = 0; k < files.size(); ++k) {
    bool going = true;
    const int err = eachlineof(files[k], [&](std::string_view line, long long number, bool ended) {
      if (!ended) return true;
      const Json e = Json::parse(line, nullptr, false);
      if (e.is_object()) going = each(e, k, number);
      return going;
    });
    if (err != 0) {
      fail(files[k], std::string("cannot be read: ") + std::strerror(err));
      return false;
    }
    if (!going) return true;
  }
  return true;
}

// Imports 5, 6 and 7 followed by an outcome of 5: 5 becomes open_, 6 and 7 are mapped to it, and
// of(7) finds the outcome through first(7) = 5. Resetting open_ makes a later import start its own
// batch.
void Outcomes::entry(const Json& e) {
  const std::string op = textof(e, "op");
  const long long seq = numberof(e, "seq");
  if (store::outcomeop(op)) {
    outcomes_.emplace(numberof(e, "of"), op);
    open_ = -1;
    return;
  }
  if (!store::changeop(op)) return;
  // The entries of one import follow each other up to their one outcome.
  if (op == "import" && openop_ == "import" && open_ >= 0)
    batch_.emplace(seq, open_);
  else
    open_ = seq;
  openop_ = op;
}

long long Outcomes::first(long long seq) const {
  const auto b = batch_.find(seq);
  return b == batch_.end() ? seq : b->second;
}

// An empty string means that no outcome has been seen for the change, or for the import it belongs
// to.
std::string Outcomes::of(long long seq) const {
  const auto o = outcomes_.find(first(seq));
  return o == outcomes_.end() ? std::string() : o->second;
}

std::string textof(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A value of another type counts as missing: "7" in quotes or 7.0 gives otherwise.
long long numberof(const Json& entry, const char* key, long long otherwise) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_number_integer() ? it->get<long long>() : otherwise;
}

}  // namespace admin
