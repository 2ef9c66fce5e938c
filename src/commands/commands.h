// The five menu commands. Each runs its whole dialogue and closes every file it opened, and writes
// what it changed (and, when the station asks, what it showed) to the session's journal.
#pragma once

#include "store/journal.h"

void addrecord(store::Journal& journal);
void searchrecord(store::Journal& journal);
void editrecord(store::Journal& journal);
void viewrecord(store::Journal& journal);
void deleterecord(store::Journal& journal);
