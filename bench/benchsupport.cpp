/*
 * Generates a register of synthetic records, writes it as a binary data file or as recutils text,
 * times nothing itself but supplies the plain reads and copies that timings are compared with, and
 * turns results into Markdown table rows. Both writers draw on the same generator, which depends
 * on the index alone, so files made for the same n hold the same records. File operations go
 * through one descriptor owner and one write loop, and a failed system call surfaces as an
 * exception carrying the errno text.
 */
#include "benchsupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace bench {

namespace {

constexpr std::size_t kRawBlock = 1 << 20;

// Reads errno when it runs, so call it straight after the failed call, before anything else can
// overwrite errno.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Owns a descriptor; the benchmarks only ever need it for the length of one call.
class File {
 public:
  File(const std::string& path, int flags, int mode = 0600)
      : fd_(::open(path.c_str(), flags, mode)) {
    if (fd_ < 0) fail("open " + path);
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int get() const { return fd_; }
  // Reports a close error, which the destructor would drop. fd_ is cleared first so that the
  // destructor does not close the same number again when fail throws.
  void close(const std::string& what) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("close " + what);
  }

 private:
  int fd_;
};

// A short write advances p and goes round again. A return of 0 counts as failure, which keeps the
// loop from spinning without progress.
void writeall(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail("write");
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// The field is zeroed already; the text is cut to leave its NUL.
void put(char* field, std::size_t width, const char* text) {
  std::size_t n = std::strlen(text);
  // With width 4, "ABCDE" is copied as "ABC" and the fourth byte stays zero.
  std::memcpy(field, text, n < width ? n : width - 1);
}

const char* const kNames[] = {"RAVI KUMAR",  "ANIL SHARMA", "SURESH PATIL", "MOHAN DAS",
                              "VIJAY SINGH", "RAJESH NAIR", "ARUN MEHTA",   "KIRAN RAO"};
const char* const kCrimes[] = {"THEFT", "BURGLARY", "FRAUD", "ASSAULT", "FORGERY", "ROBBERY"};

}  // namespace

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string benchcode(std::size_t i) {
  char code[16];
  // The modulo holds the number to seven digits, so codes repeat from i = 10000000, which gives
  // C0000000 again.
  std::snprintf(code, sizeof code, "C%07zu", i % 10000000);
  return code;
}

record benchrecord(std::size_t i) {
  record r;
  // put writes no terminator and relies on these zeros; they also make the unused bytes that reach
  // the data file the same on every run.
  std::memset(&r, 0, sizeof r);
  char text[64];
  put(r.id, sizeof r.id, benchcode(i).c_str());
  put(r.name, sizeof r.name, kNames[i % 8]);
  std::snprintf(text, sizeof text, "%zu", 18 + i % 60);
  put(r.age, sizeof r.age, text);
  put(r.gender, sizeof r.gender, i % 5 == 0 ? "FEMALE" : "MALE");
  std::snprintf(text, sizeof text, "%zu KG", 50 + i % 50);
  put(r.weight, sizeof r.weight, text);
  std::snprintf(text, sizeof text, "5.%zu", i % 12);
  put(r.height, sizeof r.height, text);
  put(r.haircolor, sizeof r.haircolor, i % 3 ? "BLACK" : "BROWN");
  put(r.eyecolor, sizeof r.eyecolor, i % 4 ? "BROWN" : "BLACK");
  put(r.crime, sizeof r.crime, kCrimes[i % 6]);
  put(r.details, sizeof r.details, "SCAR ON LEFT CHEEK");
  put(r.court, sizeof r.court, "DISTRICT COURT");
  std::snprintf(text, sizeof text, "IPC %zu", 300 + i % 200);
  put(r.act, sizeof r.act, text);
  std::snprintf(text, sizeof text, "%zu YEARS RIGOROUS IMPRISONMENT", 1 + i % 10);
  put(r.punishment, sizeof r.punishment, text);
  put(r.faddress, sizeof r.faddress, "MG ROAD STATION");
  std::snprintf(text, sizeof text, "FIR %zu", i);
  put(r.fir, sizeof r.fir, text);
  std::snprintf(text, sizeof text, "98%08zu", i);
  put(r.emergencyc, sizeof r.emergencyc, text);
  put(r.emergencyr, sizeof r.emergencyr, i % 2 ? "BROTHER" : "WIFE");
  // Days stop at 28, so the date exists in any month: i = 30 gives 03/07/1990.
  std::snprintf(text, sizeof text, "%02zu/%02zu/%04zu", 1 + i % 28, 1 + i % 12, 1990 + i % 30);
  put(r.datearr, sizeof r.datearr, text);
  return r;
}

void writedatafile(const std::string& path, std::size_t n) {
  File f(path, O_WRONLY | O_CREAT | O_TRUNC);
  // Rounded down so that no record straddles two blocks: at 386 bytes a record, 2716 fit, or
  // 1048376 bytes.
  const std::size_t per = kRawBlock / kRecordSize;
  std::unique_ptr<char[]> block(new char[per * kRecordSize]);
  // The inner loop advances i. The last block may be partly filled, so k, not per, sets the length
  // written; n = 0 leaves an empty file.
  for (std::size_t i = 0; i < n;) {
    std::size_t k = 0;
    for (; k < per && i < n; ++k, ++i) {
      record r = benchrecord(i);
      std::memcpy(block.get() + k * kRecordSize, &r, kRecordSize);
    }
    writeall(f.get(), block.get(), k * kRecordSize);
  }
  if (::fsync(f.get()) != 0) fail("fsync " + path);
  f.close(path);
}

void writerecfile(const std::string& path, std::size_t n) {
  struct Field {
    const char* name;
    std::size_t offset, width;
  };
// The member's name becomes the field name in the text, so renaming a member of record changes the
// file; the recutils benchmark selects by "id".
#define F(x) \
  { #x, offsetof(record, x), sizeof(record::x) }
  const Field fields[] = {F(id),         F(name),       F(age),        F(gender),   F(weight),
                          F(height),     F(haircolor),  F(eyecolor),   F(crime),    F(details),
                          F(court),      F(act),        F(punishment), F(faddress), F(fir),
                          F(emergencyc), F(emergencyr), F(datearr)};
#undef F
  File f(path, O_WRONLY | O_CREAT | O_TRUNC);
  std::string out;
  // The flush comes after the record that crosses 1 MiB, so the extra room lets that record fit
  // without a reallocation.
  out.reserve(kRawBlock + 4096);
  for (std::size_t i = 0; i < n; ++i) {
    record r = benchrecord(i);
    const char* bytes = reinterpret_cast<const char*>(&r);
    for (const Field& fl : fields) {
      out += fl.name;
      out += ": ";
      out.append(bytes + fl.offset, fieldlen(bytes + fl.offset, fl.width));
      out += '\n';
    }
    // A blank line ends a record in the recutils format.
    out += '\n';
    if (out.size() >= kRawBlock) {
      writeall(f.get(), out.data(), out.size());
      out.clear();
    }
  }
  writeall(f.get(), out.data(), out.size());
  if (::fsync(f.get()) != 0) fail("fsync " + path);
  f.close(path);
}

long long rawread(const std::string& path) {
  File f(path, O_RDONLY);
  std::unique_ptr<char[]> block(new char[kRawBlock]);
  long long total = 0;
  for (;;) {
    // Each read overwrites the last block, as only the byte count is kept; a return of 0 marks the
    // end of the file.
    ssize_t r = ::read(f.get(), block.get(), kRawBlock);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) fail("read " + path);
    if (r == 0) break;
    total += r;
  }
  return total;
}

long long rawcopyfsync(const std::string& from, const std::string& to) {
  File in(from, O_RDONLY);
  // Opening truncates the target before the first read, so from and to must be different files.
  File out(to, O_WRONLY | O_CREAT | O_TRUNC);
  std::unique_ptr<char[]> block(new char[kRawBlock]);
  long long total = 0;
  for (;;) {
    ssize_t r = ::read(in.get(), block.get(), kRawBlock);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) fail("read " + from);
    if (r == 0) break;
    writeall(out.get(), block.get(), static_cast<std::size_t>(r));
    total += r;
  }
  if (::fsync(out.get()) != 0) fail("fsync " + to);
  out.close(to);
  return total;
}

long long filesize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) fail("stat " + path);
  return static_cast<long long>(st.st_size);
}

TempDir::TempDir(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vardock-" + tag + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) fail("mkdtemp " + pattern);
  path_ = name.data();
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing from the destructor; a directory that
  // can't be removed is left behind.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// The limit itself passes. A NaN ratio compares false, so it gives 0 here and in atleast.
int atmost(double ratio, double limit) {
  return ratio <= limit ? 1 : 0;
}

int atleast(double ratio, double limit) {
  return ratio >= limit ? 1 : 0;
}

std::string countname(std::size_t n) {
  std::size_t p = 0, m = 1;
  // m climbs to the first power of ten not below n: 1000 stops at m = 1000, p = 3 and gives
  // "10^3", while 1500 stops at 10000 and prints as "1500".
  while (m < n) {
    m *= 10;
    ++p;
  }
  if (m == n) return "10^" + std::to_string(p);
  return std::to_string(n);
}

namespace {

std::string format(const char* fmt, double v) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, v);
  return text;
}

// 0.00025 gives "250.0 us" and 0.0123 gives "12.3 ms".
std::string duration(double s) {
  if (s < 1e-3) return format("%.1f us", s * 1e6);
  if (s < 1) return format("%.3g ms", s * 1e3);
  return format("%.3g s", s);
}

std::string ratio(double r) {
  if (r >= 100) return format("%.0fx", r);
  // Below 0.01 two decimals would lose the figure, so 0.0042 is printed with four, as "0.0042x".
  if (r >= 0.01) return format("%.2fx", r);
  return format("%.4fx", r);
}

}  // namespace

std::string formatrow(const Row& r) {
  std::string out = "| " + r.name + " | " + (r.records ? countname(r.records) : "") + " | ";
  out += r.seconds > 0 ? duration(r.seconds) : "";
  out += " | ";
  // Bytes are required here too, so a row with a time and a record count but no bytes, such as a
  // wait, shows no throughput. One million records in 0.05 s gives "20 M".
  if (r.seconds > 0 && r.records && r.bytes > 0)
    out += format("%.3g M", r.records / r.seconds / 1e6);
  out += " | ";
  if (r.seconds > 0 && r.bytes > 0) out += format("%.0f", r.bytes / r.seconds / 1e6);
  out += " | ";
  if (r.rssmib > 0) out += format("%.1f MiB", r.rssmib);
  out += " | " + r.beside + " | ";
  if (r.ratio > 0) out += ratio(r.ratio);
  out += " | " + r.goal;
  // A negative met means there is no verdict, and the goal text stands alone.
  if (r.met >= 0) out += r.met ? ": met" : ": NOT met";
  out += " |";
  return out;
}

void writerows(const std::string& path, const std::vector<Row>& rows) {
  // Appending lets several runs collect in one table, so rows from an earlier run stay until the
  // caller removes the file.
  File f(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::string text;
  for (const Row& r : rows) text += formatrow(r) + "\n";
  writeall(f.get(), text.data(), text.size());
  f.close(path);
}

}  // namespace bench
