// vardock-admin: the administrator's companion to vardock, over the program's own record layout,
// field catalogue and store. What the subcommands share.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "store/atomicfile.h"
#include "store/datafile.h"
#include "store/record.h"

namespace admin {

constexpr char kTool[] = "vardock-admin";

// Exit statuses of every subcommand.
constexpr int kDone = 0;
constexpr int kRefused = 1;  // findings, no match, a refused or failed change
constexpr int kUsage = 2;    // a usage error, or a file that cannot be read

using Args = std::vector<std::string>;

// A subcommand's options, bound to a set of its variables made for this run, and the run over them
// with the operands.
struct Declared {
  std::vector<cli::Option> options;
  std::function<int(const Args& operands)> run;
};

struct Subcommand {
  const char* name;
  const char* summary;   // its line in the tool's --help
  const char* operands;  // after the options in its usage line, "" for none
  cli::Complete operandcompletion;
  const char* about;   // its --help before the options
  const char* status;  // its --help after them: the exit statuses
  Declared (*declare)();
};

// "vardock-admin: FILE: reason" on standard error.
void fail(const std::string& file, const std::string& reason);
// The subcommand's usage line on standard error, after "vardock-admin: reason" when given; returns
// kUsage.
int usage(const Subcommand& sub, const std::string& reason = "");
// --help: the usage line and the help text on standard output.
int help(const Subcommand& sub);

// The options every subcommand takes after its name as well: -C DIR (each given, in order) and
// --help.
struct Common {
  std::vector<std::string> dirs;
  bool help = false;
};
// A subcommand's options, then the common ones bound to `common`.
std::vector<cli::Option> alloptions(const Declared& declared, Common& common);

// "1 record", "2 records": a count as the tools print it.
std::string counted(long long n, const char* thing);

// The time now in UTC as YYYYMMDD-HHMMSS, for the names of dated files.
std::string utcstamp();
// stem + ext when no file has that name, else the first of stem-2 + ext, stem-3 + ext... that none
// has. Whoever writes it still never replaces a file of that name, which may appear meanwhile.
std::string freename(const std::string& stem, const std::string& ext);

// A field of the record, the code included, as the exports name it.
struct Column {
  const char* name;
  std::size_t offset;
  std::size_t width;
  const char* in(const record& r) const { return reinterpret_cast<const char*>(&r) + offset; }
  char* in(record& r) const { return reinterpret_cast<char*>(&r) + offset; }
  std::size_t capacity() const { return width - 1; }
};

// The code, then the 17 fields of the catalogue: all 18 in the order they lie in the record.
const std::vector<Column>& columns();
// A field's text: its bytes up to its NUL, never past its width.
std::string_view text(const record& r, const Column& c);

// Whether bytes are UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF).
bool validutf8(std::string_view bytes);

// Text for a terminal or a finding, as vardock shows stored text: '?' for whatever the terminal
// would take for a control or for no character, by the charset of its locale (asked each time,
// whether standard output is that terminal or a pipe to a pager that shows it).
std::string shown(std::string_view bytes);

// The register's locks are the store's own: a scan of a DataFile opened for reading holds the
// shared lock while it reads, one opened for adding or update the exclusive lock until it closes.

// Tells on standard error that another session's lock keeps the tool waiting.
class Waiting : public store::Listener {
 public:
  void waiting() override;
};

// Opens the register for reading; tells why on standard error when it cannot.
bool openregister(store::DataFile& file);
// As openregister, but a station without a register yet is no error: `absent` is then true,
// nothing is told, and the caller says that the register holds no record yet (kNoRecordYet).
bool openregister(store::DataFile& file, bool& absent);
extern const char kNoRecordYet[];
// Why a DataFile could not be opened, for a message after the file's name.
std::string openerror(const store::DataFile& file);
// After a scan: tells on standard error when the register could not be read to its end (true), or
// with `piece` notes a trailing piece shorter than a record (which vardock ignores).
enum class Piece { note, quiet };
bool scanfailed(const store::DataFile& file, Piece piece = Piece::note);

// Copies the whole records of `from`, from its first, into `to` in blocks, handing each block to
// `seen` too when given. Returns the count; `err` is the first write error, 0 when none.
long long copyrecords(store::DataFile& from, store::AtomicFile& to, int& err,
                      const std::function<void(const char*, std::size_t)>& seen = nullptr);

// Buffered output to a descriptor through the store's calls; the first failure is kept. Given the
// scan it writes for, it lets go of that scan's lock before each write: a reader of the output (a
// pager, say) may keep it waiting, and no session must wait for that.
class Sink {
 public:
  explicit Sink(int fd, store::DataFile* scan = nullptr);
  ~Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  void put(std::string_view bytes);
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  // Room for n bytes (at most kRoom) at the end of the buffer, for a writer that puts its bytes
  // there itself and then says where they end.
  static constexpr std::size_t kRoom = 4096;
  char* room(std::size_t n) {
    if (len_ + n > kSize) flush();
    return buf_.get() + len_;
  }
  void used(const char* end) { len_ = static_cast<std::size_t>(end - buf_.get()); }
  // False when a write failed; error() tells why.
  bool flush();
  bool ok() const { return err_ == 0; }
  int error() const { return err_; }

 private:
  static constexpr std::size_t kSize = 1 << 20;
  int fd_;
  store::DataFile* scan_;
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0;
  int err_ = 0;
};

// Standard output in binary mode (the exports write CRLF themselves), as a sink.
int stdoutfd();

// The subcommands.
extern const Subcommand kFind, kList, kExport, kCheck, kBackup, kRestore, kImport;

}  // namespace admin
