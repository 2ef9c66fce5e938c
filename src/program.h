// The whole program on the current console device: settings, sign-in, banner and main menu.
#pragma once

// Returns the exit status. Every end of the dialogue (leaving, a refused sign-in or delete
// password, the end of input) comes back here, so a test can run the program in-process.
int vardock();
