// vardock: the convict register of a police station, at a text console.
#include <cstdio>
#include <cstring>

#include "console/terminal.h"
#include "process.h"
#include "program.h"
#include "store/datafile.h"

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
    "                operator kobu and both passwords zint (change them with vardock-passwd);\n"
    "                its line encoding = utf-8|cp850|cp1252|cp437 is set by vardock-admin\n"
    "\n"
    "Exit status: 0 when the program ends, 1 when it has no terminal for its keys or\n"
    "vardock.conf cannot be read, parsed or created, or is unsafe, 2 for an argument other\n"
    "than these.\n"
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
  // A delete ended by a signal must not leave its scratch file behind.
  console::atabnormalend(store::removescratchnow);
  console::Terminal terminal;
  // Without one (cron, a service, setsid) no key could ever come: say so before the sign-in, rather
  // than end at its first key read as if the operator had gone.
  if (!terminal.keyboard()) {
    std::fputs(
        "vardock: no terminal to read keys from; vardock needs one, so start it in a terminal\n",
        stderr);
    return 1;
  }
  return vardock(terminal);
}
