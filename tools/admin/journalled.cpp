/*
 * Builds the journal that the tool's commands write to, with its mode taken from the settings, and
 * words what goes wrong with it. A command gets its journal from stationjournal and hands its
 * reads to noteread; failures pass through journalwhy, which picks the reason, and unjournalled,
 * which tells it together with what follows from it.
 */
#include "journalled.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "admin.h"
#include "settings/settings.h"

namespace admin {

store::Journal stationjournal() {
  settings::Settings s;
  std::string error;
  // Only the journal's line is taken from it, never a password: an unsafe file is read as well.
  const bool read =
      settings::readsettings(s, error, nullptr, settings::kSettingsFile, settings::Unsafe::read);
  return store::Journal(read ? s.journal : store::JournalMode::off, {"", kTool});
}

std::string journalwhy(const store::Failure& failure) {
  std::string why;
  if (failure.why == store::Failure::Why::notregular)
    why = "is not a regular file";
  else if (failure.err.no() == ELOOP)
    why = "is a symbolic link, which is not followed";
  else if (failure.err.no() == EBADMSG)
    why = "cannot be written: its last entry cannot be read (see " + std::string(kTool) +
          " journal verify)";
  else
    why = std::string("cannot be written: ") + std::strerror(failure.err.no());
  return why;
}

void unjournalled(const store::Failure& failure, const std::string& nothing) {
  fail(store::kJournalFile, journalwhy(failure) + nothing);
}

store::json disclosedto(const std::string& path) {
  if (path.empty()) return "-";
  return store::jsontext(path == "-" ? "./-" : path);
}

// Returns nothing on purpose of its callers: a failed note is told, but the read itself is not
// turned into a failure.
void noteread(store::Journal& journal, store::json skeleton) {
  if (const store::Failure failure = journal.note(std::move(skeleton)); failure.failed())
    unjournalled(failure, "; this read is not in it");
}

}  // namespace admin
