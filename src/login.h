// The operator's sign-in: three attempts against the installation's settings.
#pragma once

#include "settings/settings.h"
#include "store/journalmode.h"

// Returns who signed in (the account's name and role), only once an account has; otherwise ends
// the program. `journal` is the station's journal as the settings read for it say. A refused
// attempt is written to the journal when it keeps reads: its time and terminal, never what was
// typed.
settings::Operator login(store::JournalMode& journal);
