// The POSIX terminal's half of the real console device; wincon.cpp is the Windows console's.
#include "console/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/keymode.h"
#include "console/keyreader.h"

namespace console {

namespace {

// Key mode: one byte at a time, unechoed, and Enter arriving as the carriage return it is. The
// signal keys (Ctrl-C, Ctrl-Z) keep working, and output processing is left as it was.
termios keymode(const termios& own) {
  termios t = own;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON      // bytes as they come, not lines
                                      | ECHO      // nothing typed shows
                                      | ECHONL);  // not even a newline
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL       // Enter stays 13, not 10
                                      | INLCR     // a typed 10 stays 10, not 13
                                      | IGNCR);   // and a 13 is never dropped
  t.c_cc[VMIN] = 1;                               // a read returns after one byte
  t.c_cc[VTIME] = 0;                              // and waits for it as long as it takes
  return t;
}

void writeall(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // output is gone; the dialogue goes on without it
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Writes what the descriptor (non-blocking) takes now: the count.
std::size_t writesome(int fd, const char* p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;  // EAGAIN: the terminal is stopped or full; or output is gone
    done += static_cast<std::size_t>(w);
  }
  return done;
}

// Standard output once more, when it is a terminal, as an open file of its own that never blocks:
// O_NONBLOCK on standard output itself would change it for the shell and everything else that
// shares it.
struct NowaitFd {
  NowaitFd()
      : fd(::isatty(STDOUT_FILENO)
               ? ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
               : -1) {
    // Of another terminal than standard output's, it would write elsewhere.
    struct stat own, again;
    if (fd >= 0 && (::fstat(STDOUT_FILENO, &own) != 0 || ::fstat(fd, &again) != 0 ||
                    own.st_rdev != again.st_rdev)) {
      ::close(fd);
      fd = -1;
    }
  }
  ~NowaitFd() {
    if (fd >= 0) ::close(fd);
  }
  NowaitFd(const NowaitFd&) = delete;
  NowaitFd& operator=(const NowaitFd&) = delete;
  int fd;
};

bool utf8name(const char* codeset) {
  std::string name;
  for (const char* p = codeset; *p != '\0'; ++p)
    if (*p != '-' && *p != '_') name += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
  return name == "utf8";
}

// The controlling terminal, opened for keys and closed once its key mode has been put back.
struct TtyFd {
  TtyFd() : fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~TtyFd() {
    if (fd >= 0) ::close(fd);
  }
  TtyFd(const TtyFd&) = delete;
  TtyFd& operator=(const TtyFd&) = delete;
  int fd;
};

// The name of the charset the locale gives the terminal, as nl_langinfo or the locale's name has it
// ("" when the locale names none). Only asked: the program's own locale stays "C". A locale this
// machine does not have is taken at its word.
std::string terminalcodeset() {
  const std::string before = setlocale(LC_CTYPE, nullptr);
  if (setlocale(LC_CTYPE, "") != nullptr) {
    std::string codeset = nl_langinfo(CODESET);
    setlocale(LC_CTYPE, before.c_str());
    return codeset;
  }
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value == nullptr || *value == '\0') continue;
    std::string name(value);
    std::string::size_type dot = name.find('.');
    return dot == std::string::npos ? std::string()
                                    : name.substr(dot + 1, name.find('@') - dot - 1);
  }
  return std::string();
}

// A converter of iconv's, closed when it goes; not valid when the system has none for the pair.
struct Converter {
  Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool valid() const { return reinterpret_cast<std::intptr_t>(cd) != -1; }

  // All of in, or false at the first byte that it cannot convert (*bad its offset in `in`).
  bool convert(std::string_view in, std::string& out, std::size_t* bad) {
    out.clear();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(in.data());
    std::size_t il = in.size();
    while (il > 0) {
      char buf[256];
      char* op = buf;
      std::size_t ol = sizeof buf;
      const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
      out.append(buf, static_cast<std::size_t>(op - buf));
      if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
        if (bad) *bad = static_cast<std::size_t>(ip - in.data());
        return false;
      }
    }
    char buf[32];
    char* op = buf;
    std::size_t ol = sizeof buf;
    iconv(cd, nullptr, nullptr, &op, &ol);  // the shift back to the initial state, if any
    out.append(buf, static_cast<std::size_t>(op - buf));
    return true;
  }

  iconv_t cd;
};

// Line mode for UTF-8 text: the terminal's own settings, with an erase that takes back a whole
// character rather than its last byte.
termios utf8lines(const termios& own) {
  termios t = own;
  t.c_iflag |= IUTF8;
  return t;
}

}  // namespace

Charset terminalcharset() {
  return utf8name(terminalcodeset().c_str()) ? Charset::utf8 : Charset::eightbit;
}

namespace {

// How the text of a terminal whose charset is not UTF-8 is converted, once an encoding is
// declared: both ways through iconv, or when the system has no converter for the charset, as
// ASCII.
struct Recoding {
  explicit Recoding(const std::string& codeset)
      : totext("UTF-8", codeset.c_str()), toterminal(codeset.c_str(), "UTF-8") {}
  Converter totext;
  Converter toterminal;
};

}  // namespace

struct Terminal::System {
  System() : keys(tty.fd, keymode, TCSANOW) {
    // A write to a closed standard output fails with EPIPE instead of ending the process.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &pipe);
  }
  ~System() { sigaction(SIGPIPE, &pipe, nullptr); }

  struct sigaction pipe;  // SIGPIPE's disposition before ours
  TtyFd tty;
  NowaitFd nowait;
  KeyMode keys;  // goes before tty does
  KeyReader reader{tty.fd};
  std::unique_ptr<Recoding> recoding;  // once an encoding is declared, on a terminal not in UTF-8
};

void atabnormalend(void (*undo)()) {
  atendingsignal(undo);
}

Terminal::Terminal() : system_(new System) {
  setcharset(terminalcharset());
}

Terminal::~Terminal() {
  flush();
}

void Terminal::declared() {
  const std::string codeset = terminalcodeset();
  if (utf8name(codeset.c_str())) {
    system_->keys.lines(utf8lines);
    return;
  }
  if (!system_->recoding) system_->recoding.reset(new Recoding(codeset));
}

bool Terminal::fromterminal(std::string_view typed, std::string& utf8, std::size_t* bad) {
  Recoding* r = system_->recoding.get();
  if (r == nullptr) return Device::fromterminal(typed, utf8, bad);
  if (r->totext.valid()) return r->totext.convert(typed, utf8, bad);
  utf8.clear();
  for (std::size_t at = 0; at < typed.size(); ++at) {
    if (static_cast<unsigned char>(typed[at]) >= 0x80) {
      if (bad) *bad = at;
      return false;
    }
    utf8 += typed[at];
  }
  return true;
}

void Terminal::toterminal(std::string_view utf8, std::string& out) {
  Recoding* r = system_->recoding.get();
  if (r == nullptr) return Device::toterminal(utf8, out);
  out.clear();
  std::string one;
  // A character at a time, so that one the terminal's charset has not is one '?'.
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t n = store::utf8charlen(utf8, at);
    if (n == 0) n = 1;
    const std::string_view c = utf8.substr(at, n);
    if (n == 1 && static_cast<unsigned char>(c[0]) < 0x80)
      out += c[0];
    else if (r->toterminal.valid() && r->toterminal.convert(c, one, nullptr))
      out += one;
    else
      out += '?';
    at += n;
  }
}

bool Terminal::keyboard() const {
  return system_->keys.usable();
}

// Key mode lasts from one key read to the next and ends only when a line is read or the program
// ends: a key typed between two reads of a masked entry is then never echoed by the terminal.
int Terminal::key() {
  if (!system_->keys.usable()) {
    flush();
    return -1;  // no keyboard: no key can ever come
  }
  system_->keys.enter();
  flush();
  return system_->reader.key();
}

std::size_t Terminal::input(char* buf, std::size_t n) {
  system_->keys.leave();
  flush();
  for (;;) {
    ssize_t r = ::read(STDIN_FILENO, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return 0;
  }
}

void Terminal::output(const char* bytes, std::size_t n) {
  if (n > sizeof out_ - outlen_) flush();
  if (n >= sizeof out_) {
    writeall(STDOUT_FILENO, bytes, n);
    return;
  }
  std::memcpy(out_ + outlen_, bytes, n);
  outlen_ += n;
}

void Terminal::flush() {
  writeall(STDOUT_FILENO, out_, outlen_);
  outlen_ = 0;
}

void Terminal::outputnowait(const char* bytes, std::size_t n) {
  const int fd = system_->nowait.fd;
  if (fd < 0) {
    output(bytes, n);
    flush();
    return;
  }
  const std::size_t done = writesome(fd, out_, outlen_);
  std::memmove(out_, out_ + done, outlen_ - done);
  outlen_ -= done;
  if (outlen_ == 0) writesome(fd, bytes, n);
}

void Terminal::screenclear() {
  output(kClearSequence, sizeof kClearSequence - 1);
}

}  // namespace console
