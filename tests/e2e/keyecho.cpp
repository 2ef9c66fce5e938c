// A small program for the pty harness's self-test: it reads keys from /dev/tty the way the console
// does (non-canonical, no echo, ICRNL off) or lines from standard input, and prints what arrived.
//   keyecho key N    N keys, each after "key? ", printed as "key=CODE"; restores the terminal
//   keyecho hold     key mode, prints "held", then waits for a signal without restoring
//   keyecho line     lines from fd 0, each after "line? ", printed as "line=CODE CODE ..."; at end
//                    of input prints "eof" and exits 3
//   keyecho tty      prints whether fds 0 and 1 are terminals and whether /dev/tty opens
//   keyecho spew N   N lines of 63 letters and a newline, then "end"
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void out(const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(1, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::exit(2);
    done += static_cast<std::size_t>(n);
  }
}

ssize_t read_byte(int fd, unsigned char& c) {
  ssize_t n;
  do {
    n = read(fd, &c, 1);
  } while (n < 0 && errno == EINTR);
  return n;
}

int open_tty() {
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    out(std::string("no tty: ") + std::strerror(errno) + "\n");
    std::exit(2);
  }
  return fd;
}

termios key_mode(int tty) {
  termios saved;
  if (tcgetattr(tty, &saved) < 0) std::exit(2);
  termios raw = saved;
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_iflag &= ~ICRNL;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(tty, TCSANOW, &raw) < 0) std::exit(2);
  return saved;
}

int keys(int count) {
  int tty = open_tty();
  termios saved = key_mode(tty);
  for (int i = 0; i < count; ++i) {
    out("key? ");
    unsigned char c;
    if (read_byte(tty, c) != 1) {
      out("eof\n");
      break;
    }
    out("key=" + std::to_string(c) + "\n");
  }
  tcsetattr(tty, TCSANOW, &saved);
  close(tty);
  return 0;
}

int hold() {
  int tty = open_tty();
  key_mode(tty);
  out("held\n");
  for (;;) pause();
}

int lines() {
  for (;;) {
    out("line? ");
    std::string codes;
    unsigned char c;
    ssize_t n;
    while ((n = read_byte(0, c)) == 1) {
      codes += (codes.empty() ? "" : " ") + std::to_string(c);
      if (c == '\n') break;
    }
    if (!codes.empty()) out("line=" + codes + "\n");
    if (n != 1) {
      out("eof\n");
      return 3;
    }
  }
}

int ttys() {
  int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  out("stdin=" + std::to_string(isatty(0)) + " stdout=" + std::to_string(isatty(1)) +
      " devtty=" + std::to_string(tty >= 0 ? 1 : 0) + "\n");
  if (tty >= 0) close(tty);
  return 0;
}

int spew(long count) {
  std::string line;
  for (int i = 0; i < 63; ++i) line += static_cast<char>('a' + i % 26);
  line += '\n';
  for (long i = 0; i < count; ++i) out(line);
  out("end\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  long n = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1;
  if (mode == "key") return keys(static_cast<int>(n));
  if (mode == "hold") return hold();
  if (mode == "line") return lines();
  if (mode == "tty") return ttys();
  if (mode == "spew") return spew(n);
  out("usage: keyecho key N | hold | line | tty | spew N\n");
  return 2;
}
