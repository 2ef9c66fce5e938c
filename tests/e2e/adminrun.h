// vardock-admin as a process: run in a station directory with its standard output and standard
// error collected apart, and the register's bytes made from the file format.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2esupport.h"

namespace e2e {

// The header row of a CSV export: the 18 field names in record order.
inline const std::string kCsvHeader =
    "id,name,age,gender,weight,height,haircolor,eyecolor,crime,details,court,act,punishment,"
    "faddress,fir,emergencyc,emergencyr,datearr\r\n";

// The tool of this build, beside its vardock.
inline std::string adminbin() {
  return (std::filesystem::path(thisbuild()).parent_path() / "vardock-admin").string();
}
inline std::string passwdbin() {
  return (std::filesystem::path(thisbuild()).parent_path() / "vardock-passwd").string();
}

struct Ran {
  int status = -1;  // exit status, or -1 when it did not exit by itself
  std::string out;
  std::string err;
  // The lines of out, without their newlines.
  std::vector<std::string> lines() const {
    std::vector<std::string> l;
    std::size_t at = 0;
    while (at < out.size()) {
      std::size_t nl = out.find('\n', at);
      if (nl == std::string::npos) nl = out.size();
      l.push_back(out.substr(at, nl - at));
      at = nl + 1;
    }
    return l;
  }
};

inline std::string describe(const std::vector<std::string>& args, const Ran& r) {
  std::string s = "vardock-admin";
  for (const std::string& a : args) s += " [" + a + "]";
  return s + " exited with " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" +
         r.err;
}

// Runs program with args in cwd, standard input from `input`, and the environment that the pty
// harness gives with `env` applied ("NAME=value" sets, "NAME" unsets); waits for it to end.
inline Ran runprogram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& input = "",
                      const std::vector<std::string>& env = {}) {
  const std::vector<std::string> environment = child_environment(env);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int out[2], err[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // Made before the fork: tests run programs from several threads at once, and a child of such
  // a process that allocates can wait forever for a lock another thread held at the fork (the
  // sanitizers' allocator takes no care of it).
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A program that ends before it has read all its input must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  close(in[0]);
  std::size_t sent = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  Ran r;
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  int open = 2;
  while (open > 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(fds[2].fd, input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 && errno != EINTR && errno != EAGAIN) sent = input.size();
      if (sent == input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The tool in a UTF-8 locale, whatever the test's own, unless `env` says another: what it shows of
// stored text depends on it.
inline Ran admin(const std::string& cwd, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {"LC_ALL=C.UTF-8"}) {
  return runprogram(adminbin(), args, cwd, "", env);
}

// The tool started in dir and left to run: its standard streams on /dev/null, every signal at its
// default and unblocked, in the test's own environment, or the pty harness's with `env` applied.
inline pid_t spawnadmin(const std::string& dir, const std::vector<std::string>& args,
                        const std::optional<std::vector<std::string>>& env = std::nullopt) {
  const std::string bin = adminbin();
  std::vector<std::string> environment;
  if (env) environment = child_environment(*env);
  std::vector<char*> argv = {const_cast<char*>(bin.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, SIG_DFL);
  const int null = open("/dev/null", O_RDWR);
  if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
      chdir(dir.c_str()) != 0)
    _exit(126);
  if (env)
    execve(argv[0], argv.data(), envp.data());
  else
    execv(argv[0], argv.data());
  _exit(127);
}

#ifdef STOPAT_LIB
// The environment for spawnadmin in which the stopping library stops the tool before `point`.
inline std::vector<std::string> stoppedat(const std::string& point) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"LC_ALL=C.UTF-8", std::string("LD_PRELOAD=") + STOPAT_LIB, "VARDOCK_STOP_AT=" + point,
          "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
              "verify_asan_link_order=0"};
}
#endif

// The permission bits of path, or -1.
inline int modeof(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The names in a directory, sorted, but the station's lock file: every change and scan may make
// it, and it is never removed (its own tests look at it).
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != "vardock.lock") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A vardock.conf in dir with every credential changed from the installation's (operator "sergei",
// passwords "s3cret" and "abcd"), made by vardock-passwd.
inline testing::AssertionResult changedsettings(const std::string& dir) {
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"name", "sergei\n"}, {"password", "s3cret\ns3cret\n"}, {"delete", "abcd\nabcd\n"}};
  for (const auto& [what, input] : steps) {
    Ran r = runprogram(passwdbin(), {what}, dir, input);
    if (r.status != 0)
      return testing::AssertionFailure() << "vardock-passwd " << what << ": " << r.err;
  }
  return testing::AssertionSuccess();
}

}  // namespace e2e
