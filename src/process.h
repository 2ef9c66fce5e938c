// What each of vardock's programs sets up about its own process before anything else. One system's
// half is built: processposix.cpp or processwindows.cpp.
#pragma once

// Never dumpable: no core file and no debugger of the same account may read what the process holds
// (typed keys, the settings' hashes), as password programs are. A write past a file-size limit
// fails with EFBIG, which the store reports, instead of killing the process with SIGXFSZ between
// two writes. Call it first in main.
void startprocess();
