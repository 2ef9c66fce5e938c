// The station's journal as the administrator's tool writes it: its changes (import, restore,
// check --repair) and, when the station keeps reads, what find, list, export and backup disclosed.
#pragma once

#include <string>

#include "store/failure.h"
#include "store/journal.h"

namespace admin {

// The journal of this run: as vardock.conf says (off when it is absent or cannot be read, which
// still writes a change when the journal's own file says it is on), no account signed in.
store::Journal stationjournal();

// What stops the journal, after its name: "cannot be written: <reason>", "is not a regular file"...
std::string journalwhy(const store::Failure& failure);
// "vardock.journal: <journalwhy><nothing>", on standard error.
void unjournalled(const store::Failure& failure, const std::string& nothing);

// Where a read disclosed what it read, as its entry says it: "-" for standard output, the path
// of a file otherwise ("./-" for a file named "-").
store::json disclosedto(const std::string& path);

// A read: written when the station keeps reads, with nothing locked; told when it cannot be.
void noteread(store::Journal& journal, store::json skeleton);

}  // namespace admin
