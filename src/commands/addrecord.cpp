// PLACEHOLDER until the command is written; must not land.
#include "commands/commands.h"

void addrecord() {}
