#include "wine/winerun.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e/e2esupport.h"

extern char** environ;

namespace wine {

namespace {

using Clock = std::chrono::steady_clock;

// The first executable `name` on PATH, or "".
std::string which(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The test's environment with `changes` applied: "NAME=value" sets, "NAME" unsets.
std::vector<std::string> environment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    std::string name = change.substr(0, change.find('='));
    std::vector<std::string> kept;
    for (const std::string& e : env)
      if (e.compare(0, name.size() + 1, name + "=") != 0) kept.push_back(e);
    env.swap(kept);
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// Output goes to a file, not a pipe: wineserver leaves a daemon behind that would hold a pipe
// open for good.
int runwith(const std::vector<std::string>& argv, const std::vector<std::string>& changes,
            std::string& output, double timeout_s, const std::string& cwd = "") {
  char logname[] = "/tmp/vardock-wine-log-XXXXXX";
  int log = mkstemp(logname);
  if (log < 0) return -1;
  std::vector<std::string> env = environment(changes);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  if (!args.empty() && args[0].find('/') == std::string::npos) args[0] = which(args[0]);
  if (args.empty() || args[0].empty()) {
    close(log);
    unlink(logname);
    output = (argv.empty() ? std::string("nothing") : argv[0]) + ": not found on PATH";
    return -1;
  }
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(&a[0]);
  argp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    setpgid(0, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(log);
  int status = 0;
  bool done = false;
  if (pid > 0) {
    Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
    while (!(done = waitpid(pid, &status, WNOHANG) == pid) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!done) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  output = e2e::readfile(logname);
  unlink(logname);
  if (pid < 0 || !done || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// One prefix for every test of the process, made before the first and removed after the last: a
// new prefix takes several seconds to start.
class Prefix : public testing::Environment {
 public:
  void SetUp() override {
    const char* skip = getenv("VARDOCK_SKIP_WINE");
    skipping_ = skip != nullptr && std::string(skip) == "1";
    wine_ = which("wine");
    wineserver_ = which("wineserver");
    if (wine_.empty() || wineserver_.empty()) {
      problem_ =
          "wine is not installed (scripts/deps.sh installs wine, wine64 and, with the i386 "
          "architecture, wine32:i386)";
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "vardock-wine-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    // No display here, nor in CI: console programs need none. The Mono and Gecko installers that
    // a new prefix would offer are left out.
    env_ = {"WINEPREFIX=" + dir_ + "/prefix", "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=", "DISPLAY", "WAYLAND_DISPLAY"};
    Clock::time_point start = Clock::now();
    std::string out;
    std::error_code ec;
    std::filesystem::create_directory(dir_ + "/prefix", ec);
    // A server that stays for the whole run, so each program starts without making one.
    if (runwith({wineserver_, "-p"}, env_, out, 60) != 0) {
      problem_ = "wineserver -p failed:\n" + out;
      return;
    }
    if (runwith({wine_, "wineboot", "--init"}, env_, out, 300) != 0) {
      problem_ = "wine could not make its prefix (wine wineboot --init):\n" + out;
      return;
    }
    std::chrono::duration<double> took = Clock::now() - start;
    std::fprintf(stderr, "wine prefix %s/prefix made in %.1f s\n", dir_.c_str(), took.count());
  }

  void TearDown() override {
    std::string out;
    if (!dir_.empty() && !wineserver_.empty()) runwith({wineserver_, "-k"}, env_, out, 60);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  std::string problem_;
  bool skipping_ = false;
  std::string wine_;
  std::string wineserver_;
  std::string dir_;
  std::vector<std::string> env_;
  std::map<std::string, std::string> checked_;  // build -> why it cannot run, "" when it can
};

Prefix* const prefix = static_cast<Prefix*>(testing::AddGlobalTestEnvironment(new Prefix));

constexpr std::size_t kColumns = 80;  // the pseudo-terminal's width

std::size_t number(const std::string& s, std::size_t& i) {
  std::size_t n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9')
    n = n * 10 + static_cast<std::size_t>(s[i++] - '0');
  return n;
}

}  // namespace

std::string exe(const std::string& build, const std::string& name) {
  return VARDOCK_BUILD_ROOT "/" + build + "/" + name + ".exe";
}

const std::string& linuxbin() {
  static const std::string bin = e2e::thisbuild();
  return bin;
}

bool skipping() {
  return prefix->skipping_;
}

std::string unavailable(const std::string& build) {
  if (!prefix->problem_.empty()) return prefix->problem_;
  auto known = prefix->checked_.find(build);
  if (known != prefix->checked_.end()) return known->second;
  std::string why;
  for (const char* name : {"vardock", "vardock-passwd", "vardock-admin"}) {
    if (access(exe(build, name).c_str(), R_OK) == 0) continue;
    why += exe(build, name) + " is missing; ";
  }
  if (!why.empty()) {
    why += "build it with `cmake --preset " + build + " && cmake --build --preset " + build +
           "` (make test does)";
  } else {
    // Runs the program once outside a terminal: a wine without its 32-bit half fails here.
    std::string out;
    int status = runwith({prefix->wine_, exe(build), "--version"}, prefix->env_, out, 120);
    if (status != 0 || out.compare(0, 8, "vardock ") != 0) {
      why = "wine cannot run " + exe(build) + " (exit status " + std::to_string(status) +
            "; for win32 wine32:i386 is needed):\n" + out;
    }
  }
  prefix->checked_[build] = why;
  return why;
}

std::string screentext(const std::string& raw, bool console) {
  std::string out;
  std::size_t column = 0;
  bool full = false;  // the last character filled the row
  auto put = [&](char c) {
    if (column >= kColumns) column = 0;  // a terminal wraps by itself
    out += c;
    full = ++column == kColumns;
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\x1b') {
      if (i + 1 >= raw.size()) break;  // the rest is still on its way
      if (raw[i + 1] != '[') {
        ++i;  // a two-byte escape
        continue;
      }
      std::size_t j = i + 2;
      if (j < raw.size() && raw[j] == '?') ++j;
      std::size_t first = number(raw, j);
      bool hasfirst = j > i + 2;
      std::size_t second = 0;
      while (j < raw.size() && raw[j] == ';') {
        ++j;
        second = number(raw, j);
      }
      if (j >= raw.size()) break;
      char final = raw[j];
      if (final == 'C')
        for (std::size_t n = hasfirst && first > 0 ? first : 1; n > 0; --n) put(' ');
      if (final == 'H') {
        column = second > 0 ? second - 1 : 0;
        full = false;
      }
      i = j;
      continue;
    }
    if (c == '\r') {
      column = 0;  // `full` stays: wine ends a wrapped row with "\r\r\n"
      continue;
    }
    if (c == '\n') {
      if (console && full) {
        full = false;  // wine's own break at the end of a full row, not the program's newline
        continue;
      }
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += '\n';
      column = 0;
      full = false;
      continue;
    }
    if (c == '\t') {
      for (std::size_t n = 8 - column % 8; n > 0; --n) put(' ');
      continue;
    }
    if (c == '\b') {
      if (column > 0) --column;
      full = false;
      continue;
    }
    put(c);
  }
  return out;
}

Session Session::windows(const std::string& build, const std::string& cwd,
                         const std::vector<std::string>& args, const std::string& program,
                         e2e::Input in, const std::string& in_file) {
  e2e::Options o;
  o.path = prefix->wine_;
  o.args = {exe(build, program)};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.cwd = cwd;
  o.env = prefix->env_;
  o.in = in;
  o.in_file = in_file;
  // The terminal as wine's console leaves it once it has read: keys one by one, unechoed, Enter
  // as the '\r' it is. wine makes it so only when the first read starts, after the prompt before
  // it is out; a line typed the instant that prompt shows would meet a cooked terminal instead,
  // which echoes it and turns its Enter into a newline, Ctrl-J to the console. A person is never
  // that quick.
  o.tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  o.tio.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  o.tio.c_cc[VMIN] = 1;
  o.tio.c_cc[VTIME] = 0;
  return Session(o, true);
}

Session Session::native(const std::string& cwd, const std::vector<std::string>& env) {
  e2e::Options o;
  o.path = linuxbin();
  o.cwd = cwd;
  o.env = env;
  return Session(o, false);
}

testing::AssertionResult Session::expect(const std::string& text, double timeout_s) {
  std::string want = screentext(text);
  while (!want.empty() && want.back() == ' ') want.pop_back();
  Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
  for (;;) {
    std::string shown = screen();
    std::size_t at = shown.find(want, mark_);
    if (at != std::string::npos) {
      before_ = shown.substr(mark_, at - mark_);
      mark_ = at + want.size();
      return testing::AssertionSuccess();
    }
    if (Clock::now() >= deadline) {
      return testing::AssertionFailure()
             << "waited " << timeout_s << " s for " << testing::PrintToString(want)
             << "; the screen since the last match:\n"
             << testing::PrintToString(shown.substr(mark_));
    }
    // Reads whatever comes meanwhile; its verdict does not matter here.
    static_cast<void>(pty_.wait_quiet(0.02, 0.2));
  }
}

std::string prefixdir() {
  return prefix->dir_.empty() ? std::string() : prefix->dir_ + "/prefix";
}

int runwine(const std::vector<std::string>& args, const std::string& cwd, std::string& output,
            double timeout_s) {
  std::vector<std::string> argv = {prefix->wine_};
  argv.insert(argv.end(), args.begin(), args.end());
  return runwith(argv, prefix->env_, output, timeout_s, cwd);
}

int run(const std::vector<std::string>& argv, std::string& output, double timeout_s) {
  return runwith(argv, {}, output, timeout_s);
}

}  // namespace wine
