// libFuzzer target: vardock-admin import --csv through the tool's own entry, in a private working
// directory with a register of two records. The first byte of an input picks the options (bit 0:
// --separator ';', bit 1: --keep-bytes, bit 2: no register at all); the rest is the CSV file.
//
// After each run it checks what must hold whatever the file holds: the tool ended with status 0,
// 1 or 2 and said something; on 1 or 2 the register is byte for byte as it was; on 0 it is the old
// one followed by exactly the file's rows, as a plain reading of the CSV makes them. A broken rule
// aborts with a description, which libFuzzer reports as a crash.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "capture.h"
#include "files.h"
#include "store/datafile.h"
#include "store/record.h"

namespace {

using fuzzing::readall;
using fuzzing::writeall;

[[noreturn]] void broken(const std::string& rule, const std::string& out) {
  std::fprintf(stderr, "import_fuzz: %s\n--- output ---\n%.4000s\n---\n", rule.c_str(),
               out.c_str());
  std::abort();
}

record made(const std::vector<std::string>& fields) {
  record r;
  std::memset(&r, 0, sizeof r);
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const admin::Column& c = admin::columns()[k];
    std::memcpy(c.in(r), fields[k].data(), std::min(fields[k].size(), c.capacity()));
  }
  return r;
}

// The register every run starts from.
std::string initialregister() {
  std::vector<std::string> a(18), b(18);
  a[0] = "AB1";
  a[1] = "RAVI KUMAR";
  b[0] = "C7";
  b[1] = "MEENA DEVI";
  const record ra = made(a);
  const record rb = made(b);
  return std::string(reinterpret_cast<const char*>(&ra), sizeof ra) +
         std::string(reinterpret_cast<const char*>(&rb), sizeof rb);
}

// The rows of a CSV file as RFC 4180 has them, read plainly and apart from the tool's reader: a
// byte order mark skipped, CRLF or LF ending a row, the line end after the last row not a row of
// its own. False for what is no CSV.
bool plainrows(const std::string& in, char sep, std::vector<std::vector<std::string>>& rows) {
  std::size_t i = in.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
  while (i < in.size()) {
    std::vector<std::string> row;
    for (;;) {
      std::string f;
      if (i < in.size() && in[i] == '"') {
        for (++i;; ++i) {
          if (i >= in.size()) return false;
          if (in[i] != '"') {
            f += in[i];
          } else if (i + 1 < in.size() && in[i + 1] == '"') {
            f += '"';
            ++i;
          } else {
            ++i;
            break;
          }
        }
      } else {
        while (i < in.size() && in[i] != sep && in[i] != '\n' && in[i] != '\r') {
          if (in[i] == '"') return false;
          f += in[i++];
        }
      }
      row.push_back(f);
      if (i >= in.size()) break;
      if (in[i] == sep) {
        ++i;
        continue;
      }
      if (in[i] == '\r') {
        if (i + 1 >= in.size() || in[i + 1] != '\n') return false;
        ++i;
      }
      if (in[i] != '\n') return false;
      ++i;
      break;
    }
    rows.push_back(row);
  }
  return true;
}

bool blankrow(const std::vector<std::string>& row) {
  for (const std::string& f : row)
    if (!f.empty()) return false;
  return true;
}

std::string reg;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::enterscratch("import_fuzz");
  reg = initialregister();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned pick = data[0];
  const std::string csvbytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char sep = pick & 1 ? ';' : ',';
  const bool absent = pick & 4;
  writeall("in.csv", csvbytes);
  unlink(store::kDataFile);
  if (!absent) writeall(store::kDataFile, reg);

  admin::Args args = {"import", "--csv"};
  if (pick & 1) args.insert(args.end(), {"--separator", ";"});
  if (pick & 2) args.emplace_back("--keep-bytes");
  args.emplace_back("in.csv");

  fuzzing::Capture capture;
  const int status = admin::toolmain(args);
  const std::string said = capture.end();
  bool there = false;
  const std::string after = readall(store::kDataFile, there);
  if (status < 0 || status > 2) broken("status " + std::to_string(status), said);
  if (said.empty()) broken("status " + std::to_string(status) + " without a word", said);
  if (status != 0) {
    if (there != !absent || after != (absent ? std::string() : reg))
      broken("refused (status " + std::to_string(status) + ") but the register changed", said);
    return 0;
  }
  std::vector<std::vector<std::string>> rows;
  if (!plainrows(csvbytes, sep, rows) || rows.empty())
    broken("took a file that is no CSV with a header", said);
  while (rows.size() > 1 && blankrow(rows.back())) rows.pop_back();
  std::string expected = absent ? std::string() : reg;
  std::set<std::string> codes;
  if (!absent) codes = {"AB1", "C7"};
  for (std::size_t k = 1; k < rows.size(); ++k) {
    if (rows[k].size() != admin::columns().size())
      broken(
          "took row " + std::to_string(k + 1) + " of " + std::to_string(rows[k].size()) + " fields",
          said);
    for (std::size_t c = 0; c < rows[k].size(); ++c)
      if (rows[k][c].size() > admin::columns()[c].capacity())
        broken("took a field longer than it holds", said);
    if (rows[k][0].empty() || !codes.insert(rows[k][0]).second)
      broken("took an empty code or one twice", said);
    const record r = made(rows[k]);
    expected.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  if (rows.size() == 1 && absent && !there) return 0;  // nothing to add, nothing made
  if (after != expected)
    broken("done, but the register is not the old one plus the file's " +
               std::to_string(rows.size() - 1) + " rows",
           said);
  return 0;
}
