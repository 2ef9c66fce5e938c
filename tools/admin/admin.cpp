/*
 * Gives the admin tool's subcommands their shared parts: usage and help text, error lines on
 * stderr, checks of field text, the note a recode leaves, and reading and copying the register. A
 * scan starts with openregister(), which can first cut off what a stopped import left, walks the
 * records, and ends with scanfailed() telling whether the walk got to the end. Output goes to a
 * Destination, either a stream written in place or a temporary file until commit(), while a Sink
 * buffers bytes for a descriptor. Functions that report through fail() leave their caller a bool;
 * the lower ones hand back an errno value or a phrase for the message.
 */
#include "admin.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "console/console.h"
#include "console/terminal.h"
#include "settings/passwordhash.h"
#include "settings/settings.h"
#include "sys/fd.h"
#include "sys/sys.h"

#ifndef O_NOCTTY
// Where the platform has no such flag, 0 leaves the open flags it is OR-ed into unchanged.
#define O_NOCTTY 0
#endif

namespace admin {

void fail(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "%s: %s: %s\n", kTool, file.c_str(), reason.c_str());
}

namespace {

// Options and operands are added with their own leading blank when there are any, so a subcommand
// without either gives "usage: TOOL [-C DIR] NAME" with no blank at the end.
std::string usageline(const Subcommand& sub, const std::vector<cli::Option>& options) {
  std::string line = std::string("usage: ") + kTool + " [-C DIR] " + sub.name;
  const std::string opts = cli::synopsis(options);
  if (!opts.empty()) line += " " + opts;
  if (*sub.operands) line += std::string(" ") + sub.operands;
  return line + "\n";
}

}  // namespace

// An empty reason prints the usage line alone. The Common is a throwaway: the options are built
// here to be printed, not parsed.
int usage(const Subcommand& sub, const std::string& reason) {
  if (!reason.empty()) std::fprintf(stderr, "%s: %s\n", kTool, reason.c_str());
  Common common;
  std::fputs(usageline(sub, alloptions(sub.declare(), common)).c_str(), stderr);
  return kUsage;
}

int help(const Subcommand& sub) {
  Common common;
  const std::vector<cli::Option> options = alloptions(sub.declare(), common);
  std::fputs(usageline(sub, options).c_str(), stdout);
  std::printf("\n%s\n%s\n%s", sub.about, cli::helplines(options).c_str(), sub.status);
  return kDone;
}

std::vector<cli::Option> alloptions(const Declared& declared, Common& common) {
  std::vector<cli::Option> own = {
      cli::repeated({"-C"}, "DIR", "work in DIR, as if started there (relative FILE arguments too)",
                    common.dirs, cli::Complete::directory),
      cli::flag({"--help"}, "show this text", common.help)};
  for (cli::Option& o : own) o.synopsis = "-";  // the usage line has them before the name
  // After the subcommand's own options, before a group of them with a heading of its own.
  std::vector<cli::Option> all = declared.options;
  // Counts the leading options without a heading: with `before` being "", "", "Group:", `at` ends
  // at 2, and -C and --help become entries 2 and 3, ahead of the group. With no heading at all
  // they go last.
  std::size_t at = 0;
  while (at < all.size() && all[at].before.empty()) ++at;
  all.insert(all.begin() + static_cast<long>(at), own.begin(), own.end());
  return all;
}

// 1 gives "1 byte", 0 gives "0 bytes"; `thing` must be a word whose plural takes a plain "s".
std::string counted(long long n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// Eight digits, a hyphen and six digits: 15 characters and the terminator, well within the 32. UTC
// keeps stamps in order across a change of the local clock's offset.
std::string utcstamp() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
#ifdef _WIN32
  gmtime_s(&t, &now);
#else
  gmtime_r(&now, &t);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &t);
  return text;
}

// Tries stem+ext, then stem-2+ext, stem-3+ext and so on. lstat makes a dangling symbolic link
// count as taken. The name is looked up, not reserved, so nothing exists under it yet on return.
std::string freename(const std::string& stem, const std::string& ext) {
  std::string name = stem + ext;
  sys::FileStat st;
  for (int n = 2; sys::calls().lstat(name.c_str(), &st) == 0; ++n)
    name = stem + "-" + std::to_string(n) + ext;
  return name;
}

// Copied once and kept for the whole run, so pointers to its elements, such as Unheld::column,
// stay valid.
const std::vector<Column>& columns() {
  static const std::vector<Column> all(std::begin(store::kMembers), std::end(store::kMembers));
  return all;
}

// The view points into `r` itself and must not outlive it or be kept across a change of the
// record.
std::string_view text(const record& r, const Column& c) {
  const char* at = c.in(r);
  return {at, fieldlen(at, c.width)};
}

// ASCII bytes are stepped over singly; for others the count of bytes left goes along, so that a
// sequence is not read past the end. Empty text is valid.
bool validutf8(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = console::utf8length(p + i, s.size() - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Returns a phrase to follow a field's name, or nullptr when there is no fault. Line breaks are
// tested first to get the more telling message.
const char* controlfault(std::string_view t) {
  for (char ch : t) {
    if (ch == '\r' || ch == '\n') return "holds a line break";
    if (console::controlbyte(static_cast<unsigned char>(ch))) return "holds a control byte";
  }
  return nullptr;
}

const char* fieldfault(std::string_view t) {
  if (const char* why = controlfault(t)) return why;
  if (!validutf8(t)) return "holds bytes that are not UTF-8";
  return nullptr;
}

// Finds the first column, in the order of columns(), whose text does not decode. `where` is set
// only when the result is true; Encoding::none accepts everything.
bool unheld(store::Encoding e, const record& r, Unheld& where) {
  if (e == store::Encoding::none) return false;
  std::string decoded;
  for (const Column& c : columns()) {
    const std::string_view t = text(r, c);
    std::size_t bad = 0;
    if (store::decode(e, t, decoded, &bad)) continue;
    where.column = &c;
    where.offset = bad;
    return true;
  }
  return false;
}

// Needs a `where` that unheld() has filled, since it dereferences the column. The offset counts
// bytes from the start of the field, from 0.
std::string unheldtext(store::Encoding e, const Unheld& where) {
  return std::string("field ") + where.column->name + " holds a byte at offset " +
         std::to_string(where.offset) +
         (e == store::Encoding::utf8
              ? std::string(" that is not UTF-8")
              : std::string(" that is no character of ") + store::encodingname(e));
}

// Settings that are absent are no error: the result is true with Encoding::none. Settings that
// cannot be read print their reason and give false, also with none.
bool declaredencoding(store::Encoding& e) {
  e = store::Encoding::none;
  settings::Settings s;
  std::string error;
  bool absent = false;
  // Read whatever its mode: what it declares is no secret, and check tells what is loose about it.
  if (settings::readsettings(s, error, &absent, settings::kSettingsFile, settings::Unsafe::read)) {
    e = s.encoding;
    return true;
  }
  if (absent) return true;
  std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
  return false;
}

const std::vector<std::string>& codepagenames() {
  static const std::vector<std::string> names = {store::encodingname(store::Encoding::cp437),
                                                 store::encodingname(store::Encoding::cp850),
                                                 store::encodingname(store::Encoding::cp1252)};
  return names;
}

// The keys and the " = " between key and value must stay as readnote() looks for them; it skips
// the first line for its '#'.
std::string formatnote(const RecodeNote& n) {
  return std::string(
             "# vardock-admin recode: the register is being replaced; see vardock-admin "
             "check\nfrom = ") +
         store::encodingname(n.from) + "\nto = " + store::encodingname(n.to) +
         "\nkept = " + n.kept + "\nbefore = " + n.before + "\nafter = " + n.after + "\n";
}

// `note` is assigned only on success, so a caller's value survives a failed read. `absent` tells a
// missing note from one that is there but unreadable or malformed; `why` is set in both cases.
bool readnote(RecodeNote& note, bool& absent, std::string& why) {
  absent = false;
  sys::Fd fd;
  // O_NONBLOCK keeps the open from hanging when a FIFO stands in the note's place.
  if (const sys::Err err = sys::opennolink(fd, kRecodeNote, O_BINARY | O_RDONLY | O_NONBLOCK, 0);
      err.failed()) {
    absent = err.no() == ENOENT;
    why = std::string("cannot be read: ") + std::strerror(err.no());
    return false;
  }
  // At most 4096 bytes are looked at; what follows them is ignored.
  std::string text(4096, '\0');
  std::size_t got = 0;
  if (const sys::Err err = sys::readall(fd.get(), &text[0], text.size(), got); err.failed()) {
    why = std::string("cannot be read: ") + std::strerror(err.no());
    return false;
  }
  text.resize(got);
  RecodeNote n;
  // One bit for each key: 1 + 2 + 4 + 8 + 16 = 31 means all five were found. An unknown encoding
  // name leaves its bit unset, so the note is refused.
  int seen = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    // A last line without its newline is still taken.
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first " = ", so "kept = a = b" gives the value "a = b".
    const std::size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 3);
    if (key == "from" && store::encodingnamed(value, n.from)) seen |= 1;
    if (key == "to" && store::encodingnamed(value, n.to)) seen |= 2;
    if (key == "kept") n.kept = value, seen |= 4;
    if (key == "before") n.before = value, seen |= 8;
    if (key == "after") n.after = value, seen |= 16;
  }
  if (seen != 31) {
    why = "is not a recode's note as vardock-admin writes one";
    return false;
  }
  note = n;
  return true;
}

// `nothing` is the caller's ending for the message. lstat sees a symbolic link itself, so even a
// dangling one counts as a note left behind.
bool nonoteleft(const char* nothing) {
  sys::FileStat st;
  if (sys::calls().lstat(kRecodeNote, &st) != 0) return true;
  fail(kRecodeNote, std::string("a recode stopped before its end left this note: run ") + kTool +
                        " check, whose --repair settles what it left" + nothing);
  return false;
}

// On failure errno holds the reason and `hex` is untouched; ENOSYS stands for a digest that could
// not be set up.
bool filesha256(const char* path, std::string& hex) {
  Sha256 digest;
  sys::Fd fd;
  if (!digest.ok()) {
    errno = ENOSYS;
    return false;
  }
  if (const sys::Err err = sys::opennolink(fd, path, O_BINARY | O_RDONLY | O_NONBLOCK, 0);
      err.failed()) {
    errno = err.no();
    return false;
  }
  std::vector<char> block(store::kBlockBytes);
  for (;;) {
    std::size_t got = 0;
    if (const sys::Err err = sys::readall(fd.get(), block.data(), block.size(), got);
        err.failed()) {
      errno = err.no();
      return false;
    }
    digest.add(block.data(), got);
    // A short block marks the end. A file of exactly two blocks takes a third read, which gets 0
    // bytes.
    if (got < block.size()) break;
  }
  hex = digest.hex();
  return true;
}

std::string shown(std::string_view bytes) {
  return console::shown(bytes, console::terminalcharset());
}

void Waiting::waiting() {
  fail(store::kDataFile, "another session is using the register; waiting for it");
}

void tellcutback(const store::DataFile& file) {
  if (file.cutback() == 0) return;
  fail(store::kDataFile, "an import stopped before its end had left " +
                             std::to_string(file.cutback()) +
                             " bytes after the register's records; they are cut off, and the "
                             "register is as it was before that import");
}

// Told once for each Waiting object, however often it is called.
void Waiting::unlocked() {
  if (toldunlocked_) return;
  toldunlocked_ = true;
  fail(store::kDataFile, std::string("cannot be locked (") + std::strerror(ENOLCK) +
                             "): it is read all the same, but other sessions' changes are not "
                             "kept out meanwhile");
}

namespace {

// A failed cut is reported but does not stop the reading open that follows. An absent register
// passes silently here because that second open meets it again. With `absent` null, absence is
// printed like any other failure; otherwise it is left to the caller to tell.
bool openreading(store::DataFile& file, Recover recover, bool* absent) {
  if (recover == Recover::yes && store::appendnoted()) {
    // Under the exclusive lock: an import under way in another process ends first.
    Waiting waiting;
    // Lives in this block alone, so it is destroyed before `file` is opened for reading below.
    store::DataFile fix(&waiting);
    const store::Failure failure = fix.open(store::DataFile::Mode::update);
    if (!failure.failed())
      tellcutback(fix);
    else if (!failure.absent())
      fail(store::kDataFile,
           "an import stopped before its end cannot be cut off: " + openerror(failure));
  }
  const store::Failure failure = file.open(store::DataFile::Mode::reading);
  if (!failure.failed()) return true;
  if (absent) *absent = failure.absent();
  if (!absent || !*absent) fail(store::kDataFile, openerror(failure));
  return false;
}

}  // namespace

bool openregister(store::DataFile& file, Recover recover) {
  return openreading(file, recover, nullptr);
}

bool openregister(store::DataFile& file, bool& absent, Recover recover) {
  absent = false;
  return openreading(file, recover, &absent);
}

const char kNoRecordYet[] =
    "filename: the register holds no record yet (vardock makes it with the first add)";

std::string openerror(const store::Failure& failure) {
  // A FIFO or directory in its place opens, and is then refused as no regular file; a symbolic
  // link is not followed.
  if (failure.why == store::Failure::Why::notregular) return "is not a regular file";
  // The system's own text for ELOOP speaks of too many levels of links, which would mislead here.
  if (failure.err.no() == ELOOP) return "is a symbolic link, which is not followed";
  return std::string(failure.why == store::Failure::Why::lock ? "cannot be locked: "
                                                              : "cannot be opened: ") +
         std::strerror(failure.err.no());
}

// Call it straight after the scan: the message takes its reason from errno, which other calls may
// change. A trailing piece is a note, not a failure, and still gives false.
bool scanfailed(const store::DataFile& file, Piece piece) {
  if (file.failed()) {
    fail(store::kDataFile, std::string("cannot be read to its end: ") + std::strerror(errno));
    return true;
  }
  if (piece == Piece::note && file.trailing() > 0)
    fail(store::kDataFile,
         "ends in a piece of " + counted(static_cast<long long>(file.trailing()), "byte") +
             " that is not a whole record; it is left out (see " + kTool + " check)");
  return false;
}

// Returns the number of records read, not written. `err` keeps the first write error; reading goes
// on after it, so the count and `seen` still cover the rest. The caller has to check both `err`
// and scanfailed(from).
long long copyrecords(store::DataFile& from, int to, int& err,
                      const std::function<void(const char*, std::size_t)>& seen) {
  std::vector<char> block;
  block.reserve(store::kBlockBytes);
  long long count = 0;
  err = 0;
  auto out = [&] {
    if (seen) seen(block.data(), block.size());
    if (err == 0 && !block.empty()) err = sys::writeall(to, block.data(), block.size()).no();
    block.clear();
  };
  from.rewind();
  while (const record* r = from.next()) {
    const char* bytes = reinterpret_cast<const char*>(r);
    block.insert(block.end(), bytes, bytes + kRecordSize);
    ++count;
    // The block grows by kRecordSize, so this equality is met only while kBlockBytes is a multiple
    // of it; otherwise the whole register would pile up in memory.
    if (block.size() == store::kBlockBytes) out();
  }
  // Hands on the last, partly filled block; `seen` may get a size of 0 here.
  out();
  return count;
}

// Compares device and inode, so hard links and different spellings of a path are recognised. Inode
// 0 is taken as unknown, or two files without a number would look the same. A file that cannot be
// opened gives false.
bool samefile(const char* a, const char* b) {
  sys::Fd fa, fb;
  sys::FileStat sa, sb;
  return !sys::openfile(fa, a, O_BINARY | O_RDONLY | O_NONBLOCK, 0).failed() &&
         !sys::openfile(fb, b, O_BINARY | O_RDONLY | O_NONBLOCK, 0).failed() &&
         sys::calls().fstat(fa.get(), &sa) == 0 && sys::calls().fstat(fb.get(), &sb) == 0 &&
         sa.inode != 0 && sa.device == sb.device && sa.inode == sb.inode;
}

// Sorts the name into three outcomes: a character device or FIFO, also through a link, becomes
// stream_; a new name or a regular file gets a temporary file in file_; the rest is refused.
// `nothing` ends each message of refusal.
bool Destination::open(const std::string& name, const char* nothing) {
  const char* path = name.c_str();
  sys::FileStat st;
  const bool there = sys::calls().lstat(path, &st) == 0;
  if (there && (st.symlink || st.stream)) {
    // Never O_CREAT or O_TRUNC: what is there is written into as it is, or left alone.
    sys::Fd fd;
    sys::FileStat named;
    // O_NOCTTY keeps a terminal named here from becoming the process's controlling terminal.
    if (const sys::Err opened = sys::openfile(fd, path, O_BINARY | O_WRONLY | O_NOCTTY, 0);
        opened.failed()) {
      const int err = opened.no();
      // lstat found the link, so ENOENT means that its target is missing.
      if (st.symlink && (err == ENOENT || err == EISDIR)) {
        fail(name, std::string("is a symbolic link to ") +
                       (err == ENOENT ? "nothing" : "a directory") +
                       ", which is not followed: name the file itself" + nothing);
      } else {
        fail(name, std::string("cannot be opened for writing: ") + std::strerror(err) + nothing);
      }
      return false;
    }
    if (sys::calls().fstat(fd.get(), &named) != 0) {
      fail(name, std::string("cannot be looked at: ") + std::strerror(errno) + nothing);
      return false;
    }
    // `named` describes what was really opened, where `st` may describe just the link leading to
    // it.
    if (named.stream) {
      stream_ = std::move(fd);
      return true;
    }
    // Replacing the link would lose it; writing the file it names in place is not atomic.
    fail(name, std::string("is a symbolic link, which is followed only to a character device or "
                           "a FIFO: name the file itself") +
                   nothing);
    return false;
  }
  if (there && st.directory) {
    fail(name, std::string("is a directory: name a file in it") + nothing);
    return false;
  }
  if (there && !st.regular) {
    fail(name, std::string("is neither a regular file, a character device nor a FIFO") + nothing);
    return false;
  }
  // Replacing the register with a copy of itself would lose every change made meanwhile.
  if (there && samefile(path, store::kDataFile)) {
    fail(name, std::string("is the register itself") + nothing);
    return false;
  }
  if (const sys::Err err = file_.create(path, 0600, store::heirofcopy(path)); err.failed()) {
    fail(name, std::string("cannot create a temporary file beside it: ") + std::strerror(err.no()) +
                   nothing);
    return false;
  }
  return true;
}

// Returns 0 or an errno value. For a stream the close is the last chance to report a write error,
// and `replace` has no effect.
int Destination::commit(store::AtomicFile::Replace replace) {
  if (stream_.valid()) return stream_.close().no();
  return file_.commit(replace).no();
}

Sink::Sink(int fd, store::DataFile* scan) : fd_(fd), scan_(scan), buf_(new char[kSize + kRoom]) {}

// Goes in pieces of at most kRoom bytes: 2 * kRoom + 5 bytes take three rounds, the last of 5.
// len_ is advanced here, after the copy.
void Sink::put(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = bytes.size() < kRoom ? bytes.size() : kRoom;
    std::memcpy(room(n), bytes.data(), n);
    len_ += n;
    bytes.remove_prefix(n);
  }
}

// The scan is paused first because the write can block for as long as a pipe's reader is slow.
// After a first error nothing more is written, but the buffer is still emptied, so put() can go on
// and each later flush() returns false.
bool Sink::flush() {
  if (scan_ && len_ > 0) scan_->pause();
  if (err_ == 0 && len_ > 0) err_ = sys::writeall(fd_, buf_.get(), len_).no();
  len_ = 0;
  return err_ == 0;
}

// Text already printed through stdio is flushed first, so it comes before bytes written to the
// descriptor. Binary mode keeps Windows from turning '\n' into "\r\n".
int stdoutfd() {
  std::fflush(stdout);
#ifdef _WIN32
  ::_setmode(1, _O_BINARY);
#endif
  return 1;
}

}  // namespace admin
