// vardock-admin: the administrator's companion to vardock, over the program's own record layout,
// its fields and the store. What the subcommands share.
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
#include "store/encoding.h"
#include "store/fields.h"
#include "store/record.h"
#include "store/sha256.h"
#include "sys/fd.h"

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
  // What an operand completes to, for a subcommand whose operandcompletion is Complete::words.
  std::vector<std::string> operandwords = {};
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
using Column = store::Field;

// The code, then the 17 other fields: all 18 in the order they lie in the record.
const std::vector<Column>& columns();
// A field's text: its bytes up to its NUL, never past its width.
std::string_view text(const record& r, const Column& c);

// Whether bytes are UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF).
bool validutf8(std::string_view bytes);

// What a field's text may hold, one rule for import and check alike: no control byte (a tab
// aside), and only UTF-8. nullptr when it may; else why not, for after the field's name
// ("holds a line break", "holds a control byte", "holds bytes that are not UTF-8").
// A register kept in an older 8-bit code page breaks the last on purpose: import --keep-bytes.
const char* fieldfault(std::string_view text);

// fieldfault's first two: a line break or a control byte (a tab aside); nullptr for neither.
const char* controlfault(std::string_view text);

// Where a record holds text that an encoding cannot hold: the field, and the offset of the first
// byte it cannot take within the field.
struct Unheld {
  const Column* column = nullptr;
  std::size_t offset = 0;
};
// The first field of r, in record order, whose text `e` cannot hold (decoded by store/encoding.h);
// false when `e` holds them all. Encoding::none holds any bytes.
bool unheld(store::Encoding e, const record& r, Unheld& where);
// How a finding or a refusal names that byte: "field name holds a byte at offset 4 that is no
// character of cp1252".
std::string unheldtext(store::Encoding e, const Unheld& where);

// The register's encoding that vardock.conf declares (Encoding::none when it declares none, or
// there is no vardock.conf yet); false, told on standard error, when the file cannot be read.
bool declaredencoding(store::Encoding& e);

// The three code pages a register kept by older Windows programs may be in, as --from names them.
const std::vector<std::string>& codepagenames();

// The note that a recode keeps beside the register from just before it replaces it until the
// settings declare what the register then holds: the encodings, the copy of the old register it
// keeps, and the SHA-256 of the register before and after. What a kill -9 between those steps
// leaves, check tells from it and check --repair settles.
constexpr char kRecodeNote[] = "filename.recode";
struct RecodeNote {
  store::Encoding from = store::Encoding::none;
  store::Encoding to = store::Encoding::none;
  std::string kept;
  std::string before;  // SHA-256 of the register before, in hex
  std::string after;   // and after
};
std::string formatnote(const RecodeNote& note);
// False when there is no note (`absent` then true) or it cannot be read or parsed (`why` set).
bool readnote(RecodeNote& note, bool& absent, std::string& why);
// "filename.recode: a recode stopped before its end left this note...; run vardock-admin check,
// whose --repair settles it", for a change that will not start while it is there. False (told)
// when there is such a note.
bool nonoteleft(const char* nothing);

// Removes the copy of the old register that a recode has put in place, until the register is
// replaced. Async-signal-safe: for the handler of a signal that ends the tool in the middle of one.
void undorecodenow();

// The core's digest, as the tool's files are summed.
using Sha256 = store::Sha256;

// The SHA-256 of the whole file at path, read through the store's calls; false when it cannot be
// read (errno set).
bool filesha256(const char* path, std::string& hex);

// Text for a terminal or a finding, as vardock shows stored text: '?' for whatever the terminal
// would take for a control or for no character, by the charset of its locale (asked each time,
// whether standard output is that terminal or a pipe to a pager that shows it).
std::string shown(std::string_view bytes);

// The register's locks are the store's own: a scan of a DataFile opened for reading holds the
// shared lock while it reads, one opened for adding or update the exclusive lock until it closes.

// Tells on standard error that another session's lock keeps the tool waiting.
// Tells too, once, that the register is read without its lock (a file system without locks).
class Waiting : public store::Listener {
 public:
  void waiting() override;
  void unlocked() override;

 private:
  bool toldunlocked_ = false;
};

// Opens the register for reading; tells why on standard error when it cannot. First, unless told
// not to, what an import stopped by a kill or a power cut left is cut off (store::DataFile), and
// told.
enum class Recover { yes, no };
bool openregister(store::DataFile& file, Recover recover = Recover::yes);
// As openregister, but a station without a register yet is no error: `absent` is then true,
// nothing is told, and the caller says that the register holds no record yet (kNoRecordYet).
bool openregister(store::DataFile& file, bool& absent, Recover recover = Recover::yes);
extern const char kNoRecordYet[];
// Tells on standard error what the open of `file` for a change cut off, if anything.
void tellcutback(const store::DataFile& file);
// Why a DataFile could not be opened (its open's failure), for a message after the file's name.
std::string openerror(const store::Failure& failure);
// After a scan: tells on standard error when the register could not be read to its end (true), or
// with `piece` notes a trailing piece shorter than a record (which vardock ignores).
enum class Piece { note, quiet };
bool scanfailed(const store::DataFile& file, Piece piece = Piece::note);

// Copies the whole records of `from`, from its first, into the descriptor `to` in blocks, handing
// each block to `seen` too when given. Returns the count; `err` is the first write error, 0 when
// none.
long long copyrecords(store::DataFile& from, int to, int& err,
                      const std::function<void(const char*, std::size_t)>& seen = nullptr);

// Whether two names are one file (the same device and inode: another name, a hard link). Where the
// system gives no identity (Windows), never.
bool samefile(const char* a, const char* b);

// The file a backup or an export writes, named on the command line. A regular file, or a name
// that is free, is written beside it and renamed into place once whole; a character device or a
// FIFO, or a symbolic link to one (/dev/stdout), is written straight into, never replaced; the
// register itself, a directory, a symbolic link to anything else and any other kind of file are
// refused.
class Destination {
 public:
  // Opens it for writing, or tells on standard error why not (ending with `nothing`, as
  // "; nothing was written") and returns false. A FIFO's open waits for its reader here, so call
  // it before the register is locked.
  bool open(const std::string& name, const char* nothing);
  int fd() const { return stream_.valid() ? stream_.get() : file_.fd(); }
  // Written straight into: what the tool has to say then goes to standard error, not into it.
  bool stream() const { return stream_.valid(); }  // until commit
  // Puts a file in place (0 or an errno value); a stream is only closed.
  int commit(store::AtomicFile::Replace replace = store::AtomicFile::Replace::existing);

 private:
  store::AtomicFile file_;
  sys::Fd stream_;
};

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
extern const Subcommand kFind, kList, kExport, kCheck, kBackup, kRestore, kImport, kEncoding,
    kRecode;
// The journal's: each verb of "journal" is a subcommand of its own, named by both words.
extern const Subcommand kJournalOn, kJournalOff, kJournalStatus, kJournalHead, kJournalVerify,
    kJournalRotate, kHistory, kUndelete, kErase;

// What the command line leads to once it is parsed: the change of directory (-C, each in order;
// false, told, when one fails) and the subcommand's run. The fuzzing of the parser puts its own.
struct Entry {
  std::function<bool(const std::vector<std::string>& dirs)> changedirs;
  std::function<int(const Subcommand& sub, const Declared& declared, const Args& operands)> run;
};
Entry realentry();

// The whole tool on its arguments (argv after the program's name): its exit status.
int toolmain(const Args& args, const Entry& entry = realentry());

}  // namespace admin
