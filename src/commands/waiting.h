// What the commands tell the operator of the register's locks: the line of a session that waits
// for another's, and the line of a change that could not be locked at all.
#pragma once

#include "store/lock.h"

namespace commands {

// The listener every command gives the store.
class WaitLine final : public store::Listener {
 public:
  void waiting() override;
};

// "THE REGISTER CANNOT BE LOCKED (<the system's reason>): <consequence>" as a line, after a
// newline and `indent`.
void lockrefused(const char* indent, int error, const char* consequence);

}  // namespace commands
