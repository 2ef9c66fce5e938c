// vardock-passwd: sets the operator name, the operator password or the delete password in the
// working directory's vardock.conf, and manages its accounts.
#include <string>
#include <vector>

#include "passwdentry.h"
#include "process.h"

int main(int argc, char** argv) {
  startprocess();
  return passwd::toolmain(std::vector<std::string>(argv + 1, argv + argc));
}
