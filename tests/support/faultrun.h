// A tool's command run in a child process of its own under planned faults, for the tests that walk
// one failure through every call the command makes.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/faults.h"
#include "support/testsupport.h"

namespace faults {

struct Outcome {
  int status = -1;  // kUnhit: a fault planned was never reached
  std::string out, err;
};
constexpr int kUnhit = 99;

// `run` in a child process (its standard output and error go to the files "out" and "err" of the
// working directory), under `plan`: its status and what it wrote.
inline Outcome inchild(const std::vector<Fault>& plan, const std::function<int()>& run) {
  Outcome o;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen("out", "w", stdout) || !std::freopen("err", "w", stderr)) _exit(98);
    int status;
    bool hit = true;
    {
      Injector injector(plan);
      status = run();
      for (const Fault& f : plan) hit = hit && injector.hit(f.kind);
    }
    std::fflush(nullptr);
    _exit(hit ? status : kUnhit);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return o;
  o.status = WEXITSTATUS(st);
  o.out = testsupport::readfile("out");
  o.err = testsupport::readfile("err");
  return o;
}

}  // namespace faults
