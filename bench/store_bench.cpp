// The store's scans, delete and rewrite on generated registers of 10^3, 10^5 and 10^6 records, each
// timed beside the raw file operation it stands on, alternating iteration by iteration so that both
// see the same machine. The files are generated (and fsynced) just before and are measured warm, in
// the page cache, as a register in daily use is.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "settings/settings.h"
#include "store/changes.h"
#include "store/datafile.h"
#include "store/journal.h"
#include "store/record.h"

namespace {

using bench::now;
using bench::Row;
using store::DataFile;

const std::size_t kSizes[] = {1000, 100000, 1000000};

// One directory per size, its register generated the first time a benchmark asks for it.
class Registers {
 public:
  explicit Registers(const bench::TempDir& dir) : dir_(dir) {}
  std::string dir(std::size_t n) const { return dir_.file(std::to_string(n)); }
  const std::string& data(std::size_t n) {
    auto it = made_.find(n);
    if (it != made_.end()) return it->second;
    std::string d = dir(n);
    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + d);
    bench::writedatafile(d + "/filename", n);
    return made_[n] = d + "/filename";
  }

 private:
  const bench::TempDir& dir_;
  std::map<std::size_t, std::string> made_;
};

// The rows of the table, in the order the benchmarks first reported; a later call of the same
// benchmark (Google Benchmark calls it again with more iterations) replaces its row.
class Rows {
 public:
  void set(const std::string& key, const Row& row) {
    if (!rows_.count(key)) order_.push_back(key);
    rows_[key] = row;
  }
  std::vector<Row> list() const {
    std::vector<Row> out;
    for (const std::string& k : order_) out.push_back(rows_.at(k));
    return out;
  }

 private:
  std::map<std::string, Row> rows_;
  std::vector<std::string> order_;
};

// Per-operation time of the benchmark and of the raw operation beside it.
struct Pair {
  double own = 0;
  double raw = 0;
  long long iterations = 0;
  void add(double o, double r) {
    own += o;
    raw += r;
    ++iterations;
  }
  double ownper() const { return own / static_cast<double>(iterations); }
  double rawper() const { return raw / static_cast<double>(iterations); }
};

void report(benchmark::State& state, Rows& rows, const std::string& key, Row row, const Pair& p,
            double limit) {
  if (p.iterations == 0) return;
  row.seconds = p.ownper();
  row.ratio = p.ownper() / p.rawper();
  row.met = limit > 0 ? bench::atmost(row.ratio, limit) : -1;
  if (row.bytes > 0) state.counters["records/s"] = static_cast<double>(row.records) / row.seconds;
  if (row.bytes > 0) state.counters["MB/s"] = row.bytes / row.seconds / 1e6;
  state.counters["raw_ms"] = p.rawper() * 1e3;
  state.counters["x_raw"] = row.ratio;
  rows.set(key, row);
}

// Runs body, turning an exception into a skipped benchmark with its message.
void guarded(benchmark::State& state, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// A scan of the whole register for a code that matches nothing, as search and add do it.
enum class Scan { search, duplicate };

void scan(benchmark::State& state, Registers& regs, Rows& rows, std::size_t n, Scan kind) {
  guarded(state, [&] {
    const std::string& path = regs.data(n);
    const std::size_t len = std::strlen(bench::kNoMatchCode);
    Pair p;
    for (auto _ : state) {
      double t0 = now();
      long long bytes = bench::rawread(path);
      double t1 = now();
      std::size_t seen = 0, matched = 0;
      // As the commands scan: opened for reading, each block read under the shared lock.
      DataFile f;
      if (f.open(DataFile::Mode::reading, path.c_str()).failed()) throw std::runtime_error("open");
      if (kind == Scan::search) {
        // Compare in the read block, copy only a match into a record of the command's own.
        record a;
        while (const record* r = f.next()) {
          ++seen;
          if (fieldequalsnocase(r->id, sizeof r->id, bench::kNoMatchCode, len)) {
            std::memcpy(&a, r, sizeof a);
            benchmark::DoNotOptimize(a);
            ++matched;
          }
        }
      } else {
        while (const record* r = f.next()) {
          ++seen;
          if (fieldequals(r->id, sizeof r->id, bench::kNoMatchCode, len)) ++matched;
        }
      }
      if (f.failed()) throw std::runtime_error("read failed");
      f.close();
      double t2 = now();
      if (seen != n || matched != 0 ||
          bytes != static_cast<long long>(n) * static_cast<long long>(kRecordSize))
        throw std::runtime_error("the scan did not see the register it was given");
      state.SetIterationTime(t2 - t1);
      p.add(t2 - t1, t1 - t0);
    }
    Row row;
    row.name = kind == Scan::search ? "store: search scan, no match (in-block next + nocase)"
                                    : "store: duplicate scan of add (in-block next + fieldequals)";
    row.records = n;
    row.bytes = static_cast<double>(n * kRecordSize);
    row.beside = "read() in 1 MiB blocks";
    row.goal = "<= 1.25x";
    report(state, rows, row.name + std::to_string(n), row, p, 1.25);
  });
}

void remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw std::runtime_error("unlink " + path);
}

void deleteone(benchmark::State& state, Registers& regs, Rows& rows, std::size_t n) {
  guarded(state, [&] {
    const std::string& path = regs.data(n);
    const std::string copy = regs.dir(n) + "/copy";
    const std::string temp = regs.dir(n) + "/temp";
    const std::size_t victim = n / 2;
    const std::string code = bench::benchcode(victim);
    const long long size = static_cast<long long>(n) * static_cast<long long>(kRecordSize);
    Pair p;
    double unlinks = 0, frees = 0;
    for (auto _ : state) {
      double t0 = now();
      bench::rawcopyfsync(path, copy);
      double t1 = now();
      remove(copy);
      double t2 = now();
      unlinks += t2 - t1;
      // As the delete command does it: locked, a fresh scratch file, copy, replace; the old file
      // is freed once the operator has been told, by the close after the timed part.
      DataFile data;
      if (store::deletematching(data, code.c_str(), code.size(), path.c_str(), temp.c_str()).how !=
          store::Removed::removed)
        throw std::runtime_error("deletematching failed");
      double t3 = now();
      data.close();
      frees += now() - t3;
      if (bench::filesize(path) != size - static_cast<long long>(kRecordSize))
        throw std::runtime_error("delete did not drop exactly one record");
      // Put it back (at the end) for the next iteration.
      DataFile adding;
      record r = bench::benchrecord(victim);
      if (adding.open(DataFile::Mode::adding, path.c_str()).failed() || adding.append(r).failed())
        throw std::runtime_error("append failed");
      state.SetIterationTime(t3 - t2);
      p.add(t3 - t2, t1 - t0);
    }
    Row row;
    row.name = "store: delete one record (deletematching: lock, copy, fsync, rename, fsync dir)";
    row.records = n;
    row.bytes = static_cast<double>(size);
    row.beside = "copy in 1 MiB blocks + fsync";
    row.goal = "<= 1.25x";
    report(state, rows, row.name + std::to_string(n), row, p, 1.25);
    // Freeing the old file (page cache and blocks), which the copy beside it never pays, comes
    // after the timed part, once the operator has been told; here with it.
    if (p.iterations == 0) return;
    const double unlinkper = unlinks / static_cast<double>(p.iterations);
    const double freeper = frees / static_cast<double>(p.iterations);
    state.counters["unlink_ms"] = unlinkper * 1e3;
    state.counters["free_ms"] = freeper * 1e3;
    Row whole = row;
    whole.name = "store: the same delete, and the old file freed after it";
    whole.seconds = p.ownper() + freeper;
    whole.beside = "copy + fsync + unlink of a file of that size";
    whole.ratio = (p.ownper() + freeper) / (p.rawper() + unlinkper);
    whole.goal = "";
    whole.met = -1;
    rows.set(row.name + std::to_string(n) + "+unlink", whole);
  });
}

void rewriteone(benchmark::State& state, Registers& regs, Rows& rows, std::size_t n) {
  guarded(state, [&] {
    const std::string& path = regs.data(n);
    DataFile f;
    if (f.open(DataFile::Mode::update, path.c_str()).failed())
      throw std::runtime_error("open " + path);
    sys::Fd raw(::open(path.c_str(), O_WRONLY));
    if (!raw.valid()) throw std::runtime_error("open " + path);
    Pair p;
    bool flip = false;
    record a;
    for (auto _ : state) {
      if (!f.rewind() || !f.next(a)) throw std::runtime_error("read first record");
      flip = !flip;
      std::snprintf(a.name, sizeof a.name, "%s", flip ? "CHANGED NAME" : "RAVI KUMAR");
      record want = a;
      double t0 = now();
      if (::pwrite(raw.get(), &want, kRecordSize, 0) != static_cast<ssize_t>(kRecordSize) ||
          ::fsync(raw.get()) != 0)
        throw std::runtime_error("raw write");
      double t1 = now();
      double t2 = now();
      bool ok = f.rewritecurrent(a) == store::Rewritten::rewritten;
      double t3 = now();
      if (!ok || std::memcmp(&a, &want, kRecordSize) != 0)
        throw std::runtime_error("rewritecurrent failed");
      state.SetIterationTime(t3 - t2);
      p.add(t3 - t2, t1 - t0);
    }
    Row row;
    row.name = "store: rewrite one record (rewritecurrent: write, fsync, read back)";
    row.records = n;
    row.beside = "pwrite() of 386 bytes + fsync";
    report(state, rows, row.name + std::to_string(n), row, p, 0);
  });
}

// A change's entry and its outcome (an add, through the journal alone) written after `reads` read
// entries, beside the same after none: what a change costs for looking back over the reads. The
// journal is cut back to its reads before each change, so that every one comes after them; the
// reads are the writer's own entry, its first written by note() and the rest chained copies.
void changeafterreads(benchmark::State& state, const bench::TempDir& top, Rows& rows,
                      std::size_t reads) {
  guarded(state, [&] {
    struct Station {
      std::string reg, journal;
      long long size = 0;
    };
    auto make = [&](const std::string& name, std::size_t count) {
      Station s;
      const std::string dir = top.file(name);
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("mkdir " + dir);
      s.reg = dir + "/filename";
      s.journal = dir + "/" + store::kJournalFile;
      bench::writedatafile(s.reg, 1000);
      ::unlink(s.journal.c_str());
      store::RegisterState st;
      if (store::registerstate(s.reg.c_str(), st).failed()) throw std::runtime_error("state");
      store::Journal j(store::JournalMode::reads, {"kobu", "vardock"}, s.journal.c_str(),
                       s.reg.c_str());
      if (j.turn(true, true, st).failed()) throw std::runtime_error("journal on");
      if (count > 0) {
        if (j.note({{"op", "search"}, {"code", "NOBODY"}, {"typed", "NOBODY"}, {"shown", 0}})
                .failed())
          throw std::runtime_error("note");
        std::string text;
        {
          sys::Fd fd(::open(s.journal.c_str(), O_RDONLY));
          char buf[65536];
          ssize_t got;
          while (fd.valid() && (got = ::read(fd.get(), buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(got));
        }
        const std::size_t nl = text.rfind('\n', text.size() - 2);
        store::json e = store::json::parse(text.substr(nl + 1));
        std::string out;
        for (std::size_t k = 1; k < count; ++k) {
          e["seq"] = e["seq"].get<long long>() + 1;
          e["prev"] = e["hash"];
          e["hash"] = store::entryhash(e);
          out += e.dump();
          out += '\n';
        }
        sys::Fd fd(::open(s.journal.c_str(), O_WRONLY | O_APPEND));
        if (!fd.valid() ||
            ::write(fd.get(), out.data(), out.size()) != static_cast<ssize_t>(out.size()) ||
            ::fsync(fd.get()) != 0)
          throw std::runtime_error("write " + s.journal);
      }
      s.size = bench::filesize(s.journal);
      return s;
    };
    const Station many = make("journal-reads", reads), none = make("journal-noreads", 0);
    const record r = bench::benchrecord(5000);
    auto change = [&](const Station& s) {
      if (::truncate(s.journal.c_str(), s.size) != 0) throw std::runtime_error("truncate");
      store::Journal j(store::JournalMode::reads, {"kobu", "vardock"}, s.journal.c_str(),
                       s.reg.c_str());
      const double t0 = now();
      long long seq = 0;
      if (j.intend({{"op", "add"},
                    {"code", std::string(r.id)},
                    {"position", nullptr},
                    {"size", 1000LL * static_cast<long long>(kRecordSize)},
                    {"sha256", store::recordsha256(r)}},
                   {{"record", store::recorddata(r)}}, &seq)
              .failed() ||
          seq == 0 || j.settle(seq, true, {{"position", 1000}}).failed())
        throw std::runtime_error("journal add");
      return now() - t0;
    };
    Pair p;
    for (auto _ : state) {
      const double own = change(many), raw = change(none);
      state.SetIterationTime(own);
      p.add(own, raw);
    }
    Row row;
    row.name = "store: journal entry and outcome of an add after " + bench::countname(reads) +
               " read entries";
    row.records = reads;
    row.beside = "the same after no read entry";
    row.goal = "<= 1.5x";
    report(state, rows, "journal-change-after-reads", row, p, 1.5);
  });
}

void signin(benchmark::State& state, Rows& rows) {
  guarded(state, [&] {
    settings::Settings s;
    if (!settings::initialsettings(s)) throw std::runtime_error("initialsettings failed");
    double total = 0;
    long long count = 0;
    for (auto _ : state) {
      double t0 = now();
      bool ok = settings::checkoperator(s, "kobu", 4, "zint", 4);
      double t1 = now();
      if (!ok) throw std::runtime_error("the initial operator was refused");
      state.SetIterationTime(t1 - t0);
      total += t1 - t0;
      ++count;
    }
    if (settings::checkoperator(s, "kobu", 4, "zinT", 4))
      throw std::runtime_error("a wrong password was accepted");
    Row row;
    row.name = "store: sign-in check, one attempt (Argon2id m=19 MiB, t=2, p=1)";
    row.seconds = total / static_cast<double>(count);
    row.goal = "< 100 ms";
    row.met = row.seconds < 0.1 ? 1 : 0;
    state.counters["ms"] = row.seconds * 1e3;
    rows.set(row.name, row);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // --rows=PATH: where to append this run's rows of the table; taken out before Google Benchmark
  // sees the arguments.
  std::string rowspath;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) {
      rowspath = argv[i] + 7;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  bench::TempDir dir("store");
  Registers regs(dir);
  Rows rows;
  for (std::size_t n : kSizes) {
    const std::string suffix = "/" + std::to_string(n);
    benchmark::RegisterBenchmark(
        ("search_scan" + suffix).c_str(),
        [&, n](benchmark::State& s) { scan(s, regs, rows, n, Scan::search); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("duplicate_scan" + suffix).c_str(),
        [&, n](benchmark::State& s) { scan(s, regs, rows, n, Scan::duplicate); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    auto* del =
        benchmark::RegisterBenchmark(("delete_one" + suffix).c_str(),
                                     [&, n](benchmark::State& s) { deleteone(s, regs, rows, n); });
    del->UseManualTime()->Unit(benchmark::kMillisecond);
    if (n >= 1000000) del->Iterations(5);
    if (n == 100000) del->Iterations(20);
    benchmark::RegisterBenchmark(("rewrite_one" + suffix).c_str(),
                                 [&, n](benchmark::State& s) { rewriteone(s, regs, rows, n); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("journal_change_after_reads/100000",
                               [&](benchmark::State& s) { changeafterreads(s, dir, rows, 100000); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10);
  benchmark::RegisterBenchmark("signin_check", [&](benchmark::State& s) { signin(s, rows); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10);

  benchmark::AddCustomContext("registers",
                              "generated and fsynced in " + dir.path() +
                                  " just before; every scan reads them warm, from the page cache");
  benchmark::AddCustomContext("scan block", std::to_string(store::kBlockBytes) + " bytes (" +
                                                std::to_string(store::kBlockRecords) + " records)");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  Row buffers;
  buffers.name = "store: the scan's own buffers (DataFile + Scratch blocks)";
  buffers.rssmib = static_cast<double>(sizeof(DataFile) + sizeof(store::Scratch)) / (1 << 20);
  buffers.goal = "< 2 MiB";
  buffers.met = buffers.rssmib < 2 ? 1 : 0;
  rows.set("buffers", buffers);
  if (!rowspath.empty()) bench::writerows(rowspath, rows.list());
  return 0;
}
