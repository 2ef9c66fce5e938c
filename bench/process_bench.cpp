// The whole program, the Release binary, driven under a pseudo-terminal as an operator would drive
// it: sign in, one command, leave. What is timed is the wait the operator sees, from typing the
// code to the next prompt, beside cat and dd of the same register in the same run, and beside GNU
// recutils on the same records converted to a .rec file. Peak memory is the child's own, from
// wait4.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "benchsupport.h"
#include "e2e/pty.h"
#include "store/datafile.h"
#include "store/journal.h"
#include "support/screens.h"

// The program built beside this benchmark; --vardock=PATH runs another.
#ifndef VARDOCK_BIN
#define VARDOCK_BIN "vardock"
#endif
// And its administrator's tool; --admin=PATH runs another.
#ifndef VARDOCK_ADMIN_BIN
#define VARDOCK_ADMIN_BIN "vardock-admin"
#endif

namespace {

using bench::now;
using bench::Row;

constexpr double kTimeout = 120;  // seconds any one prompt may take before the run is given up

// How one child process went: wall time, peak resident memory and its wait status.
struct Run {
  double seconds = 0;
  double rssmib = 0;
  int status = 0;
  bool ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  std::string how() const {
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
};

double mib(const rusage& ru) {
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void check(const testing::AssertionResult& r) {
  if (!r) throw std::runtime_error(r.message());
}

// Runs argv[0] (a path) with stdout to /dev/null, or to out when given, its address space limited
// to aslimit bytes when that is not 0; returns its wall time, peak memory and status.
Run spawn(const std::vector<std::string>& args, const std::string& cwd,
          const std::string& out = "/dev/null", rlim_t aslimit = 0) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  double t0 = now();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 1) < 0 || (!cwd.empty() && ::chdir(cwd.c_str()) != 0)) _exit(126);
    if (aslimit) {
      rlimit lim = {aslimit, aslimit};
      if (::setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
    }
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  rusage ru;
  pid_t r;
  do {
    r = ::wait4(pid, &st, 0, &ru);
  } while (r < 0 && errno == EINTR);
  double t1 = now();
  if (r != pid) throw std::runtime_error("wait4");
  return {t1 - t0, mib(ru), st};
}

// The same, for a command that must succeed.
Run runcommand(const std::vector<std::string>& args, const std::string& cwd,
               const std::string& out = "/dev/null") {
  Run r = spawn(args, cwd, out);
  if (!r.ok()) throw std::runtime_error(args[0] + " failed: " + r.how());
  return r;
}

// recutils holds the whole file in memory, many times over: half of the machine's memory is its
// limit, so that running out ends it alone rather than waking the OOM killer on the machine.
rlim_t peerlimit() {
  long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(size) / 2;
}

std::string findtool(const char* name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    std::string p = std::string(dir) + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// One run of the program in dir, signed in and at the main menu.
class Session {
 public:
  Session(const std::string& binary, const std::string& dir)
      : pty_(e2e::Pty::spawn(binary, {}, dir)) {
    check(pty_.expect("ENTER USERNAME:-", kTimeout));
    pty_.sendline("kobu");
    check(pty_.expect("ENTER PASSWORD:-", kTimeout));
    typekeys("zint");
    double t0 = now();
    pty_.send("\r");
    check(pty_.expect("WELCOME TO VARDOCK !! YOUR LOGIN IS SUCCESSFUL", kTimeout));
    signin_ = now() - t0;
    check(pty_.expect("Press any key to continue...", kTimeout));
    pty_.send("x");
    menu();
  }

  e2e::Pty& pty() { return pty_; }

  // Masked keys, each typed once the star of the one before shows: between two key reads the
  // terminal is back in line mode, where an Enter typed too early would arrive as a newline.
  void typekeys(const std::string& keys) {
    for (char k : keys) {
      pty_.send(std::string(1, k));
      check(pty_.expect("*", kTimeout));
    }
  }
  double signin() const { return signin_; }

  void menu() { check(pty_.expect("=> ENTER YOUR CHOICE:", kTimeout)); }
  void expect(const std::string& text) { check(pty_.expect(text, kTimeout)); }
  // Sends a line and returns the time until text appears.
  double timed(const std::string& line, const std::string& text) {
    double t0 = now();
    pty_.sendline(line);
    check(pty_.expect(text, kTimeout));
    return now() - t0;
  }
  // A key pause or key answer that shows no text of its own: the key is typed once the terminal is
  // in key mode, as a person would type it once the program waits.
  void key(const std::string& k) {
    double deadline = now() + kTimeout;
    while (pty_.termios_now().c_lflag & ICANON) {
      if (now() > deadline) throw std::runtime_error("the program never waited for a key");
      check(pty_.wait_quiet(0.001, kTimeout));
    }
    pty_.send(k);
  }

  // Leaves by the menu and returns the child's peak memory.
  double leave() {
    pty_.sendline("6");
    expect("THANK YOU FOR USING THIS SOFTWARE");
    key("x");
    check(pty_.drain(kTimeout));
    int st = 0;
    rusage ru;
    pid_t r;
    do {
      r = ::wait4(pty_.pid(), &st, 0, &ru);
    } while (r < 0 && errno == EINTR);
    if (r != pty_.pid() || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
      throw std::runtime_error("vardock did not exit with status 0");
    pty_.wait(1);  // it has been reaped here; this only tells the harness so
    return mib(ru);
  }

 private:
  e2e::Pty pty_;
  double signin_ = 0;
};

// A register of n records in a directory of its own, with the program's settings file made by its
// first start, and the same records as a .rec file when asked for.
class Registers {
 public:
  Registers(const bench::TempDir& dir, std::string binary)
      : dir_(dir), binary_(std::move(binary)) {}
  const std::string& binary() const { return binary_; }
  std::string dir(std::size_t n) {
    std::string d = dir_.file(std::to_string(n));
    if (!made_.count(n)) {
      if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + d);
      bench::writedatafile(d + "/filename", n);
      made_[n] = true;
    }
    return d;
  }
  // A code that no generated record has and that no earlier call returned.
  std::string freshcode(char prefix) { return prefix + std::to_string(1000000 + serial_++); }
  std::string rec(std::size_t n) {
    std::string r = dir(n) + "/register.rec";
    if (!rec_.count(n)) {
      bench::writerecfile(r, n);
      rec_[n] = true;
    }
    return r;
  }

 private:
  const bench::TempDir& dir_;
  std::string binary_;
  std::map<std::size_t, bool> made_;
  std::map<std::size_t, bool> rec_;
  std::size_t serial_ = 0;
};

class Rows {
 public:
  void set(const std::string& key, const Row& row) {
    if (!rows_.count(key)) order_.push_back(key);
    rows_[key] = row;
  }
  const Row* get(const std::string& key) const {
    auto it = rows_.find(key);
    return it == rows_.end() ? nullptr : &it->second;
  }
  std::vector<Row> list() const {
    std::vector<Row> out;
    for (const std::string& k : order_) out.push_back(rows_.at(k));
    return out;
  }
  void signin(double seconds, long long count) {
    signins_ += seconds;
    signincount_ += count;
  }
  // The sign-in of every run, as one row after the others.
  void signinrow() {
    if (signincount_ == 0) return;
    Row row;
    row.name = "process: sign-in, one attempt (Enter -> welcome text), all runs";
    row.seconds = signins_ / static_cast<double>(signincount_);
    row.goal = "< 100 ms";
    row.met = row.seconds < 0.1 ? 1 : 0;
    set("signin", row);
  }

 private:
  std::map<std::string, Row> rows_;
  std::vector<std::string> order_;
  double signins_ = 0;
  long long signincount_ = 0;
};

// Per-operation means over the iterations of one benchmark call.
struct Tally {
  double own = 0, raw = 0, signin = 0, rss = 0, rawrss = 0;
  long long n = 0;
  // Where one iteration's time varies far more than the figure (an fsync's, a machine shared with
  // other work), the medians of the iterations rather than their means.
  bool medians = false;
  std::vector<double> owns, raws;
  void add(double o, double r, double s, double m, double rm) {
    own += o;
    raw += r;
    owns.push_back(o);
    raws.push_back(r);
    signin += s;
    rss = std::max(rss, m);
    rawrss = std::max(rawrss, rm);
    ++n;
  }
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
  }
  double ownper() const { return medians ? median(owns) : own / static_cast<double>(n); }
  double rawper() const { return medians ? median(raws) : raw / static_cast<double>(n); }
};

void guarded(benchmark::State& state, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void counters(benchmark::State& state, const Tally& t) {
  state.counters["raw_ms"] = t.rawper() * 1e3;
  state.counters["x_raw"] = t.ownper() / t.rawper();
  state.counters["signin_ms"] = t.signin / static_cast<double>(t.n) * 1e3;
  state.counters["rss_MiB"] = t.rss;
}

// The row of a figure measured beside a raw one in the same run.
Row measured(const Tally& t, std::size_t n) {
  Row row;
  row.records = n;
  row.seconds = t.ownper();
  row.bytes = static_cast<double>(n * kRecordSize);
  row.rssmib = t.rss;
  row.ratio = t.ownper() / t.rawper();
  return row;
}

// Sets the row, and after it the row of the raw figure it stands beside.
void setwithraw(Rows& rows, const std::string& key, const Row& row, const Tally& t) {
  rows.set(key, row);
  Row raw;
  raw.name = row.beside;
  raw.records = row.records;
  raw.seconds = t.rawper();
  raw.bytes = row.bytes;
  raw.rssmib = t.rawrss;
  rows.set(key + "/raw", raw);
}

// addwait: the add's second wait, from the last answer to its message; nomatch: a delete of a
// code that no record has.
enum class Command { search, add, remove, addwait, nomatch };

const char* name(Command c) {
  switch (c) {
    case Command::search:
      return "search";
    case Command::add:
      return "add";
    case Command::remove:
      return "delete";
    case Command::addwait:
      return "add-append";
    case Command::nomatch:
      return "delete-nomatch";
  }
  return "";
}

// What the add's second wait rests on: 386 bytes appended to a file of the register's size, and
// the fsync that makes them durable. On a disk that others share, an fsync made right after
// another costs about half of one made some time later, when the journal has gathered others'
// changes (0.23 ms beside 0.47-0.60 ms, 20 to 150 ms later, in a test program): the add's own
// append comes about 100 ms after the last fsync of its iteration, so the append timed here comes
// that long after the copy's fsync. `atonce` is the same append made right after the copy.
Run appendfsync(const std::string& dir, double& atonce) {
  const std::string copy = dir + "/appended";
  bench::rawcopyfsync(dir + "/filename", copy);
  const int fd = ::open(copy.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) throw std::runtime_error("open " + copy);
  const std::string bytes(kRecordSize, 'x');
  auto append = [&] {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
           ::fsync(fd) == 0;
  };
  double t0 = now();
  bool ok = append();
  atonce = now() - t0;
  ::usleep(100000);
  t0 = now();
  ok = append() && ok;
  Run r;
  r.seconds = now() - t0;
  ::close(fd);
  ::unlink(copy.c_str());
  // The unlink made durable now, so that freeing the copy's blocks is not left to the journal
  // commit of the add's own fsync, which comes next.
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
  if (!ok) throw std::runtime_error("append to " + copy);
  return r;
}

void appendrecord(const std::string& path, const record& r) {
  store::DataFile f;
  record copy = r;
  if (f.open(store::DataFile::Mode::adding, path.c_str()).failed() || f.append(copy).failed())
    throw std::runtime_error("append to " + path);
}

void command(benchmark::State& state, Registers& regs, Rows& rows, std::size_t n, Command c) {
  guarded(state, [&] {
    const std::string dir = regs.dir(n);
    const std::string data = dir + "/filename";
    const std::string cat = findtool("cat"), dd = findtool("dd");
    if (cat.empty() || dd.empty()) throw std::runtime_error("cat or dd not found");
    Tally t;
    t.medians = c == Command::addwait;
    std::vector<double> atonces;
    for (auto _ : state) {
      Run raw;
      if (c == Command::remove) {
        raw = runcommand({dd, "if=filename", "of=copy", "bs=1M", "conv=fsync", "status=none"}, dir);
        if (::unlink((dir + "/copy").c_str()) != 0) throw std::runtime_error("unlink copy");
      } else if (c == Command::addwait) {
        double atonce = 0;
        raw = appendfsync(dir, atonce);
        atonces.push_back(atonce);
      } else {
        raw = runcommand({cat, "filename"}, dir);
      }
      // A code of its own for each iteration: add must find it absent, delete must find it.
      const std::string code =
          regs.freshcode(c == Command::add || c == Command::addwait ? 'A' : 'D');
      if (c == Command::remove) {
        record r = bench::benchrecord(0);
        std::memset(r.id, 0, sizeof r.id);
        std::memcpy(r.id, code.data(), code.size());
        appendrecord(data, r);
      }
      const long long before = bench::filesize(data);
      Session s(regs.binary(), dir);
      double own = 0;
      if (c == Command::search) {
        s.pty().sendline("2");
        s.expect("ENTER THE PRISONER NAME TO BE SEARCHED:");
        s.pty().sendline("NOBODY");
        s.expect("ENTER CONVICT CODE:");
        own = s.timed(bench::kNoMatchCode, "WOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):");
        if (s.pty().before().find("CONVICT'S NAME") != std::string::npos)
          throw std::runtime_error("the search showed a record for a code that matches none");
        s.pty().sendline("n");
        s.key("x");
      } else if (c == Command::add || c == Command::addwait) {
        s.pty().sendline("1");
        s.expect("ENTER FIRST NAME OF CONVICT(To Check whether record exists or not): ");
        s.pty().sendline("BENCH");
        s.expect("ENTER CONVICT CODE(To check whether it matches or not): ");
        const double scan = s.timed(code, screens::kAddPrompts[0]);
        if (s.pty().before().find("ALREADY EXISTS") != std::string::npos)
          throw std::runtime_error("add found a code that no record has");
        for (int pos = 1; pos < screens::kFields; ++pos) {
          s.pty().sendline("F" + std::to_string(pos));
          s.expect(screens::kAddPrompts[pos]);
        }
        const double append =
            s.timed("F" + std::to_string(screens::kFields), "YOUR RECORD IS ADDED...");
        own = c == Command::add ? scan : append;
        s.expect("ADD ANOTHER RECORD...(Y/N) \t");
        s.pty().send("n");
        s.expect("PRESS ANY KEY TO EXIT...");
        s.pty().send("x");
      } else {
        s.pty().sendline("5");
        s.expect("ENTER PASSWORD\r\n");
        s.typekeys("zint");
        s.expect("*ACCESS GRANTED*");
        s.expect("ENTER THE NAME OF CONVICT TO BE DELETED:");
        s.pty().sendline("BENCH");
        s.expect("ENTER THE ID OF RECORD TO BE DELETED:");
        own = s.timed(code, c == Command::nomatch ? "THE RECORD DOES NOT EXIST..."
                                                  : "DELETED SUCCESFULLY...");
        s.pty().send("x");
        s.expect("DO YOU LIKE TO DELETE ANOTHER RECORD.(Y/N):");
        s.pty().sendline("n");
        s.expect("PRESS ANY KEY TO EXIT...");
        s.pty().send("x");
      }
      s.menu();
      double rss = s.leave();
      const long long delta = c == Command::add || c == Command::addwait
                                  ? static_cast<long long>(kRecordSize)
                              : c == Command::remove ? -static_cast<long long>(kRecordSize)
                                                     : 0;
      if (bench::filesize(data) != before + delta)
        throw std::runtime_error(std::string(name(c)) + " left the register the wrong size");
      state.SetIterationTime(own);
      t.add(own, raw.seconds, s.signin(), rss, raw.rssmib);
    }
    if (t.n == 0) return;
    counters(state, t);
    if (c == Command::addwait) state.counters["raw_atonce_ms"] = Tally::median(atonces) * 1e3;
    Row row = measured(t, n);
    const std::string key = std::string(name(c)) + "/" + std::to_string(n);
    if (c == Command::search) {
      row.name = "process: search, no match (code typed -> next prompt)";
      row.beside = "cat filename >/dev/null";
      row.goal = "<= 1.5x";
      row.met = bench::atmost(row.ratio, 1.5);
    } else if (c == Command::add) {
      row.name = "process: add, duplicate scan (code typed -> first field prompt)";
      row.beside = "cat filename >/dev/null";
      row.goal = "<= 1.5x";
      row.met = bench::atmost(row.ratio, 1.5);
    } else if (c == Command::addwait) {
      row.name = "process: add, second wait (last answer -> YOUR RECORD IS ADDED), median of 15";
      row.beside = "append of 386 bytes + fsync, 100 ms after the last fsync";
      row.goal = "<= 2x";
      row.met = bench::atmost(row.ratio, 2);
    } else if (c == Command::nomatch) {
      row.name = "process: delete of a code no record has (code typed -> DOES NOT EXIST)";
      row.beside = "cat filename >/dev/null";
      row.goal = "<= 1.1x";
      row.met = bench::atmost(row.ratio, 1.1);
    } else {
      row.name = "process: delete one record (code typed -> DELETED SUCCESFULLY)";
      row.beside = "dd bs=1M conv=fsync (copy + fsync)";
      row.goal = "<= 1.25x";
      row.met = bench::atmost(row.ratio, 1.25);
    }
    setwithraw(rows, key, row, t);
    rows.signin(t.signin, t.n);
  });
}

// A search typed 5 ms after another session's delete of the same register: the search waits for the
// delete's lock. What counts is how long its wait lasts past the moment the delete gives the lock
// back (told on the delete's screen at once): the search's whole wait, less the delete's remaining
// time, less what the same search takes alone in the same iteration.
void waitbehinddelete(benchmark::State& state, Registers& regs, Rows& rows, std::size_t n) {
  guarded(state, [&] {
    const std::string dir = regs.dir(n);
    const std::string data = dir + "/filename";
    double excess = 0, rest = 0, alone = 0;
    int runs = 0;
    for (auto _ : state) {
      const std::string code = regs.freshcode('W');
      record r = bench::benchrecord(0);
      std::memset(r.id, 0, sizeof r.id);
      std::memcpy(r.id, code.data(), code.size());
      appendrecord(data, r);
      Session del(regs.binary(), dir), search(regs.binary(), dir);
      search.pty().sendline("2");
      search.expect("ENTER THE PRISONER NAME TO BE SEARCHED:");
      search.pty().sendline("NOBODY");
      search.expect("ENTER CONVICT CODE:");
      const double own =
          search.timed(bench::kNoMatchCode, "WOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):");
      search.pty().sendline("n");
      search.key("x");
      search.menu();
      search.pty().sendline("2");
      search.expect("ENTER THE PRISONER NAME TO BE SEARCHED:");
      search.pty().sendline("NOBODY");
      search.expect("ENTER CONVICT CODE:");
      del.pty().sendline("5");
      del.expect("ENTER PASSWORD\r\n");
      del.typekeys("zint");
      del.expect("*ACCESS GRANTED*");
      del.expect("ENTER THE NAME OF CONVICT TO BE DELETED:");
      del.pty().sendline("BENCH");
      del.expect("ENTER THE ID OF RECORD TO BE DELETED:");
      // Each screen watched by a thread of its own, so that each moment is taken when it shows.
      double deleted = 0, found = 0;
      std::string failure;
      auto watch = [&failure](Session& s, const char* text, double& at) {
        try {
          s.expect(text);
          at = now();
        } catch (const std::exception& e) {
          failure = e.what();
        }
      };
      const double typed = now();
      del.pty().sendline(code);
      while (now() < typed + 0.005) std::this_thread::sleep_for(std::chrono::microseconds(100));
      const double second = now();
      search.pty().sendline(bench::kNoMatchCode);
      std::thread a(watch, std::ref(del), "DELETED SUCCESFULLY...", std::ref(deleted));
      std::thread b(watch, std::ref(search),
                    "WOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):", std::ref(found));
      a.join();
      b.join();
      if (!failure.empty()) throw std::runtime_error(failure);
      if (deleted <= second) throw std::runtime_error("the delete ended before the search came");
      excess += (found - second) - (deleted - second) - own;
      rest += deleted - second;
      alone += own;
      ++runs;
      state.SetIterationTime(found - second);
      del.pty().send("x");
      del.expect("DO YOU LIKE TO DELETE ANOTHER RECORD.(Y/N):");
      del.pty().sendline("n");
      del.expect("PRESS ANY KEY TO EXIT...");
      del.pty().send("x");
      del.menu();
      del.leave();
      search.pty().sendline("n");
      search.key("x");
      search.menu();
      search.leave();
    }
    if (runs == 0) return;
    const double k = runs;
    state.counters["past_ms"] = excess / k * 1e3;
    state.counters["rest_ms"] = rest / k * 1e3;
    state.counters["alone_ms"] = alone / k * 1e3;
    Row row;
    row.name = "process: search typed 5 ms after another session's delete (wait past its end)";
    row.records = n;
    row.seconds = excess / k > 0 ? excess / k : 1e-9;
    char beside[96];
    std::snprintf(beside, sizeof beside, "the delete's rest %.0f ms; the search alone %.0f ms",
                  rest / k * 1e3, alone / k * 1e3);
    row.beside = beside;
    row.goal = "<= 10 ms";
    row.met = excess / k <= 0.010 ? 1 : 0;
    rows.set("waitbehinddelete/" + std::to_string(n), row);
  });
}

enum class Tool { find, exportcsv, exportjson, check };

// vardock-admin as a whole process, beside cat of the same register in the same run: find --name
// with no match reads every record, export --csv writes every field of every record (to
// /dev/null, as cat's copy goes there).
void admintool(benchmark::State& state, Registers& regs, Rows& rows, const std::string& admin,
               std::size_t n, Tool tool) {
  guarded(state, [&] {
    const std::string dir = regs.dir(n);
    const std::string cat = findtool("cat");
    if (cat.empty()) throw std::runtime_error("cat not found");
    std::vector<std::string> args;
    switch (tool) {
      case Tool::find:
        args = {admin, "find", "--name", "NOBODY"};
        break;
      case Tool::exportcsv:
        args = {admin, "export", "--csv"};
        break;
      case Tool::exportjson:
        args = {admin, "export", "--json"};
        break;
      case Tool::check:
        args = {admin, "check"};
        break;
    }
    // find exits 1 when nothing matched, which is what is timed here; check has findings about
    // the settings (none there) but none about the records, which it checks all the same.
    const int expected = tool == Tool::find || tool == Tool::check ? 1 : 0;
    Tally t;
    t.medians = tool == Tool::check;
    for (auto _ : state) {
      Run raw = runcommand({cat, "filename"}, dir);
      Run own = spawn(args, dir);
      if (!WIFEXITED(own.status) || WEXITSTATUS(own.status) != expected)
        throw std::runtime_error("vardock-admin " + args[1] + ": " + own.how());
      state.SetIterationTime(own.seconds);
      t.add(own.seconds, raw.seconds, 0, own.rssmib, raw.rssmib);
    }
    if (t.n == 0) return;
    counters(state, t);
    Row row = measured(t, n);
    row.beside = "cat filename >/dev/null";
    double limit = 0;
    switch (tool) {
      case Tool::find:
        row.name = "process: vardock-admin find --name, no match (whole run)";
        row.goal = "<= 1.5x";
        limit = 1.5;
        break;
      case Tool::exportcsv:
        row.name = "process: vardock-admin export --csv >/dev/null (whole run)";
        row.goal = "<= 3x";
        limit = 3;
        break;
      case Tool::exportjson:
        row.name = "process: vardock-admin export --json >/dev/null (whole run)";
        row.goal = "<= 5x";
        limit = 5;
        break;
      case Tool::check:
        row.name = "process: vardock-admin check, every record (whole run), median of 9";
        row.goal = "<= 3x";
        limit = 3;
        break;
    }
    row.met = bench::atmost(row.ratio, limit);
    std::string key = std::string("admin/") + args[1];
    if (args.size() > 2) key += "/" + args[2];
    setwithraw(rows, key + "/" + std::to_string(n), row, t);
  });
}

// vardock-admin import --csv of n rows into an empty register, beside sqlite3's .import of the
// same CSV into a fresh database in the same run; and the import's peak memory.
void adminimport(benchmark::State& state, Registers& regs, Rows& rows, const std::string& admin,
                 const std::string& build, std::size_t n) {
  guarded(state, [&] {
    const std::string sqlite = findtool("sqlite3");
    if (sqlite.empty())
      throw std::runtime_error("sqlite3 is not installed (apt-get install sqlite3)");
    const std::string dir = regs.dir(n) + "-import-" + build;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("mkdir " + dir);
    const std::string csv = dir + "/in.csv";
    if (::access(csv.c_str(), F_OK) != 0) runcommand({admin, "export", "--csv", csv}, regs.dir(n));
    Tally t;
    for (auto _ : state) {
      ::unlink((dir + "/filename").c_str());
      ::unlink((dir + "/db.sqlite").c_str());
      Run raw = runcommand({sqlite, "db.sqlite", ".import --csv in.csv t"}, dir);
      Run own = spawn({admin, "import", "--csv", "in.csv"}, dir);
      if (!own.ok()) throw std::runtime_error("vardock-admin import: " + own.how());
      if (bench::filesize(dir + "/filename") !=
          static_cast<long long>(n) * static_cast<long long>(kRecordSize))
        throw std::runtime_error("vardock-admin import: the register is not of every row");
      state.SetIterationTime(own.seconds);
      t.add(own.seconds, raw.seconds, 0, own.rssmib, raw.rssmib);
    }
    if (t.n == 0) return;
    counters(state, t);
    Row row = measured(t, n);
    row.name = "process: vardock-admin import --csv into an empty register (" + build + ")";
    row.beside = "sqlite3 .import --csv of the same CSV";
    row.goal = "<= 1.5x";
    row.met = bench::atmost(row.ratio, 1.5);
    setwithraw(rows, "admin/import/" + build, row, t);
    Row mem;
    mem.name = "memory: peak RSS of vardock-admin import --csv (" + build + ")";
    mem.records = n;
    mem.rssmib = t.rss;
    mem.goal = "< 64 MiB";
    mem.met = t.rss < 64 ? 1 : 0;
    rows.set("admin/import/" + build + "/memory", mem);
    ::unlink((dir + "/filename").c_str());
    ::unlink((dir + "/db.sqlite").c_str());
  });
}

// recsel for a code that matches nothing, and recdel of one record, on the same records.
void recutils(benchmark::State& state, Registers& regs, Rows& rows, std::size_t n, Command c) {
  guarded(state, [&] {
    const std::string tool = findtool(c == Command::search ? "recsel" : "recdel");
    if (tool.empty()) throw std::runtime_error("recutils is not installed");
    const std::string rec = regs.rec(n);
    const std::string pristine = rec + ".orig";
    const std::string out = regs.dir(n) + "/recout";
    if (c == Command::remove) bench::rawcopyfsync(rec, pristine);
    const std::string code = c == Command::search ? bench::kNoMatchCode : bench::benchcode(n / 2);
    const std::string expr = "id = '" + code + "'";
    const rlim_t limit = peerlimit();
    Tally t;
    Run failed;
    bool stopped = false;
    for (auto _ : state) {
      // Google Benchmark wants every iteration run: after a failure the rest are empty.
      if (stopped) {
        state.SetIterationTime(0);
        continue;
      }
      const long long before = bench::filesize(rec);
      Run r = spawn({tool, "-e", expr, rec}, "", out, limit);
      if (!r.ok()) {
        failed = r;
        stopped = true;
        state.SetIterationTime(r.seconds);
        continue;
      }
      if (c == Command::search && bench::filesize(out) != 0)
        throw std::runtime_error("recsel found a record for a code that matches none");
      if (c == Command::remove) {
        if (bench::filesize(rec) >= before) throw std::runtime_error("recdel removed nothing");
        bench::rawcopyfsync(pristine, rec);
      }
      state.SetIterationTime(r.seconds);
      t.add(r.seconds, 0, 0, r.rssmib, 0);
    }
    if (c == Command::remove) ::unlink(pristine.c_str());
    Row row;
    row.name = std::string("recutils: ") + (c == Command::search ? "recsel" : "recdel") +
               " -e \"id = 'X'\"" + (c == Command::search ? ", no match" : ", one record");
    row.records = n;
    row.bytes = static_cast<double>(bench::filesize(rec));
    if (t.n > 0) {
      row.seconds = t.ownper();
      row.rssmib = t.rss;
    } else {
      // It did not finish: what it took until it was stopped is a lower bound.
      char text[96];
      std::snprintf(text, sizeof text, " -- did not finish: %s at its %.1f GiB limit",
                    failed.how().c_str(), static_cast<double>(limit) / (1 << 30));
      row.name += text;
      row.seconds = failed.seconds;
      row.rssmib = failed.rssmib;
    }
    state.counters["rss_MiB"] = row.rssmib;
    const Row* ours = rows.get(std::string(name(c)) + "/" + std::to_string(n));
    if (ours) {
      row.beside = std::string("vardock ") + name(c) + " at " + bench::countname(n);
      row.ratio = row.seconds / ours->seconds;
      row.goal = t.n > 0 ? ">= 100x" : ">= 100x: no result, it never finished (a lower bound)";
      row.met = t.n > 0 ? bench::atleast(row.ratio, 100) : -1;
      state.counters["x_vardock"] = row.ratio;
    }
    rows.set(std::string("rec/") + name(c) + "/" + std::to_string(n), row);
    if (ours) {
      Row mem;
      mem.name = std::string("memory: vardock ") + name(c) + " beside " +
                 (c == Command::search ? "recsel" : "recdel");
      mem.records = n;
      mem.rssmib = ours->rssmib;
      mem.beside = "peak RSS of recutils";
      mem.ratio = ours->rssmib / row.rssmib;
      mem.goal = "a small fraction";
      rows.set(std::string("recmem/") + name(c) + "/" + std::to_string(n), mem);
    }
  });
}

// The same program at two sizes: peak memory must not grow with the register.
void memoryrows(Rows& rows, std::size_t small, std::size_t large) {
  for (Command c : {Command::search, Command::add, Command::remove}) {
    const Row* a = rows.get(std::string(name(c)) + "/" + std::to_string(small));
    const Row* b = rows.get(std::string(name(c)) + "/" + std::to_string(large));
    if (!a || !b) continue;
    Row row;
    row.name = std::string("memory: peak RSS of the whole run with ") + name(c);
    row.records = large;
    row.rssmib = b->rssmib;
    char text[64];
    std::snprintf(text, sizeof text, " (%.1f MiB)", a->rssmib);
    row.beside = "the same at " + bench::countname(small) + text;
    row.ratio = b->rssmib / a->rssmib;
    row.goal = "<= 1.1x";
    row.met = bench::atmost(row.ratio, 1.1);
    rows.set(std::string("mem/") + name(c), row);
  }
}

// Whole runs of the program (start, sign-in, one change, exit) on two registers of n records alike
// but for the journal, off in one and on in the other, in turn in each iteration: an add of a
// fresh code, then a modify of one field of that record (the last, so found after the whole
// register). What the journal adds is its entry, written and fsynced before the change, and its
// outcome after. A whole run varies by a tenth or more from one to the next on a shared machine
// (a modify's two passes over the register come out near 105 or near 150 ms, journal or not),
// which is many times what the journal adds: so 41 runs, their medians, and each kind's first
// run with the journal off and on in turn. The change's own wait (from the last answer to its
// message) is given beside, as counters: there the journal's fsync is not lost in the rest.
void journalcost(benchmark::State& state, const bench::TempDir& top, const std::string& binary,
                 const std::string& admin, Rows& rows, std::size_t n) {
  guarded(state, [&] {
    const std::string off = top.file("journal-off"), on = top.file("journal-on");
    for (const std::string& d : {off, on}) {
      if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + d);
      bench::writedatafile(d + "/filename", n);
      Session(binary, d).leave();  // makes its settings, at the same cost in both
    }
    runcommand({admin, "journal", "on"}, on);
    Tally add, modify, addwait, modifywait;
    for (Tally* t : {&add, &modify, &addwait, &modifywait}) t->medians = true;
    std::size_t serial = 0;
    struct Timed {
      double whole = 0, wait = 0, rss = 0;
    };
    auto once = [&](const std::string& dir, const std::string& code, bool adding) {
      Timed out;
      const double t0 = now();
      Session s(binary, dir);
      double w0 = 0;
      if (adding) {
        s.pty().sendline("1");
        s.expect("ENTER FIRST NAME OF CONVICT(To Check whether record exists or not): ");
        s.pty().sendline("BENCH");
        s.expect("ENTER CONVICT CODE(To check whether it matches or not): ");
        s.pty().sendline(code);
        for (int pos = 0; pos < screens::kFields; ++pos) {
          s.expect(screens::kAddPrompts[pos]);
          if (pos + 1 == screens::kFields) w0 = now();
          s.pty().sendline("F" + std::to_string(pos + 1));
        }
        s.expect("YOUR RECORD IS ADDED...");
        out.wait = now() - w0;
        s.expect("ADD ANOTHER RECORD...(Y/N) \t");
        s.pty().send("n");
        s.expect("PRESS ANY KEY TO EXIT...");
        s.pty().send("x");
      } else {
        s.pty().sendline("3");
        s.expect("ENTER THE CONVICT'S' NAME TO BE EDITED:");
        s.pty().sendline("BENCH");
        s.expect("ENTER ID:");
        s.pty().sendline(code);
        s.expect("\tENTER YOUR CHOICE:");
        s.pty().sendline("1");
        s.expect("ENTER THE NEW DATA:");
        w0 = now();
        s.pty().sendline("CHANGED");
        s.expect("WOULD YOU LIKE TO EDIT ANOTHER RECORD.(Y/N)");
        out.wait = now() - w0;
        if (s.pty().before().find("EDITING COMPLETED") == std::string::npos)
          throw std::runtime_error("the modify was not saved");
        s.pty().sendline("n");
        s.expect("PRESS ENTER TO EXIT EDITING MENU.");
        s.key("\r");
      }
      s.menu();
      out.rss = s.leave();
      out.whole = now() - t0;
      return out;
    };
    for (auto _ : state) {
      const std::string code = "J" + std::to_string(1000000 + serial++);
      // Each kind's first run in turn with the journal off and on: what the run before leaves
      // behind (an fsync just made, the other register's pages) falls on both alike.
      const bool offfirst = serial % 2 == 1;
      auto both = [&](bool adding, Tally& whole, Tally& wait) {
        const Timed a = once(offfirst ? off : on, code, adding);
        const Timed b = once(offfirst ? on : off, code, adding);
        const Timed& t = offfirst ? b : a;  // journal on
        const Timed& u = offfirst ? a : b;  // journal off
        whole.add(t.whole, u.whole, 0, t.rss, u.rss);
        wait.add(t.wait, u.wait, 0, 0, 0);
        return t.whole;
      };
      const double addon = both(true, add, addwait);
      const double modon = both(false, modify, modifywait);
      state.SetIterationTime(addon + modon);
    }
    if (add.n == 0) return;
    state.counters["add_x"] = add.ownper() / add.rawper();
    state.counters["modify_x"] = modify.ownper() / modify.rawper();
    state.counters["add_wait_ms"] = addwait.ownper() * 1e3;
    state.counters["add_wait_off_ms"] = addwait.rawper() * 1e3;
    state.counters["modify_wait_ms"] = modifywait.ownper() * 1e3;
    state.counters["modify_wait_off_ms"] = modifywait.rawper() * 1e3;
    for (Tally* t : {&add, &modify}) {
      Row row = measured(*t, n);
      row.bytes = 0;
      const bool adding = t == &add;
      row.name = std::string("process: ") + (adding ? "add" : "modify one field") +
                 ", whole run (start, sign-in, change, exit), journal on";
      row.beside = "the same run, journal off";
      row.goal = "<= 1.2x";
      row.met = bench::atmost(row.ratio, 1.2);
      setwithraw(rows, std::string("journal/") + (adding ? "add/" : "modify/") + std::to_string(n),
                 row, *t);
    }
  });
}

const Command kCommands[] = {Command::search, Command::add, Command::remove, Command::addwait,
                             Command::nomatch};

}  // namespace

// A station of n records whose journal holds `entries` entries from its `on`: a third of the
// changes adds, two thirds modifies of one field of a record that no change touched before, each
// with its outcome, as vardock writes them. Built with the journal's own entries, in memory.
void journalstation(const std::string& dir, std::size_t n, std::size_t entries) {
  const std::string reg = dir + "/filename";
  bench::writedatafile(reg, n);
  store::RegisterState state;
  if (store::registerstate(reg.c_str(), state).failed()) throw std::runtime_error("state " + reg);
  const std::string journalpath = dir + "/" + store::kJournalFile;
  store::Journal journal(store::JournalMode::changes, {"kobu", "vardock"}, journalpath.c_str(),
                         reg.c_str());
  std::string out;
  long long seq = 0;
  std::string prev;
  auto put = [&](store::json skeleton, store::json data) {
    const store::json e = journal.entry(++seq, prev, std::move(skeleton), std::move(data));
    prev = e["hash"].get<std::string>();
    out += e.dump();
    out += '\n';
  };
  put({{"op", "on"},
       {"code", nullptr},
       {"position", nullptr},
       {"records", state.records},
       {"register_sha256", state.sha256},
       {"digests_sha256", state.digests},
       {"tail", state.tail},
       {"reads", false}},
      nullptr);
  const int fd = ::open(reg.c_str(), O_WRONLY);
  if (fd < 0) throw std::runtime_error("open " + reg);
  long long count = static_cast<long long>(n);
  std::size_t added = 0, modified = 0;
  while (static_cast<std::size_t>(seq) + 2 <= entries) {
    const long long size = count * static_cast<long long>(kRecordSize);
    if (seq % 3 == 1) {
      const record r = bench::benchrecord(n + added++);
      put({{"op", "add"},
           {"code", std::string(r.id)},
           {"position", nullptr},
           {"size", size},
           {"sha256", store::recordsha256(r)}},
          {{"record", store::recorddata(r)}});
      if (::pwrite(fd, &r, sizeof r, size) != static_cast<ssize_t>(sizeof r))
        throw std::runtime_error("write " + reg);
      put({{"op", "done"}, {"code", nullptr}, {"position", count}, {"of", seq}}, nullptr);
      ++count;
    } else {
      // Distinct records, spread over the register: 7919 is prime and does not divide n.
      const std::size_t at = (modified++ * 7919) % n;
      const record before = bench::benchrecord(at);
      record after = before;
      std::snprintf(after.name, sizeof after.name, "CHANGED %zu", modified);
      put({{"op", "modify"},
           {"code", std::string(before.id)},
           {"position", at},
           {"size", size},
           {"field", 1},
           {"name", "name"},
           {"before_sha256", store::recordsha256(before)},
           {"after_sha256", store::recordsha256(after)}},
          {{"before", std::string(before.name)}, {"after", std::string(after.name)}});
      if (::pwrite(fd, &after, sizeof after, static_cast<off_t>(at * kRecordSize)) !=
          static_cast<ssize_t>(sizeof after))
        throw std::runtime_error("write " + reg);
      put({{"op", "done"}, {"code", nullptr}, {"position", nullptr}, {"of", seq}}, nullptr);
    }
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error("sync " + reg);
  const int jfd = ::open(journalpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (jfd < 0 || ::write(jfd, out.data(), out.size()) != static_cast<ssize_t>(out.size()) ||
      ::fsync(jfd) != 0 || ::close(jfd) != 0)
    throw std::runtime_error("write " + journalpath);
}

// vardock-admin journal verify of `entries` entries over a register of n records, beside cat of
// both files in the same run.
void journalverify(benchmark::State& state, const bench::TempDir& top, Rows& rows,
                   const std::string& admin, std::size_t n, std::size_t entries) {
  guarded(state, [&] {
    const std::string dir = top.file("journal-verify");
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("mkdir " + dir);
    journalstation(dir, n, entries);
    const std::string cat = findtool("cat");
    if (cat.empty()) throw std::runtime_error("cat not found");
    Tally t;
    for (auto _ : state) {
      Run raw = runcommand({cat, "filename", store::kJournalFile}, dir);
      Run own = spawn({admin, "journal", "verify"}, dir);
      if (!own.ok()) throw std::runtime_error("vardock-admin journal verify: " + own.how());
      state.SetIterationTime(own.seconds);
      t.add(own.seconds, raw.seconds, 0, own.rssmib, raw.rssmib);
    }
    if (t.n == 0) return;
    counters(state, t);
    Row row = measured(t, n);
    row.bytes += static_cast<double>(bench::filesize(dir + "/" + store::kJournalFile));
    row.name = "process: vardock-admin journal verify, " + bench::countname(entries) +
               " entries (whole run)";
    row.beside = "cat filename vardock.journal >/dev/null";
    row.goal = "<= 3x";
    row.met = bench::atmost(row.ratio, 3);
    setwithraw(rows, "admin/journal-verify/" + std::to_string(n), row, t);
  });
}

int main(int argc, char** argv) {
  std::string rowspath, binary = VARDOCK_BIN, admin = VARDOCK_ADMIN_BIN, admin32;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) {
      rowspath = argv[i] + 7;
    } else if (std::strncmp(argv[i], "--vardock=", 10) == 0) {
      binary = argv[i] + 10;
    } else if (std::strncmp(argv[i], "--admin=", 8) == 0) {
      admin = argv[i] + 8;
    } else if (std::strncmp(argv[i], "--admin32=", 10) == 0) {
      admin32 = argv[i] + 10;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  bench::TempDir dir("process");
  Registers regs(dir, binary);
  Rows rows;
  const std::size_t small = 1000, middle = 100000, large = 1000000;
  // Every benchmark here times by hand, a fixed number of runs: each run is a whole process.
  struct Entry {
    std::string name;
    std::size_t n;
    Command c;
    bool peer;  // recutils instead of vardock
  };
  std::vector<Entry> entries;
  for (std::size_t n : {small, middle, large}) {
    for (Command c : kCommands) entries.push_back({std::string(name(c)), n, c, false});
  }
  for (std::size_t n : {middle, large}) {
    entries.push_back({"recsel", n, Command::search, true});
    entries.push_back({"recdel", n, Command::remove, true});
  }
  for (const Entry& e : entries) {
    benchmark::RegisterBenchmark((e.name + "/" + std::to_string(e.n)).c_str(),
                                 [&regs, &rows, e](benchmark::State& s) {
                                   if (e.peer) {
                                     recutils(s, regs, rows, e.n, e.c);
                                   } else {
                                     command(s, regs, rows, e.n, e.c);
                                   }
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(e.peer                    ? 1
                     : e.c == Command::addwait ? 15
                                               : 5);
  }
  benchmark::RegisterBenchmark(
      ("search-behind-delete/" + std::to_string(large)).c_str(),
      [&regs, &rows, large](benchmark::State& s) { waitbehinddelete(s, regs, rows, large); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  for (Tool tool : {Tool::find, Tool::exportcsv, Tool::exportjson, Tool::check}) {
    const std::string title = tool == Tool::find         ? "admin-find"
                              : tool == Tool::exportcsv  ? "admin-export-csv"
                              : tool == Tool::exportjson ? "admin-export-json"
                                                         : "admin-check";
    benchmark::RegisterBenchmark((title + "/" + std::to_string(large)).c_str(),
                                 [&regs, &rows, &admin, large, tool](benchmark::State& s) {
                                   admintool(s, regs, rows, admin, large, tool);
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(tool == Tool::check ? 9 : 5);
  }
  benchmark::RegisterBenchmark(("journal-add-modify/" + std::to_string(large)).c_str(),
                               [&dir, &binary, &admin, &rows, large](benchmark::State& s) {
                                 journalcost(s, dir, binary, admin, rows, large);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(41);
  benchmark::RegisterBenchmark(("admin-journal-verify/" + std::to_string(large)).c_str(),
                               [&dir, &rows, &admin, large](benchmark::State& s) {
                                 journalverify(s, dir, rows, admin, large, 100000);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  std::vector<std::pair<std::string, std::string>> importers = {{"x64", admin}};
  if (!admin32.empty()) importers.emplace_back("x86", admin32);
  for (const auto& [build, tool] : importers) {
    benchmark::RegisterBenchmark(
        ("admin-import-" + build + "/" + std::to_string(large)).c_str(),
        [&regs, &rows, tool = tool, build = build, large](benchmark::State& s) {
          adminimport(s, regs, rows, tool, build, large);
        })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  benchmark::AddCustomContext("vardock", binary);
  benchmark::AddCustomContext("registers", "generated and fsynced in " + dir.path() +
                                               " just before; read warm, from the page cache");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  rows.signinrow();
  memoryrows(rows, small, large);
  // What a child inherits from this driver before its exec counts in its peak memory: this is that
  // floor, measured the same way.
  try {
    Row floor;
    floor.name = "memory: floor, /bin/true started the same way (fork from this driver)";
    floor.rssmib = runcommand({findtool("true")}, "").rssmib;
    rows.set("floor", floor);
  } catch (const std::exception&) {
  }
  if (!rowspath.empty()) bench::writerows(rowspath, rows.list());
  return 0;
}
