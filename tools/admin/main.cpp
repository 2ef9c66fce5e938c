// vardock-admin: finds, lists, exports, checks, backs up, restores and imports the register of the
// directory it is started in, beside the dialogue of vardock and without its sign-in.
#include "admin.h"
#include "process.h"
#include "store/atomicfile.h"
#include "store/datafile.h"

namespace {

// For the handler of an ending signal: async-signal-safe.
void undo() {
  store::undoappendnow();
  store::removetempsnow();
  admin::undorecodenow();
}

}  // namespace

int main(int argc, char** argv) {
  startprocess();
  // Whatever way a signal ends it, nothing half made is left: an import under way is cut back,
  // every temporary file is removed, and so is the copy that a recode keeps until it has replaced
  // the register.
  EndingSignals ending(undo);
  return admin::toolmain(admin::Args(argv + 1, argv + argc));
}
