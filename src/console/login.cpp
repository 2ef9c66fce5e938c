// PLACEHOLDER until the sign-in is written; must not land.
#include "console/login.h"

void login() {}
