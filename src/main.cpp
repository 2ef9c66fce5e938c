// vardock: the convict register of a police station, at a text console.
#include <cstdio>
#include <cstring>

#include "console/terminal.h"
#include "process.h"
#include "program.h"

namespace {

constexpr char kUsage[] = "usage: vardock [--help] [--version]\n";

constexpr char kHelp[] =
    "usage: vardock [--help] [--version]\n"
    "\n"
    "The convict register of a police station, at a text console. Start it without arguments\n"
    "in the directory that holds the register: it signs the operator in, then works from a\n"
    "numbered menu (1 add, 2 search, 3 modify, 4 list, 5 delete records, 6 leave).\n"
    "\n"
    "Files in the working directory:\n"
    "  filename      the register, one 386-byte record after another\n"
    "  temp          a scratch copy, present only while a delete runs\n"
    "  vardock.conf  the operator name and the password hashes; created when absent with\n"
    "                operator kobu and both passwords zint (change them with vardock-passwd)\n"
    "\n"
    "Exit status: 0 when the program ends, 1 when vardock.conf cannot be read, parsed or\n"
    "created, 2 for an argument other than these.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  startprocess();
  // Arguments are settled before the terminal is touched, so --help never changes its mode.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vardock %s\n", VARDOCK_VERSION);
    return 0;
  }
  if (argc != 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  console::Terminal terminal;
  return vardock(terminal);
}
