// The Windows console's half of the real console device; terminal.cpp is the POSIX terminal's.
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/terminal.h"

namespace console {

namespace {

// What the console control handler needs to put the keyboard back. It runs on a thread of its own
// and cannot reach the device object, so this is the one place where that state is kept at file
// scope. _getch switches the console input to raw for each key and back; a Ctrl-Break or a closed
// window during that read would leave it raw for the shell that started us.
struct ConsoleState {
  HANDLE in = INVALID_HANDLE_VALUE;
  DWORD mode = 0;
  void (*undo)() = nullptr;  // atabnormalend's
};
ConsoleState con;

void restoreconsole() {
  if (con.in != INVALID_HANDLE_VALUE) ::SetConsoleMode(con.in, con.mode);
}

// Restore, then let the default handler end the process as it would have.
BOOL WINAPI onctrl(DWORD) {
  if (con.undo) con.undo();
  restoreconsole();
  return FALSE;
}

unsigned chunk(std::size_t n) {
  return static_cast<unsigned>(n < INT_MAX ? n : INT_MAX);
}

void writeall(const char* p, std::size_t n) {
  while (n > 0) {
    int w = ::_write(1, p, chunk(n));
    if (w <= 0) return;  // output is gone; the dialogue goes on without it
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// How much of the UTF-8 text at p (n bytes) ends with a whole character: all of it, or up to the
// character that its last bytes begin and do not end.
std::size_t wholecharacters(const char* p, std::size_t n) {
  std::size_t at = n;
  std::size_t continuation = 0;
  while (at > 0 && continuation < 3 && (static_cast<unsigned char>(p[at - 1]) & 0xc0) == 0x80) {
    --at;
    ++continuation;
  }
  if (at == 0) return n;
  const unsigned lead = static_cast<unsigned char>(p[at - 1]);
  const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  return length > continuation + 1 ? at - 1 : n;
}

// UTF-8 text to the console through its wide call, which shows every character whatever the
// console's code page.
void writewide(HANDLE out, const char* p, std::size_t n) {
  while (n > 0) {
    std::size_t part = n < 4096 ? n : 4096;
    part = wholecharacters(p, part) > 0 ? wholecharacters(p, part) : part;
    wchar_t wide[4096];
    const int count = ::MultiByteToWideChar(CP_UTF8, 0, p, static_cast<int>(part), wide, 4096);
    for (int done = 0; done < count;) {
      DWORD written = 0;
      if (!::WriteConsoleW(out, wide + done, static_cast<DWORD>(count - done), &written, nullptr) ||
          written == 0)
        return;  // output is gone; the dialogue goes on without it
      done += static_cast<int>(written);
    }
    p += part;
    n -= part;
  }
}

bool isconsole(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode);
}

}  // namespace

// Code page 65001 is UTF-8; any other holds a letter or sign in each of the bytes 0x80-0xff, and
// the console takes none of them for a control.
Charset terminalcharset() {
  return ::GetConsoleOutputCP() == CP_UTF8 ? Charset::utf8 : Charset::codepage;
}

struct Terminal::System {
  int stdinmode = -1;   // fd 0's translation mode before ours, put back on exit
  int stdoutmode = -1;  // and fd 1's
  // Once an encoding is declared, standard input and output that are the console are read and
  // written in UTF-16 through its wide calls, and given and taken here as UTF-8.
  HANDLE widein = INVALID_HANDLE_VALUE;
  HANDLE wideout = INVALID_HANDLE_VALUE;
  std::string typed;  // UTF-8 read from the console and not yet taken
  wchar_t high = 0;   // the first half of a surrogate pair whose second is still to come
};

void atabnormalend(void (*undo)()) {
  con.undo = undo;
}

Terminal::Terminal() : system_(new System) {
  // Bytes as typed, so the reader, not the runtime, takes the '\r' off "\r\n" and never stops at a
  // Ctrl-Z inside a piped file.
  system_->stdinmode = ::_setmode(0, _O_BINARY);
  std::fflush(stdout);
  system_->stdoutmode = ::_setmode(1, _O_BINARY);
  // The keyboard even when standard input is redirected, as _getch reads it.
  HANDLE in = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  setcharset(terminalcharset());
  if (in != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &con.mode)) {
    con.in = in;
    ::SetConsoleCtrlHandler(onctrl, TRUE);
  } else if (in != INVALID_HANDLE_VALUE) {
    ::CloseHandle(in);
  }
}

Terminal::~Terminal() {
  flush();
  if (con.in != INVALID_HANDLE_VALUE) {
    ::SetConsoleCtrlHandler(onctrl, FALSE);
    restoreconsole();
    ::CloseHandle(con.in);
    con.in = INVALID_HANDLE_VALUE;
  }
  if (system_->stdinmode != -1) ::_setmode(0, system_->stdinmode);
  if (system_->stdoutmode != -1) ::_setmode(1, system_->stdoutmode);
}

bool Terminal::keyboard() const {
  return con.in != INVALID_HANDLE_VALUE;
}

int Terminal::key() {
  flush();
  if (con.in == INVALID_HANDLE_VALUE) return -1;  // no keyboard: no key can ever come
  int c = ::_getch();
  return c >= 0 && c <= 255 ? c : -1;
}

void Terminal::declared() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (isconsole(in)) system_->widein = in;
  if (isconsole(out)) {
    flush();
    system_->wideout = out;
    setcharset(Charset::utf8);
  }
}

bool Terminal::fromterminal(std::string_view typed, std::string& utf8, std::size_t* bad) {
  return Device::fromterminal(typed, utf8, bad);
}

void Terminal::toterminal(std::string_view utf8, std::string& out) {
  Device::toterminal(utf8, out);
}

std::size_t Terminal::input(char* buf, std::size_t n) {
  flush();
  if (system_->widein == INVALID_HANDLE_VALUE) {
    int r = ::_read(0, buf, chunk(n));
    return r > 0 ? static_cast<std::size_t>(r) : 0;
  }
  std::string& typed = system_->typed;
  while (typed.empty()) {
    wchar_t wide[1024];
    wide[0] = system_->high;
    const DWORD at = system_->high != 0 ? 1 : 0;
    DWORD got = 0;
    if (!::ReadConsoleW(system_->widein, wide + at, 1024 - at, &got, nullptr) || got == 0) return 0;
    DWORD count = at + got;
    // A pair cut by the end of the read is whole only with the next one.
    system_->high = wide[count - 1] >= 0xd800 && wide[count - 1] <= 0xdbff ? wide[count - 1] : 0;
    if (system_->high != 0) --count;
    char utf8[1024 * 3];
    const int len = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(count), utf8,
                                          sizeof utf8, nullptr, nullptr);
    if (len > 0) typed.append(utf8, static_cast<std::size_t>(len));
  }
  const std::size_t taken = n < typed.size() ? n : typed.size();
  std::memcpy(buf, typed.data(), taken);
  typed.erase(0, taken);
  return taken;
}

// fd 1 is binary: a text-mode write to the console may recode the bytes from the ANSI code page
// (wine's msvcrt does), where the console itself takes them in its own code page, the one they
// were typed in. The text mode's one other change, "\n" to "\r\n", is made here.
void Terminal::output(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (outlen_ + 2 > sizeof out_) flush();
    if (bytes[i] == '\n') out_[outlen_++] = '\r';
    out_[outlen_++] = bytes[i];
  }
}

void Terminal::flush() {
  if (system_->wideout == INVALID_HANDLE_VALUE) {
    writeall(out_, outlen_);
    outlen_ = 0;
    return;
  }
  // A character cut by the end of the buffer waits there for the rest of it.
  const std::size_t whole = wholecharacters(out_, outlen_);
  writewide(system_->wideout, out_, whole);
  std::memmove(out_, out_ + whole, outlen_ - whole);
  outlen_ -= whole;
}

// The console takes every write at once: nothing like a stopped terminal holds its writer up.
void Terminal::outputnowait(const char* bytes, std::size_t n) {
  output(bytes, n);
  flush();
}

void Terminal::screenclear() {
  // What was written before the clear must reach the screen before it is blanked.
  flush();
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (out == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(out, &info)) return;
  DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  COORD home = {0, 0};
  DWORD done = 0;
  ::FillConsoleOutputCharacterA(out, ' ', cells, home, &done);
  ::FillConsoleOutputAttribute(out, info.wAttributes, cells, home, &done);
  ::SetConsoleCursorPosition(out, home);
}

}  // namespace console
