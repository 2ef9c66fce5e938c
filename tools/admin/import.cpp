// import: adds the records of a CSV file in the export's format. The file is read as a stream
// twice: every row is checked first, keeping only the codes (10 bytes each); then, under the
// register's exclusive lock, the rows are checked again as they are appended, and the register
// holds all of them or none, whatever way the program ends (store::DataFile::beginappend).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin.h"
#include "csv.h"
#include "fieldnames.h"
#include "journalled.h"
#include "process.h"
#include "sys/sys.h"

namespace admin {

namespace {

// Errors told before the rest are only counted, so a spreadsheet gone wrong stays readable.
constexpr std::size_t kErrorsShown = 20;

class Errors {
 public:
  explicit Errors(std::string file) : file_(std::move(file)) {}
  void add(csv::Count row, csv::Count column, const std::string& why) {
    if (count_++ >= kErrorsShown) return;
    std::string where = "row " + std::to_string(row);
    // A row may have more columns than the export; those past it have no field's name.
    if (column > 0) where += ", column " + std::to_string(column);
    if (column > 0 && column <= columns().size())
      where += std::string(" (") + columns()[static_cast<std::size_t>(column - 1)].name + ")";
    fail(file_, where + ": " + why);
  }
  bool any() const { return count_ > 0; }
  // After the last: the count, and that nothing was imported. True when there was an error.
  bool told() const {
    if (count_ == 0) return false;
    if (count_ > kErrorsShown)
      fail(file_, std::to_string(count_ - kErrorsShown) + " more errors not shown");
    fail(file_, std::to_string(count_) + (count_ == 1 ? " error" : " errors") +
                    ": nothing was imported, the register is as it was");
    return true;
  }

 private:
  std::string file_;
  csv::Count count_ = 0;
};

// A code as the duplicate check keeps it: its bytes, NUL-padded, and one byte that the append
// pass marks once it has met the code, so that a file changed between the passes is caught.
struct Code {
  char bytes[kIdChars] = {};
  char seen = 0;
};
static_assert(sizeof(Code) == kIdChars + 1, "10 bytes a code");

bool before(const Code& x, const Code& y) {
  return std::memcmp(x.bytes, y.bytes, kIdChars) < 0;
}

Code codeof(std::string_view text) {
  Code c;
  std::memcpy(c.bytes, text.data(), std::min(text.size(), kIdChars));
  return c;
}

// The entry of a sorted array with that code, or nullptr.
Code* find(std::vector<Code>& codes, std::string_view text) {
  if (text.size() > kIdChars) return nullptr;
  const Code c = codeof(text);
  auto at = std::lower_bound(codes.begin(), codes.end(), c, before);
  if (at == codes.end() || std::memcmp(at->bytes, c.bytes, kIdChars) != 0) return nullptr;
  return &*at;
}

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string names(char separator) {
  std::string header;
  for (const Column& c : columns())
    header += (header.empty() ? "" : std::string(1, separator)) + c.name;
  return header;
}

// The header row: the export's fields in its order, each by its member's name or a plain alias
// (fieldnames.h), capitals or not, blanks around a name aside. False, told, for any other.
bool checkheader(const csv::Reader& reader, char separator, Errors& errors) {
  const std::string header = names(separator);
  bool same = reader.count() == columns().size();
  for (std::size_t k = 0; same && k < columns().size(); ++k) {
    std::string_view got = reader.fields()[k].text;
    while (!got.empty() && blank(got.front())) got.remove_prefix(1);
    while (!got.empty() && blank(got.back())) got.remove_suffix(1);
    same = columnnamed(got) == static_cast<int>(k);
  }
  if (same) return true;
  // A spreadsheet saved where a comma is the decimal point separates by ';'.
  const std::string_view first =
      reader.count() == 1 ? std::string_view(reader.fields()[0].text) : std::string_view();
  if (separator == ',' && first.find(';') != std::string_view::npos) {
    errors.add(1, 0, "the fields are separated by ';', not by ','; import it with --separator ';'");
    return false;
  }
  errors.add(1, 0, "the header row is not the export's: " + header);
  return false;
}

// How the file's text is taken: as it is with --keep-bytes; else as UTF-8, stored in the code page
// that vardock.conf declares, if one (`into`; none where the register is kept in UTF-8 or in
// bytes as typed).
struct Take {
  bool keepbytes = false;
  store::Encoding into = store::Encoding::none;
};

// A field's text as the register is to hold it: `t` itself, or its form in the declared code page
// in `buf`. nullptr when the code page cannot hold a character of it (*bad: that one's offset).
const std::string* inregister(const std::string& t, const Take& take, std::string& buf,
                              std::size_t* bad = nullptr) {
  if (take.into == store::Encoding::none) return &t;
  return store::encode(take.into, t, buf, bad) ? &buf : nullptr;
}

// The row's code as the register is to hold it ("" when it cannot: the row is refused then).
std::string codeof(const csv::Reader& reader, const Take& take) {
  if (take.keepbytes) return reader.fields()[0].text;
  std::string buf;
  const std::string* code = inregister(reader.fields()[0].text, take, buf);
  return code ? *code : std::string();
}

// The checks of one row that need no other row; with `r`, the record it makes.
void checkrow(const csv::Reader& reader, const Take& take, Errors& errors, record* r) {
  const csv::Count row = reader.row();
  if (r) std::memset(r, 0, sizeof *r);
  if (reader.count() != columns().size()) {
    errors.add(row, 0,
               std::to_string(reader.count()) + (reader.count() == 1 ? " column" : " columns") +
                   ", where the export has " + std::to_string(columns().size()));
    return;
  }
  for (std::size_t k = 0; k < columns().size(); ++k) {
    const Column& c = columns()[k];
    const csv::Field& f = reader.fields()[k];
    std::string buf;
    std::size_t bad = 0;
    const std::string* held = take.keepbytes ? &f.text : inregister(f.text, take, buf, &bad);
    if (!held && store::utf8charlen(f.text, bad) == 0) {
      // Not a character the code page lacks: no character at all, as a file in a code page has it.
      errors.add(row, k + 1,
                 "holds bytes that are not UTF-8 at offset " + std::to_string(bad) +
                     " (vardock-admin check reports it; --keep-bytes takes it)");
      continue;
    }
    if (!held) {
      errors.add(row, k + 1,
                 "holds a character at offset " + std::to_string(bad) + " that " +
                     store::encodingname(take.into) +
                     ", the register's declared encoding, cannot hold");
      continue;
    }
    // The register's bytes count, in its encoding.
    const std::size_t size = held == &f.text ? f.size : held->size();
    if (size > c.capacity()) {
      errors.add(row, k + 1,
                 std::to_string(size) + " bytes" +
                     (held == &f.text ? std::string()
                                      : std::string(" in ") + store::encodingname(take.into)) +
                     ", more than the " + std::to_string(c.capacity()) + " this field holds");
      continue;
    }
    const std::string& t = *held;
    if (t.find('\0') != std::string::npos) {
      errors.add(row, k + 1, "holds a NUL byte, which would end the field's text there");
      continue;
    }
    if (k == 0 && t.empty()) errors.add(row, 1, "the code is empty");
    if (k == 0) {
      for (char ch : t) {
        if (!blank(ch)) continue;
        errors.add(row, 1, "the code \"" + shown(f.text) + "\" holds a blank: a code is one word");
        break;
      }
    }
    if (!take.keepbytes) {
      if (const char* why = fieldfault(f.text)) {
        errors.add(row, k + 1,
                   std::string(why) + " (vardock-admin check reports it; --keep-bytes takes it)");
        continue;
      }
    }
    if (r) std::memcpy(c.in(*r), t.data(), t.size());
  }
}

// Blank rows are taken at the end of the file (a spreadsheet leaves them), refused amid records.
struct Blanks {
  csv::Count first = 0;
  csv::Count count = 0;
  void amid(Errors& errors) {
    if (count == 0) return;
    errors.add(first, 0,
               count == 1 ? std::string("a blank row amid the records")
                          : std::to_string(count) + " blank rows, to row " +
                                std::to_string(first + count - 1) + ", amid the records");
    count = 0;
  }
};

struct Source {
  std::string path;
  sys::Fd fd;
};

bool opencsv(Source& in) {
  sys::FileStat st;
  sys::Err err = sys::openfile(in.fd, in.path.c_str(), O_BINARY | O_RDONLY | O_NONBLOCK, 0);
  if (!err.failed() && sys::calls().fstat(in.fd.get(), &st) != 0) err = sys::Err::last();
  if (err.failed()) {
    fail(in.path, std::string("cannot be opened: ") + std::strerror(err.no()));
    return false;
  }
  // Read twice (checked, then appended): a pipe or a device cannot be.
  if (!st.regular) {
    fail(in.path, "is not a regular file");
    return false;
  }
  return true;
}

bool rewindcsv(Source& in) {
  if (sys::calls().lseek(in.fd.get(), 0, SEEK_SET) == 0) return true;
  fail(in.path,
       std::string("cannot be read again: ") + std::strerror(errno) + "; nothing was imported");
  return false;
}

// The first pass: every row checked, the codes gathered and sorted. False when the file was not
// read to its end (told); errors holds what was found.
bool checkall(Source& in, char separator, const Take& take, Errors& errors,
              std::vector<Code>& codes) {
  csv::Reader reader(in.fd.get(), separator);
  if (!reader.next()) {
    if (reader.error().empty())
      errors.add(1, 0, "empty: the header row " + names(separator) + " is missing");
    else
      errors.add(reader.row() == 0 ? 1 : reader.row(), reader.column(), reader.error());
    return true;
  }
  if (!checkheader(reader, separator, errors)) return true;
  Blanks blanks;
  while (reader.next()) {
    if (reader.blank()) {
      if (blanks.count++ == 0) blanks.first = reader.row();
      continue;
    }
    blanks.amid(errors);
    checkrow(reader, take, errors, nullptr);
    if (reader.count() != columns().size()) continue;
    const std::string id = codeof(reader, take);
    if (id.empty() || id.size() > kIdChars) continue;
    try {
      codes.push_back(codeof(id));
    } catch (const std::exception&) {  // bad_alloc, or length_error past the array's limit
      fail(in.path, "holds more records than this build of " + std::string(kTool) +
                        " can check at once; import it in parts; nothing was imported");
      return false;
    }
  }
  if (!reader.error().empty()) errors.add(reader.row(), reader.column(), reader.error());
  std::sort(codes.begin(), codes.end(), before);
  return true;
}

// Told with the row of each: a code twice in the file (`dups`), or one stored already (`stored`,
// code -> its record). Read once more, so that the rows need not be kept for a file without such.
bool tellrows(Source& in, char separator, const Take& take, const std::vector<Code>& codes,
              bool dups, const std::map<std::string, long long>& stored, Errors& errors) {
  if (!rewindcsv(in)) return false;
  csv::Reader reader(in.fd.get(), separator);
  reader.next();                            // the header
  std::map<std::string, csv::Count> first;  // a code found twice -> the row that has it first
  while (reader.next()) {
    if (reader.count() != columns().size()) continue;
    const std::string code = codeof(reader, take);
    if (code.empty() || code.size() > kIdChars) continue;
    auto at = stored.find(code);
    if (at != stored.end()) {
      errors.add(reader.row(), 1,
                 "the code \"" + shown(reader.fields()[0].text) + "\" is stored already (record " +
                     std::to_string(at->second) + ")");
      continue;
    }
    if (!dups) continue;
    const Code c = codeof(code);
    auto lo = std::lower_bound(codes.begin(), codes.end(), c, before);
    if (lo + 1 >= codes.end() || std::memcmp(lo[1].bytes, c.bytes, kIdChars) != 0) continue;
    auto [was, fresh] = first.emplace(code, reader.row());
    if (!fresh)
      errors.add(reader.row(), 1,
                 "the code \"" + shown(reader.fields()[0].text) + "\" is also in row " +
                     std::to_string(was->second));
  }
  return true;
}

// The import's entries: one a record, written block by block before the block is appended, and
// made durable before the records are (commitappend); then the outcome of them all, named by the
// first.
class Entries {
 public:
  // Under the register's exclusive lock, which a journal turned on takes too: a station whose
  // settings say off and that has no journal file gets none meanwhile, and costs no entry built.
  Entries(store::Journal& journal, long long position)
      : journal_(journal),
        position_(position),
        size_(position * static_cast<long long>(kRecordSize)) {
    sys::FileStat st;
    off_ = !journal.on() && sys::calls().lstat(store::kJournalFile, &st) != 0 && errno == ENOENT;
  }
  // Before the block is appended.
  store::Failure block(const record* records, std::size_t n) {
    // A journal that wrote nothing of the first block (it is off) writes nothing of the rest.
    if (n == 0 || off_) return {};
    std::vector<store::Intent> intents;
    intents.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      const record& r = records[k];
      store::json skeleton = {{"op", "import"},
                              {"code", std::string(r.id, fieldlen(r.id, sizeof r.id))},
                              {"position", position_++},
                              {"size", size_},
                              {"sha256", store::recordsha256(r)}};
      intents.push_back({std::move(skeleton), {{"record", store::recorddata(r)}}});
    }
    long long first = 0;
    const store::Failure failure =
        journal_.intend(std::move(intents), &first,
                        first_ == 0 ? store::Journal::Batch::begin : store::Journal::Batch::more);
    if (first_ == 0) first_ = first;
    off_ = first_ == 0 && !failure.failed();
    return failure;
  }
  // Before the records are made durable.
  store::Failure sync() {
    long long ignored = 0;
    return first_ == 0 ? store::Failure()
                       : journal_.intend({}, &ignored, store::Journal::Batch::last);
  }
  void settle(bool done) {
    if (first_ > 0) static_cast<void>(journal_.settle(first_, done));
  }

 private:
  store::Journal& journal_;
  long long position_;
  long long size_;
  long long first_ = 0;
  bool off_ = false;
};

// Under the lock: the rows read again, checked again, appended in blocks, each block's entries
// written to the journal first. False when the file no longer reads as it did (told here), a write
// failed (`wrote`, told by the caller) or the journal could not be written (`unjournalled`, told
// by the caller); the append is then cut back by the caller's abandon.
bool appendall(Source& in, char separator, const Take& take, std::vector<Code>& codes,
               store::DataFile& file, Entries& entries, long long& added, sys::Err& wrote,
               store::Failure& unjournalled) {
  if (!rewindcsv(in)) return false;
  csv::Reader reader(in.fd.get(), separator);
  Errors again(in.path);
  std::vector<record> block(store::kBlockRecords);
  std::size_t n = 0;
  added = 0;
  auto changed = [&] {
    fail(in.path,
         "changed while it was imported; nothing was imported, the register is as it "
         "was");
    return false;
  };
  if (!reader.next()) return changed();
  while (reader.next()) {
    if (reader.blank()) continue;
    checkrow(reader, take, again, &block[n]);
    Code* c = again.any() ? nullptr : find(codes, codeof(reader, take));
    if (!c || c->seen) return changed();
    c->seen = 1;
    ++added;
    if (++n == block.size()) {
      unjournalled = entries.block(block.data(), n);
      if (unjournalled.failed()) return false;
      wrote = file.appendmore(block.data(), n);
      if (wrote.failed()) return false;
      n = 0;
    }
  }
  if (!reader.error().empty() || added != static_cast<long long>(codes.size())) return changed();
  unjournalled = entries.block(block.data(), n);
  if (!unjournalled.failed()) unjournalled = entries.sync();
  if (unjournalled.failed()) return false;
  if (n != 0) wrote = file.appendmore(block.data(), n);
  return !wrote.failed();
}

struct Chosen {
  bool csv = false;
  bool keepbytes = false;
  std::vector<std::string> separators;
};

int run(const Chosen& chosen, const Args& operands) {
  if (!chosen.csv) return usage(kImport, "--csv is the one format imported");
  if (operands.size() != 1) return usage(kImport, "give the CSV file, FILE");
  char separator = ',';
  for (const std::string& value : chosen.separators) {
    if (value.size() != 1 || value == "\"" || value == "\r" || value == "\n")
      return usage(kImport, "--separator takes one character other than a quote or a line end");
    separator = value[0];
  }
  Take take;
  take.keepbytes = chosen.keepbytes;
  store::Encoding declared;
  if (!declaredencoding(declared)) return kUsage;
  if (declared != store::Encoding::utf8 && declared != store::Encoding::none) take.into = declared;
  Source in{operands[0], sys::Fd()};
  if (!opencsv(in)) return kUsage;

  Errors errors(in.path);
  std::vector<Code> codes;
  if (!checkall(in, separator, take, errors, codes)) return kRefused;
  bool dups = false;
  for (std::size_t i = 1; i < codes.size() && !dups; ++i)
    dups = std::memcmp(codes[i - 1].bytes, codes[i].bytes, kIdChars) == 0;
  if (dups && !tellrows(in, separator, take, codes, true, {}, errors)) return kUsage;
  if (errors.told()) return kRefused;
  if (codes.empty()) {
    std::printf("%s in %s: nothing to add\n", counted(0, "record").c_str(), in.path.c_str());
    return kDone;
  }

  store::Journal journal = stationjournal();
  // Opened for adding, the register is held under its exclusive lock until it is closed.
  Waiting waiting;
  store::DataFile file(&waiting);
  if (const store::Failure failure = file.open(store::DataFile::Mode::adding); failure.failed()) {
    fail(store::kDataFile, openerror(failure) + "; nothing was imported");
    return kUsage;
  }
  if (file.cutback() > 0) tellcutback(file);
  // Under the lock: a code stored meanwhile counts as well as one stored before.
  std::map<std::string, long long> stored;
  long long position = 0;
  file.rewind();
  while (const record* r = file.next()) {
    ++position;
    const std::string_view code = text(*r, columns()[0]);
    if (find(codes, code)) stored.emplace(std::string(code), position);
  }
  if (file.failed()) {
    fail(store::kDataFile, std::string("cannot be read to its end: ") + std::strerror(errno) +
                               "; nothing was imported");
    return kUsage;
  }
  if (file.trailing() > 0) {
    fail(store::kDataFile, "ends in a piece of " +
                               counted(static_cast<long long>(file.trailing()), "byte") +
                               " that the import would write over; save it first with "
                               "vardock-admin check --repair; nothing was imported");
    return kRefused;
  }
  if (!stored.empty() && !tellrows(in, separator, take, codes, false, stored, errors))
    return kUsage;
  if (errors.told()) return kRefused;

  long long added = 0;
  {
    // A signal that ends the program from here on cuts the register back first (main's
    // EndingSignals, through store::undoappendnow).
    if (const sys::Err err = file.beginappend(); err.failed()) {
      fail(store::kDataFile,
           std::string("cannot be written: ") + std::strerror(err.no()) + "; nothing was imported");
      return kRefused;
    }
    sys::Err err;
    store::Failure journalfailure;
    Entries entries(journal, file.size() / static_cast<long long>(kRecordSize));
    const bool read =
        appendall(in, separator, take, codes, file, entries, added, err, journalfailure);
    if (read) err = file.commitappend();
    if (!read || err.failed()) {
      file.abandonappend();
      entries.settle(false);
      if (journalfailure.failed()) unjournalled(journalfailure, "; nothing was imported");
      if (err.failed())
        fail(store::kDataFile, std::string("cannot be written: ") + std::strerror(err.no()) +
                                   "; nothing was imported");
      return kRefused;
    }
    entries.settle(true);
  }
  std::printf("%s added to %s\n", counted(added, "record").c_str(), store::kDataFile);
  return kDone;
}

Declared declare() {
  auto chosen = std::make_shared<Chosen>();
  Declared d;
  d.options = {
      cli::flag({"--csv"}, "the file is CSV in the export's format (the one format read)",
                chosen->csv),
      cli::repeated({"--separator"}, "C",
                    "fields separated by C (a spreadsheet's ';', say), not by ','",
                    chosen->separators),
      cli::flag({"--keep-bytes"},
                "take control bytes, line breaks and bytes that are not UTF-8 as they are\n"
                "(a register kept in an older 8-bit code page)",
                chosen->keepbytes)};
  d.options[0].synopsis = "--csv";
  d.run = [chosen](const Args& operands) { return run(*chosen, operands); };
  return d;
}

}  // namespace

const Subcommand kImport = {
    "import",
    "adds the records of a CSV file in the export's format",
    "FILE",
    cli::Complete::csvfile,
    "Adds the records of FILE, a CSV file in the export's format (the header row of the 18\n"
    "field names, then one row a record), after the register's own, in the file's order. Every\n"
    "row is checked first: 18 columns; a code of one word of 1 to 9 bytes, not stored yet and\n"
    "not twice in the file; every field within what it holds, without a NUL byte, and holding\n"
    "only what vardock-admin check accepts: no control byte or line break, only UTF-8. Blank rows\n"
    "at the end are skipped. Any error refuses the whole import, told with its row (the header\n"
    "is row 1), column and reason, and the register is left as it was. Otherwise all rows are\n"
    "appended and synced: the register then holds every row, or, whatever way the import ends\n"
    "(a signal, kill -9, a power cut), none of them, once it is next opened.\n",
    "Exit status: 0 done, 1 refused or not written, 2 a usage error or a file that cannot be\n"
    "read.\n",
    declare};

}  // namespace admin
