/*
 * Runs a program on a pseudo-terminal and lets a test feed it input and check what it prints and
 * how it ends. Pty::start prepares everything first, forks, and learns through a close-on-exec
 * pipe whether the program was really executed. From then on pump moves output into per-stream
 * text buffers, and expect, write_all, wait, drain and wait_quiet loop over it against
 * steady-clock deadlines. reap collects the exit status once and sets reaped_, which guards later
 * signals and waits because the process id is no longer the program's own. Destroying an unreaped
 * Pty kills the program and waits for it.
 */
#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// A negative timeout counts as zero. The waiting loops look at their condition before the clock,
// so even a zero timeout gets one check of what has already arrived.
Clock::time_point deadline_after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(std::max(seconds, 0.0)));
}

double left_until(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// Rounds up, so 0.0004 s becomes 1 ms rather than a zero that would make the caller spin until its
// deadline. The result is never negative, which poll would take as no time limit.
int to_ms(double seconds) {
  if (seconds <= 0) return 0;
  double ms = std::ceil(seconds * 1000);
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Reads errno when called, so nothing that could change errno may come between the failing call
// and this one.
std::runtime_error sys_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Test output must stay readable whatever the program wrote: control bytes are shown escaped.
std::string shown(const std::string& s, std::size_t limit = 2000) {
  std::string out;
  std::size_t from = 0;
  // The tail is kept because the latest output tells most about a failed wait: 2500 bytes with a
  // limit of 2000 start at byte 500, with the dots placed before the opening quote.
  if (s.size() > limit) {
    from = s.size() - limit;
    out = "...";
  }
  out += '"';
  for (std::size_t i = from; i < s.size(); ++i) {
    // Without this conversion a byte above 0x7f could be negative where char is signed, and would
    // print with leading ff digits instead of as, say, \xe9.
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\x1b':
        out += "\\e";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + '"';
}

// fds 0-2 may be closed in the test process (CI has no standard input), so a new descriptor could
// land there and be clobbered by the child's own dup2 onto 0 and 1.
Fd above_stdio(int fd) {
  if (fd < 0 || fd > 2) return Fd(fd);
  // Takes the lowest free descriptor from 3 upwards. On failure the returned Fd is invalid, and
  // errno is carried past close so that the caller can still report the cause.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  close(fd);
  errno = saved;
  return Fd(moved);
}

void make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // Close-on-exec keeps these ends out of the executed program; it gets only the copies that
  // put_on places on 0 and 1.
  if (pipe2(fds, O_CLOEXEC) < 0) throw sys_error("pipe2");
  Fd r(fds[0]);
  Fd w(fds[1]);
  read_end = above_stdio(r.release());
  write_end = above_stdio(w.release());
  if (!read_end.valid() || !write_end.valid()) throw sys_error("fcntl");
}

void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw sys_error("fcntl");
}

// Blocks SIGPIPE around a write to the stdin pipe, so a program that closed its standard input
// gives EPIPE here instead of killing the test, and swallows the signal that write raised.
class SigpipeGuard {
 public:
  // The signal is blocked before looking at what is pending, so one that is pending already is
  // known to come from elsewhere and is left for its owner.
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    // The signal has to be consumed before the old mask returns, or unblocking would deliver it.
    // The zero timeout keeps sigtimedwait from ever blocking.
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      timespec zero{0, 0};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

// What the child sends back on the close-on-exec pipe when it cannot get as far as exec.
struct ChildFailure {
  int stage;
  int error;
};
enum Stage { stage_stdin = 1, stage_stdout, stage_chdir, stage_limit, stage_exec };

const char* stage_name(int stage) {
  switch (stage) {
    case stage_stdin:
      return "redirecting standard input";
    case stage_stdout:
      return "redirecting standard output";
    case stage_chdir:
      return "chdir";
    case stage_limit:
      return "setrlimit";
    default:
      return "exec";
  }
}

// Everything the child needs, made before fork: after it only async-signal-safe calls.
struct ChildPlan {
  // These pointers are borrowed from the Options and from locals in start. They stay usable in the
  // child because fork copies the memory they point into.
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // null: stay
  int in_fd;        // -1: the terminal
  int out_fd;       // -1: the terminal
  int report_fd;
  const Options::Limit* limits;
  std::size_t nlimits;
};

[[noreturn]] void child_fail(const ChildPlan& plan, int stage) {
  // errno is saved first, since write may change it. The record is far below PIPE_BUF, so the
  // parent gets it whole or not at all.
  ChildFailure f{stage, errno};
  ssize_t n;
  do {
    n = write(plan.report_fd, &f, sizeof f);
  } while (n < 0 && errno == EINTR);
  // _exit skips exit handlers and stdio flushing, which would otherwise act on the child's copies
  // of the test process's state and could print buffered text twice.
  _exit(127);
}

// A dup2 onto itself would keep close-on-exec and lose the descriptor at exec.
bool put_on(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  // The copy made by dup2 does not carry close-on-exec, so it survives exec while the original is
  // closed there.
  return dup2(fd, target) == target;
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  // The test process's dispositions and mask would otherwise reach the program through exec.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  // Signals are unblocked only after the handlers are back to default, so none can run a test
  // handler inside the child.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // SIGQUIT and friends would leave core files in the test's directory.
  rlimit core;
  if (getrlimit(RLIMIT_CORE, &core) == 0) {
    // Only the soft limit is lowered. The plan's own limits are applied afterwards, so a test that
    // wants core files can raise it again up to the hard limit.
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
  }
  for (std::size_t i = 0; i < plan.nlimits; ++i) {
    rlimit l = {plan.limits[i].soft, plan.limits[i].hard};
    if (setrlimit(plan.limits[i].resource, &l) < 0) child_fail(plan, stage_limit);
  }
  // forkpty has already put the terminal on descriptors 0, 1 and 2. A descriptor of -1 leaves it
  // there, and standard error stays on the terminal in every case.
  if (plan.in_fd >= 0 && !put_on(plan.in_fd, 0)) child_fail(plan, stage_stdin);
  if (plan.out_fd >= 0 && !put_on(plan.out_fd, 1)) child_fail(plan, stage_stdout);
  if (plan.cwd != nullptr && chdir(plan.cwd) < 0) child_fail(plan, stage_chdir);
  // Returns only on failure. PATH is not searched, and a relative path is resolved after the
  // chdir, so against the new directory.
  execve(plan.path, plan.argv, plan.envp);
  child_fail(plan, stage_exec);
}

struct FlagName {
  tcflag_t bit;
  const char* name;
};

const FlagName kIflags[] = {{IGNBRK, "IGNBRK"},   {BRKINT, "BRKINT"}, {IGNPAR, "IGNPAR"},
                            {PARMRK, "PARMRK"},   {INPCK, "INPCK"},   {ISTRIP, "ISTRIP"},
                            {INLCR, "INLCR"},     {IGNCR, "IGNCR"},   {ICRNL, "ICRNL"},
                            {IXON, "IXON"},       {IXANY, "IXANY"},   {IXOFF, "IXOFF"},
                            {IMAXBEL, "IMAXBEL"}, {IUTF8, "IUTF8"}};
const FlagName kOflags[] = {{OPOST, "OPOST"}, {ONLCR, "ONLCR"},   {OCRNL, "OCRNL"},
                            {ONOCR, "ONOCR"}, {ONLRET, "ONLRET"}, {OFILL, "OFILL"}};
// Fields wider than one bit, such as CSIZE, are not listed; a difference in them still shows in
// the octal values that flag_difference prints.
const FlagName kCflags[] = {{CSTOPB, "CSTOPB"}, {CREAD, "CREAD"}, {PARENB, "PARENB"},
                            {PARODD, "PARODD"}, {HUPCL, "HUPCL"}, {CLOCAL, "CLOCAL"}};
const FlagName kLflags[] = {{ISIG, "ISIG"},       {ICANON, "ICANON"}, {ECHO, "ECHO"},
                            {ECHOE, "ECHOE"},     {ECHOK, "ECHOK"},   {ECHONL, "ECHONL"},
                            {NOFLSH, "NOFLSH"},   {TOSTOP, "TOSTOP"}, {ECHOCTL, "ECHOCTL"},
                            {ECHOPRT, "ECHOPRT"}, {ECHOKE, "ECHOKE"}, {FLUSHO, "FLUSHO"},
                            {PENDIN, "PENDIN"},   {IEXTEN, "IEXTEN"}};

struct CcName {
  int index;
  const char* name;
};
// Indexes that have no entry here are reported by number in same_termios.
const CcName kCcs[] = {
    {VINTR, "VINTR"},       {VQUIT, "VQUIT"},     {VERASE, "VERASE"}, {VKILL, "VKILL"},
    {VEOF, "VEOF"},         {VTIME, "VTIME"},     {VMIN, "VMIN"},     {VSTART, "VSTART"},
    {VSTOP, "VSTOP"},       {VSUSP, "VSUSP"},     {VEOL, "VEOL"},     {VREPRINT, "VREPRINT"},
    {VDISCARD, "VDISCARD"}, {VWERASE, "VWERASE"}, {VLNEXT, "VLNEXT"}, {VEOL2, "VEOL2"}};

// Appends nothing when the fields agree. A plus marks a flag set only in the actual value, a minus
// one set only in the expected value. On Linux, expecting ICANON and ECHO but finding ICANON alone
// gives "c_lflag 02, expected 012 (-ECHO)".
template <std::size_t N>
void flag_difference(std::string& out, const char* field, tcflag_t expected, tcflag_t actual,
                     const FlagName (&names)[N]) {
  if (expected == actual) return;
  char head[96];
  std::snprintf(head, sizeof head, "%s 0%o, expected 0%o", field, static_cast<unsigned>(actual),
                static_cast<unsigned>(expected));
  out += out.empty() ? "" : "; ";
  out += head;
  std::string which;
  for (const FlagName& f : names) {
    if ((expected & f.bit) != (actual & f.bit)) {
      which += which.empty() ? "" : " ";
      which += (actual & f.bit) ? "+" : "-";
      which += f.name;
    }
  }
  if (!which.empty()) out += " (" + which + ")";
}

}  // namespace

// Starts from the test's own environment, and later entries replace earlier ones. An entry without
// an equals sign removes the variable: {"TERM=dumb", "LANG"} yields TERM=dumb and no LANG.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  auto apply = [&env](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    // The equals sign belongs to the prefix so that setting TERM does not also erase TERMINFO.
    std::string prefix = name + "=";
    env.erase(std::remove_if(
                  env.begin(), env.end(),
                  [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; }),
              env.end());
    if (entry.find('=') != std::string::npos) env.push_back(entry);
  };
  // Applied before the caller's entries, so it is a default that they can override.
  apply("TERM=xterm");
  for (const std::string& entry : extra) apply(entry);
  return env;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// Takes ownership of fd and closes the descriptor held before, so fd must not be that same
// descriptor.
void Fd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

std::string Status::str() const {
  std::string s;
  if (exited) {
    s = "exited with status " + std::to_string(code);
  } else if (signaled) {
    s = "was killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    if (core) s += ", core dumped";
  } else {
    // reap leaves both flags clear when waitpid fails, for instance because something else has
    // collected the child.
    s = "ended in a way not known (already reaped elsewhere)";
  }
  if (timed_out) s += " after the wait for it timed out";
  return s;
}

testing::AssertionResult exited_with(const Status& s, int code) {
  if (s.exited && s.code == code && !s.timed_out) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "expected exit status " << code << ", but the program " << s.str();
}

// A timed-out status never matches, so the SIGKILL that wait sends itself cannot pass for the
// death a test expects.
testing::AssertionResult killed_by(const Status& s, int sig) {
  if (s.signaled && s.signal == sig && !s.timed_out) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "expected death by signal " << sig << " (" << strsignal(sig)
                                     << "), but the program " << s.str();
}

// Clearing the whole structure first gives the control characters not set below, such as VEOL, a
// defined value of zero, which Linux treats as disabled.
termios sane_termios() {
  termios t;
  std::memset(&t, 0, sizeof t);
  t.c_iflag = BRKINT | ICRNL | IXON | IMAXBEL | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  t.c_cc[VINTR] = 003;
  t.c_cc[VQUIT] = 034;
  t.c_cc[VERASE] = 0177;
  t.c_cc[VKILL] = 025;
  t.c_cc[VEOF] = 004;
  t.c_cc[VTIME] = 0;
  t.c_cc[VMIN] = 1;
  t.c_cc[VSTART] = 021;
  t.c_cc[VSTOP] = 023;
  t.c_cc[VSUSP] = 032;
  t.c_cc[VREPRINT] = 022;
  t.c_cc[VDISCARD] = 017;
  t.c_cc[VWERASE] = 027;
  t.c_cc[VLNEXT] = 026;
  // On Linux the speed is also kept in bits of c_cflag, so it has to be set after that field is
  // assigned or the assignment would wipe it out.
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

// Compares the four flag fields and all control characters, gathering every difference into one
// message. The line discipline and the separate speed fields are not compared.
testing::AssertionResult same_termios(const termios& expected, const termios& actual) {
  std::string diff;
  flag_difference(diff, "c_iflag", expected.c_iflag, actual.c_iflag, kIflags);
  flag_difference(diff, "c_oflag", expected.c_oflag, actual.c_oflag, kOflags);
  flag_difference(diff, "c_cflag", expected.c_cflag, actual.c_cflag, kCflags);
  flag_difference(diff, "c_lflag", expected.c_lflag, actual.c_lflag, kLflags);
  for (int i = 0; i < NCCS; ++i) {
    if (expected.c_cc[i] == actual.c_cc[i]) continue;
    std::string name = "c_cc[" + std::to_string(i) + "]";
    for (const CcName& c : kCcs) {
      if (c.index == i) name = std::string("c_cc[") + c.name + "]";
    }
    diff += diff.empty() ? "" : "; ";
    diff += name + " " + std::to_string(actual.c_cc[i]) + ", expected " +
            std::to_string(expected.c_cc[i]);
  }
  if (diff.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "terminal settings differ: " << diff;
}

Pty Pty::spawn(const std::string& path, const std::vector<std::string>& args,
               const std::string& cwd, const std::vector<std::string>& extraenv) {
  Options o;
  o.path = path;
  o.args = args;
  o.cwd = cwd;
  o.env = extraenv;
  return start(o);
}

Pty Pty::start(const Options& o) {
  std::vector<std::string> env = child_environment(o.env);
  std::vector<char*> argv;
  // By convention the first argument is the program's path. The casts only satisfy the signature
  // of execve, which does not modify the strings.
  argv.push_back(const_cast<char*>(o.path.c_str()));
  for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // envp points into the strings of env, so env must not change or go away before the fork.
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  Fd in_read, in_write, out_read, out_write, report_read, report_write;
  if (o.in == Input::pipe) make_pipe(in_read, in_write);
  if (o.in == Input::file) {
    in_read = above_stdio(open(o.in_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in_read.valid()) throw sys_error("open " + o.in_file);
  }
  if (o.out == Output::pipe) make_pipe(out_read, out_write);
  // This pipe reports a failed start. A successful exec closes the child's write end and the
  // parent reads end of file; otherwise child_fail writes a ChildFailure into it.
  make_pipe(report_read, report_write);

  ChildPlan plan{
      o.path.c_str(), argv.data(),     envp.data(),        o.cwd.empty() ? nullptr : o.cwd.c_str(),
      in_read.get(),  out_write.get(), report_write.get(), o.limits.data(),
      o.limits.size()};
  termios tio = o.tio;
  winsize ws;
  std::memset(&ws, 0, sizeof ws);
  ws.ws_row = o.rows;
  ws.ws_col = o.cols;

  int master = -1;
  // The settings and window size go in with the fork, so the program sees them from its first
  // instruction instead of racing with a later change.
  pid_t pid = forkpty(&master, nullptr, &tio, &ws);
  if (pid < 0) throw sys_error("forkpty");
  if (pid == 0) run_child(plan);

  // From here p owns the child, so any exception below makes its destructor kill and reap it. This
  // needs both pid_ and reaped_ set before the first call that can throw.
  Pty p;
  p.pid_ = pid;
  p.reaped_ = false;
  p.master_.reset(master);
  // Without this a program started later would inherit the master and keep this terminal open.
  if (fcntl(master, F_SETFD, FD_CLOEXEC) < 0) throw sys_error("fcntl");
  set_nonblocking(master);
  // The parent's copies of the child's ends must go. With report_write open the read below would
  // never see end of file, with out_write open pump would never see the output end, and with
  // in_read open a write to a program that closed its input would not give EPIPE.
  report_write.reset();
  in_read.reset();
  out_write.reset();

  ChildFailure failure;
  ssize_t n;
  do {
    // Blocks until the child has either executed the program, giving 0 bytes, or sent a full
    // failure record.
    n = read(report_read.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    // The child is already on its way to _exit, so this wait is short, and it leaves the
    // destructor nothing to kill.
    p.reap(Reap::wait);
    throw std::runtime_error(std::string("starting ") + o.path + ": " + stage_name(failure.stage) +
                             ": " + std::strerror(failure.error));
  }

  if (o.in == Input::pipe) {
    set_nonblocking(in_write.get());
    p.in_ = std::move(in_write);
    p.stdin_piped_ = true;
  }
  if (o.out == Output::pipe) {
    set_nonblocking(out_read.get());
    p.out_ = std::move(out_read);
  } else {
    // With no separate pipe there is nothing more to read here, so loops that wait for both
    // streams depend on the terminal alone.
    p.out_ended_ = true;
  }
  return p;
}

Pty::Pty(Pty&& other) noexcept
    : pid_(other.pid_),
      reaped_(other.reaped_),
      status_(other.status_),
      master_(std::move(other.master_)),
      out_(std::move(other.out_)),
      in_(std::move(other.in_)),
      stdin_piped_(other.stdin_piped_),
      tty_ended_(other.tty_ended_),
      out_ended_(other.out_ended_),
      tty_text_(std::move(other.tty_text_)),
      out_text_(std::move(other.out_text_)),
      tty_mark_(other.tty_mark_),
      out_mark_(other.out_mark_),
      before_(std::move(other.before_)) {
  // The moved-from object must look finished, or its destructor would kill the program that now
  // belongs to this one.
  other.pid_ = -1;
  other.reaped_ = true;
}

Pty::~Pty() {
  if (!reaped_ && pid_ > 0) {
    // The child is a session and group leader not yet reaped, so its group id is still its own.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait ends, and it leaves no zombie behind.
    reap(Reap::wait);
  }
}

// Asking for standard output when it is not piped gives the terminal's text, so tests can use
// Stream::out either way. mark, transcript and ended make the same choice and must stay in step,
// or a mark would be applied to the wrong buffer.
std::string& Pty::text(Stream stream) {
  return stream == Stream::out && out_.valid() ? out_text_ : tty_text_;
}

std::size_t& Pty::mark(Stream stream) {
  return stream == Stream::out && out_.valid() ? out_mark_ : tty_mark_;
}

const std::string& Pty::transcript(Stream stream) const {
  return stream == Stream::out && out_.valid() ? out_text_ : tty_text_;
}

bool Pty::ended(Stream stream) const {
  return stream == Stream::out && out_.valid() ? out_ended_ : tty_ended_;
}

// Waits up to timeout_s for output on any stream and reads what is there. True if anything came
// or a stream ended.
bool Pty::pump(double timeout_s) {
  pollfd fds[2];
  std::string* texts[2];
  bool* ends[2];
  nfds_t n = 0;
  // A finished stream is left out because its descriptor would stay ready and make poll return at
  // once, turning the callers' loops into busy ones. With both finished, poll merely sleeps for
  // the timeout.
  if (!tty_ended_) {
    fds[n] = {master_.get(), POLLIN, 0};
    texts[n] = &tty_text_;
    ends[n++] = &tty_ended_;
  }
  if (!out_ended_) {
    fds[n] = {out_.get(), POLLIN, 0};
    texts[n] = &out_text_;
    ends[n++] = &out_ended_;
  }
  int r = poll(n > 0 ? fds : nullptr, n, to_ms(timeout_s));
  if (r <= 0) return false;  // timeout, or EINTR: the caller loops on its own deadline
  bool got = false;
  for (nfds_t i = 0; i < n; ++i) {
    // Tests for any event, not just POLLIN, because a hang-up can arrive alone and the read is
    // what then discovers the end.
    if (fds[i].revents == 0) continue;
    char buf[4096];
    // Bounded, so a program that never stops writing cannot keep us here past a deadline.
    for (int reads = 0; reads < 16; ++reads) {
      ssize_t k = read(fds[i].fd, buf, sizeof buf);
      if (k > 0) {
        texts[i]->append(buf, static_cast<std::size_t>(k));
        got = true;
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // 0 on a pipe, EIO on the master once no process has the terminal open.
      *ends[i] = true;
      got = true;
      break;
    }
  }
  return got;
}

// Returns true once the outcome is settled, and false only when the program still runs and the
// caller chose not to wait. A failed waitpid also counts as settled, with a status that is neither
// exited nor signaled.
bool Pty::reap(Reap how) {
  if (reaped_) return true;
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &st, how == Reap::wait ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  reaped_ = true;
  status_ = Status{};
  if (r > 0 && WIFEXITED(st)) {
    status_.exited = true;
    status_.code = WEXITSTATUS(st);
  } else if (r > 0 && WIFSIGNALED(st)) {
    status_.signaled = true;
    status_.signal = WTERMSIG(st);
    status_.core = WCOREDUMP(st);
  }
  return true;
}

testing::AssertionResult Pty::expect(const std::string& needle, double timeout_s) {
  return expect(Stream::out, needle, timeout_s);
}

// Searches from the mark left by the previous match and moves it past the new one. With "hi\n$ x"
// and needle "$ ", the match is at 3, before_ becomes "hi\n" and the mark 5, so the next search
// starts at x. A failure leaves the mark alone, so the same text can be tried again.
testing::AssertionResult Pty::expect(Stream stream, const std::string& needle, double timeout_s) {
  std::string& t = text(stream);
  std::size_t& m = mark(stream);
  Clock::time_point deadline = deadline_after(timeout_s);
  const char* why = nullptr;
  for (;;) {
    // The search restarts at the mark each time, which finds a needle split across two reads. It
    // comes before the check for the end, so the last output is still matched.
    std::size_t at = t.find(needle, m);
    if (at != std::string::npos) {
      before_ = t.substr(m, at - m);
      m = at + needle.size();
      return testing::AssertionSuccess();
    }
    if (ended(stream)) {
      why = "the output ended first";
      break;
    }
    double left = left_until(deadline);
    if (left <= 0) {
      why = "timed out";
      break;
    }
    pump(left);
  }
  // Does not wait; it only lets the message say how the program ended if it already has.
  reap(Reap::ifended);
  testing::AssertionResult r = testing::AssertionFailure();
  r << "waiting " << timeout_s << " s for " << shown(needle) << " on "
    << (stream == Stream::out && out_.valid() ? "standard output" : "the terminal") << ": " << why
    << "; seen since the last match (" << t.size() - m << " bytes): " << shown(t.substr(m));
  if (reaped_) r << "; the program " << status_.str();
  return r;
}

// Expects a nonblocking descriptor, since otherwise a full buffer would hold write past the
// deadline. Partial writes continue from done, and a timeout throws with the count written so far.
void Pty::write_all(int fd, const std::string& bytes, double timeout_s, const char* what) {
  Clock::time_point deadline = deadline_after(timeout_s);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw sys_error(what);
    double left = left_until(deadline);
    if (left <= 0) {
      throw std::runtime_error(std::string(what) + ": timed out, the program is not reading (" +
                               std::to_string(done) + " of " + std::to_string(bytes.size()) +
                               " bytes written)");
    }
    // Keep reading its output, so a program blocked on writing to us gets to read again.
    pollfd room{fd, POLLOUT, 0};
    // The short wait brings pump round again even if no room appears, which matters when the
    // program cannot read until its own output is taken.
    poll(&room, 1, to_ms(std::min(left, 0.01)));
    pump(0);
  }
}

// Bytes written to the master arrive as if typed, so they pass through the terminal's settings:
// while ISIG is on, the VINTR character raises SIGINT instead of being read.
void Pty::send(const std::string& bytes, double timeout_s) {
  write_all(master_.get(), bytes, timeout_s, "send to the terminal");
}

void Pty::write_stdin(const std::string& bytes, double timeout_s) {
  if (!stdin_piped_) throw std::logic_error("write_stdin: standard input is not a pipe");
  if (!in_.valid()) throw std::logic_error("write_stdin: standard input is already closed");
  // The guard spans the whole write and also restores the signal mask when write_all throws.
  SigpipeGuard guard;
  write_all(in_.get(), bytes, timeout_s, "write to standard input");
}

// The program sees end of file once it has read what is still in the pipe. A second call has no
// effect.
void Pty::close_stdin() {
  if (!stdin_piped_) throw std::logic_error("close_stdin: standard input is not a pipe");
  in_.reset();
}

// Removes each sequence in the order given, then turns CR LF into LF, so a pair separated by a
// stripped sequence is joined too. A lone CR stays. Each sequence gets one pass: stripping "ab"
// from "aabb" leaves "ab".
std::string Pty::normalise(const std::string& text, const std::vector<std::string>& strip) {
  std::string s = text;
  for (const std::string& seq : strip) {
    // An empty sequence would match at the same place for ever.
    if (seq.empty()) continue;
    std::string kept;
    std::size_t from = 0;
    for (std::size_t at; (at = s.find(seq, from)) != std::string::npos; from = at + seq.size()) {
      kept.append(s, from, at - from);
    }
    kept.append(s, from, std::string::npos);
    s.swap(kept);
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

termios Pty::termios_now() const {
  termios t;
  // Termios requests on a Linux master act on its slave, and work after the slave is closed.
  if (tcgetattr(master_.get(), &t) < 0) throw sys_error("tcgetattr on the terminal");
  return t;
}

void Pty::kill(int sig) {
  // After reaping, the id may belong to an unrelated process. Before that it is still reserved,
  // even if the program has ended.
  if (reaped_) throw std::logic_error("kill: the program has already been reaped");
  if (::kill(pid_, sig) < 0) throw sys_error("kill");
}

// Returns the stored status if the program was reaped before. Otherwise it keeps reading output
// while it waits, because a program blocked on a full terminal or pipe could never exit.
Status Pty::wait(double timeout_s) {
  if (reaped_) return status_;
  Clock::time_point deadline = deadline_after(timeout_s);
  while (!reap(Reap::ifended)) {
    double left = left_until(deadline);
    if (left <= 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      reap(Reap::wait);
      // Set after reap, which replaces status_ and would clear it.
      status_.timed_out = true;
      break;
    }
    pump(std::min(left, 0.01));
  }
  // What it wrote just before exiting may still be on its way through the terminal; EIO comes
  // only after that has been read. Bounded, in case something it started holds the terminal.
  Clock::time_point settle = deadline_after(1.0);
  while (!(tty_ended_ && out_ended_) && left_until(settle) > 0) pump(left_until(settle));
  return status_;
}

// Waits for the streams to end, not for the program: a process it started can hold them open after
// it exits, and no status is collected here.
testing::AssertionResult Pty::drain(double timeout_s) {
  Clock::time_point deadline = deadline_after(timeout_s);
  while (!(tty_ended_ && out_ended_)) {
    double left = left_until(deadline);
    if (left <= 0) {
      return testing::AssertionFailure() << "output still open after " << timeout_s << " s";
    }
    pump(left);
  }
  return testing::AssertionSuccess();
}

// Succeeds after quiet_s without output or once both streams have ended. With 0.2 s of quiet and a
// limit of 1 s, output every 0.1 s keeps restarting the quiet period and the call fails at 1 s.
testing::AssertionResult Pty::wait_quiet(double quiet_s, double timeout_s) {
  Clock::time_point deadline = deadline_after(timeout_s);
  Clock::time_point quiet_until = deadline_after(quiet_s);
  while (!(tty_ended_ && out_ended_)) {
    double quiet_left = left_until(quiet_until);
    if (quiet_left <= 0) return testing::AssertionSuccess();
    double left = left_until(deadline);
    if (left <= 0) {
      return testing::AssertionFailure()
             << "output did not stop for " << quiet_s << " s within " << timeout_s << " s";
    }
    if (pump(std::min(quiet_left, left))) quiet_until = deadline_after(quiet_s);
  }
  return testing::AssertionSuccess();
}

}  // namespace e2e
