// What both benchmarks share: the generated register, the raw file operations they are measured
// against, and the rows of the one table that `make bench` prints.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "store/record.h"

namespace bench {

// Seconds on a steady clock.
double now();

// Record i of every generated file; ids are "C" and seven digits, so n <= 10^7.
record benchrecord(std::size_t i);
std::string benchcode(std::size_t i);
// Of the same form as every generated id, and never one of them.
constexpr const char kNoMatchCode[] = "C9999999";

// Writes n records to path in 1 MiB blocks and fsyncs it, so that no dirty page of the generation
// is left to be written back while something is timed. The file stays in the page cache.
void writedatafile(const std::string& path, std::size_t n);
// The same records in GNU recutils' format, one "field: value" line per field.
void writerecfile(const std::string& path, std::size_t n);

// read() of the whole file in 1 MiB blocks; returns the bytes read.
long long rawread(const std::string& path);
// A copy in 1 MiB blocks to a new file, fsynced and closed; returns the bytes copied.
long long rawcopyfsync(const std::string& from, const std::string& to);

long long filesize(const std::string& path);

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds at the end.
class TempDir {
 public:
  explicit TempDir(const char* tag);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// One row of the table; a zero prints as an empty cell.
struct Row {
  std::string name;
  std::size_t records = 0;
  double seconds = 0;  // per operation
  double bytes = 0;    // read or written per operation, for MB/s
  double rssmib = 0;   // peak resident memory of the process
  std::string beside;  // what it is measured against, in the same run
  double ratio = 0;    // own figure over the figure beside (time, or memory)
  std::string goal;
  int met = -1;  // 1 met, 0 not met, -1 no goal
};

// 1 when the ratio keeps within the limit, else 0.
int atmost(double ratio, double limit);
int atleast(double ratio, double limit);

std::string formatrow(const Row& r);
// Appends the rows, one Markdown line each, to path.
void writerows(const std::string& path, const std::vector<Row>& rows);

// A human-readable size: 1 000, 100 000, 1 000 000 as 10^3, 10^5, 10^6.
std::string countname(std::size_t n);

}  // namespace bench
