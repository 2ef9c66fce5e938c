// vardock: the convict register of a police station, at a text console.
#include "console/terminal.h"
#include "program.h"

int main() {
  console::Terminal terminal;
  console::DeviceScope scope(terminal);
  return vardock();
}
