// A program under a pseudo-terminal, driven as a person would: wait for a prompt, then type.
// Single-threaded: every read is a poll with a deadline, so a test never hangs on the program.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace e2e {

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// How a child process ended.
struct Status {
  bool exited = false;
  int code = -1;
  bool signaled = false;
  int signal = 0;
  bool core = false;       // killed, and a core file was written
  bool timed_out = false;  // wait gave up and killed it with SIGKILL
  std::string str() const;
};

testing::AssertionResult exited_with(const Status& s, int code);
testing::AssertionResult killed_by(const Status& s, int sig);

// Cooked mode with echo, as a fresh terminal window has it (^C, ^\, ^D, DEL erase, ^U kill).
termios sane_termios();
// Compares c_iflag, c_oflag, c_cflag, c_lflag and c_cc; the failure names every difference.
testing::AssertionResult same_termios(const termios& expected, const termios& actual);

enum class Input { terminal, pipe, file };
enum class Output { terminal, pipe };
// Which transcript to look at: what went to standard output, or what the terminal showed (stderr
// and echo). With Output::terminal the two are the same stream.
enum class Stream { out, tty };

struct Options {
  std::string path;               // run as is, no PATH search; argv[0] is this path
  std::vector<std::string> args;  // argv[1..]
  std::string cwd;                // empty: stay in the test's directory
  // Added to the test's environment (TERM is set to xterm first): "NAME=value" sets, "NAME" unsets.
  std::vector<std::string> env;
  Input in = Input::terminal;
  std::string in_file;  // for Input::file
  Output out = Output::terminal;
  unsigned short rows = 24;
  unsigned short cols = 80;
  termios tio = sane_termios();
  // Resource limits set in the child before exec, after the harness's own (no core files).
  struct Limit {
    int resource;  // RLIMIT_FSIZE, RLIMIT_CORE, RLIMIT_AS...
    rlim_t soft, hard;
  };
  std::vector<Limit> limits;
};

// The test's environment with TERM=xterm and then `extra` applied ("NAME=value" sets, "NAME"
// unsets), as the harness's children get it.
std::vector<std::string> child_environment(const std::vector<std::string>& extra);

class Pty {
 public:
  // The child gets the terminal as its controlling terminal and as fds 0, 1 and 2, its own session,
  // default signal dispositions, an empty signal mask and no core files (unless options.limits
  // says otherwise). Throws std::runtime_error
  // when the terminal cannot be made, or chdir or exec fails in the child.
  static Pty spawn(const std::string& path, const std::vector<std::string>& args,
                   const std::string& cwd, const std::vector<std::string>& extraenv = {});
  static Pty start(const Options& options);

  // Kills the child's process group with SIGKILL and reaps the child unless wait already did.
  ~Pty();
  Pty(Pty&& other) noexcept;
  Pty& operator=(Pty&&) = delete;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  pid_t pid() const { return pid_; }

  // Reads until `text` appears after the end of the previous match on that stream. Fails at once if
  // the stream ends first, else after timeout_s; the message shows what was seen since the last
  // match. On success before() holds the text between the previous match and this one. Matches raw
  // bytes: a newline written to the terminal arrives as "\r\n".
  testing::AssertionResult expect(const std::string& text, double timeout_s = 10);
  testing::AssertionResult expect(Stream stream, const std::string& text, double timeout_s = 10);
  const std::string& before() const { return before_; }

  // Types bytes on the terminal. Enter is "\r": canonical mode's ICRNL makes it "\n", key mode sees
  // 13. Throws std::runtime_error if the program stops reading for timeout_s or the terminal is
  // gone.
  void send(const std::string& bytes, double timeout_s = 10);
  void sendline(const std::string& line, double timeout_s = 10) { send(line + "\r", timeout_s); }

  // Standard input when it is a pipe (Input::pipe); closing it is end of input for the child.
  void write_stdin(const std::string& bytes, double timeout_s = 10);
  void close_stdin();

  // Everything read so far, raw; see normalise.
  const std::string& transcript(Stream stream = Stream::out) const;
  // "\r\n" (the terminal's ONLCR) becomes "\n", and every occurrence of each of `strip` is removed.
  static std::string normalise(const std::string& text, const std::vector<std::string>& strip = {});

  // The terminal's current settings, read through the master side; valid after the child has gone.
  termios termios_now() const;

  void kill(int sig);
  // Reaps the child, reading its output meanwhile so it cannot block on a full terminal. On timeout
  // kills its process group with SIGKILL and reports timed_out. Once reaped, returns the same
  // status.
  Status wait(double timeout_s = 10);
  // Reads until every output stream has ended.
  testing::AssertionResult drain(double timeout_s = 10);
  // Reads until no output has come for quiet_s.
  testing::AssertionResult wait_quiet(double quiet_s, double timeout_s = 10);

 private:
  Pty() = default;
  bool pump(double timeout_s);
  bool ended(Stream stream) const;
  // Reaps the child if it has ended; with Reap::wait, waits for it to end first.
  enum class Reap { wait, ifended };
  bool reap(Reap how);
  std::string& text(Stream stream);
  std::size_t& mark(Stream stream);
  void write_all(int fd, const std::string& bytes, double timeout_s, const char* what);

  pid_t pid_ = -1;
  bool reaped_ = true;
  Status status_;
  Fd master_;
  Fd out_;  // read end of the stdout pipe (Output::pipe)
  Fd in_;   // write end of the stdin pipe (Input::pipe)
  bool stdin_piped_ = false;
  bool tty_ended_ = false;
  bool out_ended_ = false;
  std::string tty_text_;
  std::string out_text_;
  std::size_t tty_mark_ = 0;
  std::size_t out_mark_ = 0;
  std::string before_;
};

}  // namespace e2e
