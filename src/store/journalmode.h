// Whether the station keeps a journal of its changes, and of its reads too: the store's own enum,
// so that the settings name it without the store depending on them.
#pragma once

namespace store {

enum class JournalMode { off, changes, reads };

}  // namespace store
