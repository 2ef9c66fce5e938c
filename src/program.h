// The whole program on one console device: settings, sign-in, banner and main menu.
#pragma once

#include "console/device.h"

// Runs the program with `device` as the current device and returns the exit status. Every end of
// the dialogue (leaving, a refused sign-in or delete password, the end of input) comes back here,
// so a test can run the program in-process.
int vardock(console::Device& device);
