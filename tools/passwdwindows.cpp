// vardock-passwd on the Windows console; passwdposix.cpp is the POSIX terminal's half. Keys come
// from _getch, which takes them unechoed one at a time and gives Ctrl-C as the key 3, not as a
// signal; prompts go to the console's screen.
#include <conio.h>
#include <windows.h>

#include <cstring>

#include "passwdterminal.h"

namespace passwd {

// Standard input is the console itself, not a file or pipe. (_isatty would also take the NUL
// device for a person, and wine's console for none.)
bool interactive() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

int openterminal() {
  return -1;
}

// To the console's screen, as /dev/tty is elsewhere, even when standard output is redirected.
void say(int, const char* text) {
  HANDLE out =
      ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD n = static_cast<DWORD>(std::strlen(text));
  DWORD written = 0;
  while (n > 0 && ::WriteFile(out, text, n, &written, nullptr) && written > 0) {
    text += written;
    n -= written;
  }
  ::CloseHandle(out);
}

// _getch switches the console to raw input for each key and back; its mode as it was comes back
// when RawKeys goes out of scope, even if a key read was cut short.
struct RawKeys::System {
  HANDLE in = INVALID_HANDLE_VALUE;
  DWORD saved = 0;
  bool active = false;
};

RawKeys::RawKeys(int) : system_(new System) {
  system_->in =
      ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  system_->active =
      system_->in != INVALID_HANDLE_VALUE && ::GetConsoleMode(system_->in, &system_->saved);
}

RawKeys::~RawKeys() {
  if (system_->active) ::SetConsoleMode(system_->in, system_->saved);
  if (system_->in != INVALID_HANDLE_VALUE) ::CloseHandle(system_->in);
}

bool RawKeys::active() const {
  return system_->active;
}

// One key; false when no console can give one.
bool waitkey(int, char& c) {
  int k = ::_getch();
  if (k < 0 || k > 255) return false;
  c = static_cast<char>(k);
  return true;
}

}  // namespace passwd
