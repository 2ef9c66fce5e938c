// The operator's sign-in: three attempts against the installation's settings.
#pragma once

// Returns only when the operator is signed in; otherwise ends the program.
void login();
