// import: adds the records of a CSV file in the export's format. Every row is checked before
// anything is written; then all of them go in at once, or none.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "admin.h"
#include "csv.h"
#include "sys/sys.h"

namespace admin {

namespace {

// Errors told before the rest are only counted, so a spreadsheet gone wrong stays readable.
constexpr std::size_t kErrorsShown = 20;

class Errors {
 public:
  explicit Errors(std::string file) : file_(std::move(file)) {}
  void add(std::size_t row, std::size_t column, const std::string& why) {
    if (count_++ >= kErrorsShown) return;
    std::string where = "row " + std::to_string(row);
    if (column > 0)
      where += ", column " + std::to_string(column) + " (" + columns()[column - 1].name + ")";
    fail(file_, where + ": " + why);
  }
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
  std::size_t count_ = 0;
};

bool readwhole(const std::string& path, std::string& bytes) {
  sys::Fd fd = sys::openfile(path.c_str(), O_BINARY | O_RDONLY | O_NONBLOCK, 0);
  sys::FileStat st;
  if (!fd.valid() || sys::calls().fstat(fd.get(), &st) != 0) {
    fail(path, std::string("cannot be opened: ") + std::strerror(errno));
    return false;
  }
  if (!st.regular) {
    fail(path, "is not a regular file");
    return false;
  }
  bytes.resize(static_cast<std::size_t>(st.size));
  const long got = sys::readall(fd.get(), bytes.data(), bytes.size());
  if (got != static_cast<long>(bytes.size())) {
    fail(path, std::string("cannot be read: ") + (got < 0 ? std::strerror(errno) : "it shrank"));
    return false;
  }
  return true;
}

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The checks of one row that need no other row; the record it makes in r.
void checkrow(const std::vector<std::string>& fields, std::size_t row, Errors& errors, record& r) {
  std::memset(&r, 0, sizeof r);
  if (fields.size() != columns().size()) {
    errors.add(row, 0,
               std::to_string(fields.size()) + (fields.size() == 1 ? " column" : " columns") +
                   ", where the export has " + std::to_string(columns().size()));
    return;
  }
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const Column& c = columns()[k];
    const std::string& t = fields[k];
    if (t.find('\0') != std::string::npos) {
      errors.add(row, k + 1, "holds a NUL byte, which would end the field's text there");
      continue;
    }
    if (t.size() > c.capacity()) {
      errors.add(row, k + 1,
                 std::to_string(t.size()) + " bytes, more than the " +
                     std::to_string(c.capacity()) + " this field holds");
      continue;
    }
    if (k == 0 && t.empty()) errors.add(row, 1, "the code is empty");
    if (k == 0) {
      for (char ch : t) {
        if (!blank(ch)) continue;
        errors.add(row, 1, "the code \"" + shown(t) + "\" holds a blank: a code is one word");
        break;
      }
    }
    std::memcpy(c.in(r), t.data(), t.size());
  }
}

int run(bool csv, const Args& operands) {
  if (!csv) return usage(kImport, "--csv is the one format imported");
  if (operands.size() != 1) return usage(kImport, "give the CSV file, FILE");
  const std::string path = operands[0];

  std::string bytes;
  if (!readwhole(path, bytes)) return kUsage;
  Errors errors(path);
  csv::Reader reader(bytes);
  std::vector<std::string> fields;
  std::string header;
  for (const Column& c : columns()) header += (header.empty() ? "" : ",") + std::string(c.name);
  if (!reader.next(fields)) {
    if (reader.error().empty())
      errors.add(1, 0, "empty: the header row " + header + " is missing");
    else
      errors.add(reader.row(), reader.column(), reader.error());
    errors.told();
    return kRefused;
  }
  std::string got;
  for (const std::string& f : fields) got += (got.empty() ? "" : ",") + f;
  if (got != header) {
    errors.add(1, 0, "the header row is not the export's: " + header);
    errors.told();
    return kRefused;
  }

  std::vector<record> records;
  std::unordered_map<std::string, std::size_t> rows;  // code -> the row that has it
  while (reader.next(fields)) {
    record r;
    checkrow(fields, reader.row(), errors, r);
    const std::string code = fields.empty() ? "" : fields[0];
    if (fields.size() == columns().size() && !code.empty()) {
      auto [at, fresh] = rows.emplace(code, reader.row());
      if (!fresh)
        errors.add(reader.row(), 1,
                   "the code \"" + shown(code) + "\" is also in row " + std::to_string(at->second));
    }
    records.push_back(r);
  }
  if (!reader.error().empty()) errors.add(reader.row(), reader.column(), reader.error());
  if (errors.told()) return kRefused;
  if (records.empty()) {
    std::printf("%s in %s: nothing to add\n", counted(0, "record").c_str(), path.c_str());
    return kDone;
  }

  // Opened for adding, the register is held under its exclusive lock until it is closed.
  Waiting waiting;
  store::DataFile file(&waiting);
  if (!file.open(store::DataFile::Mode::adding)) {
    fail(store::kDataFile, openerror(file) + "; nothing was imported");
    return kUsage;
  }
  // Under the lock: a code stored meanwhile counts as well as one stored before.
  long long position = 0;
  file.rewind();
  while (const record* r = file.next()) {
    ++position;
    auto at = rows.find(std::string(text(*r, columns()[0])));
    if (at != rows.end())
      errors.add(at->second, 1,
                 "the code \"" + shown(at->first) + "\" is stored already (record " +
                     std::to_string(position) + ")");
  }
  if (file.failed()) {
    fail(store::kDataFile, std::string("cannot be read to its end: ") + std::strerror(errno) +
                               "; nothing was imported");
    return kUsage;
  }
  if (file.trailing() > 0) {
    fail(store::kDataFile, "ends in a piece of " + std::to_string(file.trailing()) +
                               " bytes that the import would write over; save it first with "
                               "vardock-admin check --repair; nothing was imported");
    return kRefused;
  }
  if (errors.told()) return kRefused;
  if (!file.append(records.data(), records.size())) {
    fail(store::kDataFile,
         std::string("cannot be written: ") + std::strerror(errno) + "; nothing was imported");
    return kRefused;
  }
  std::printf("%s added to %s\n",
              counted(static_cast<long long>(records.size()), "record").c_str(), store::kDataFile);
  return kDone;
}

Declared declare() {
  auto csv = std::make_shared<bool>(false);
  Declared d;
  d.options = {cli::flag({"--csv"}, "the file is CSV in the export's format (the one format read)",
                         *csv)};
  d.options[0].synopsis = "--csv";
  d.run = [csv](const Args& operands) { return run(*csv, operands); };
  return d;
}

}  // namespace

const Subcommand kImport = {
    "import", "adds the records of a CSV file in the export's format", "FILE",
    cli::Complete::csvfile,
    "Adds the records of FILE, a CSV file in the export's format (the header row of the 18\n"
    "field names, then one row a record), after the register's own, in the file's order. Every\n"
    "row is checked first: 18 columns; a code of one word of 1 to 9 bytes, not stored yet and\n"
    "not twice in the file; every field within what it holds, without a NUL byte. Any error\n"
    "refuses the whole import, told with its row (the header is row 1), column and reason, and\n"
    "the register is left as it was. Otherwise all rows are appended in one write and synced.\n",
    "Exit status: 0 done, 1 refused or not written, 2 a usage error or a file that cannot be\n"
    "read.\n",
    declare};

}  // namespace admin
