// The operator's sign-in: three attempts against the installation's settings.
#pragma once

#include "settings/settings.h"

// Returns who signed in (the account's name and role), only once an account has; otherwise ends
// the program.
settings::Operator login();
