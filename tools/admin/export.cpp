// export: every record with every field, the code included, in file order, as CSV (RFC 4180) or
// as a JSON array of objects.
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "admin.h"
#include "csv.h"
#include "store/atomicfile.h"

namespace admin {

namespace {

enum class Format { csv, json };

// Each byte its own character U+0000..U+00FF, in UTF-8.
std::string latin1(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// What one record can take as CSV: for each field every byte doubled, two quotes and 16 bytes of
// look-ahead; then the commas and the line end.
constexpr std::size_t kCsvRecordRoom = 2 * kRecordSize + std::size_t{19} * 18 + 2;
static_assert(kCsvRecordRoom <= Sink::kRoom, "a CSV record fits the sink's room");

// Written straight into the sink. The field writer looks up to 16 bytes past a field: within the
// record for the fields that end 16 bytes or more before it does, the first `inside` of `all`;
// each of the others is looked at in `tail`, a copy of it with 16 zero bytes after the record.
void csvrecord(Sink& out, const std::vector<Column>& all, std::size_t inside, const record& r,
               char (&tail)[kRecordSize + 16]) {
  const char* bytes = reinterpret_cast<const char*>(&r);
  char* at = out.room(kCsvRecordRoom);
  for (std::size_t k = 0; k < inside; ++k) {
    at = csv::field(at, bytes + all[k].offset, all[k].width);
    *at++ = ',';
  }
  for (std::size_t k = inside; k < all.size(); ++k) {
    std::memcpy(tail + all[k].offset, bytes + all[k].offset, all[k].width);
    at = csv::field(at, tail + all[k].offset, all[k].width);
    *at++ = ',';
  }
  at[-1] = '\r';
  *at++ = '\n';
  out.used(at);
}

void jsonrecord(Sink& out, const record& r, bool first) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  nlohmann::ordered_json recoded = nlohmann::ordered_json::array();
  for (const Column& c : columns()) {
    std::string_view t = text(r, c);
    if (validutf8(t)) {
      object[c.name] = std::string(t);
    } else {
      object[c.name] = latin1(t);
      recoded.push_back(c.name);
    }
  }
  if (!recoded.empty()) object["latin1"] = recoded;
  out.put(first ? "\n" : ",\n");
  out.put(object.dump());
}

// Under --strict: the first field that is not UTF-8, told on standard error. True when there is
// one.
bool notutf8(store::DataFile& file) {
  long long position = 0;
  file.rewind();
  while (const record* r = file.next()) {
    ++position;
    for (const Column& c : columns()) {
      if (validutf8(text(*r, c))) continue;
      fail(store::kDataFile, "record " + std::to_string(position) + " (code \"" +
                                 shown(text(*r, columns()[0])) + "\"), field " + c.name +
                                 ": not UTF-8, and --strict refuses it");
      return true;
    }
  }
  return false;
}

struct Chosen {
  bool csv = false;
  bool json = false;
  bool strict = false;
};

int run(const Chosen& chosen, const Args& operands) {
  if (chosen.csv == chosen.json) return usage(kExport, "give one of --csv and --json");
  if (operands.size() > 1) return usage(kExport, "one FILE at most");
  const Format format = chosen.csv ? Format::csv : Format::json;
  const std::string dest = operands.empty() ? "" : operands[0];

  // Before the register's lock: a FIFO's open waits for its reader.
  Destination target;
  if (!dest.empty() && !target.open(dest, "; nothing was exported")) return kRefused;
  Waiting waiting;
  store::DataFile file(&waiting);
  bool absent = false;
  if (!openregister(file, absent) && !absent) return kUsage;
  // No register yet: an export of no record, as of an empty register, and a word that says why.
  if (absent) std::fprintf(dest.empty() || target.stream() ? stderr : stdout, "%s\n", kNoRecordYet);
  if (!absent && chosen.strict && notutf8(file)) {
    if (file.failed()) scanfailed(file);
    return kRefused;
  }

  // Into a file the scan keeps its lock, so the copy is of one state of the register; into a
  // stream, whose reader may keep a write waiting, it lets go of it before each write.
  const bool streamed = dest.empty() || target.stream();
  Sink out(dest.empty() ? stdoutfd() : target.fd(), streamed ? &file : nullptr);
  if (format == Format::csv) {
    std::string line;
    bool first = true;
    for (const Column& c : columns()) {
      if (!first) line += ',';
      first = false;
      line += c.name;
    }
    out.put(line + "\r\n");
  } else {
    out.put("[");
  }
  long long count = 0;
  if (!absent) file.rewind();
  char tail[kRecordSize + 16] = {};
  const std::vector<Column>& all = columns();  // in record order
  std::size_t inside = 0;
  while (inside < all.size() && all[inside].offset + all[inside].width + 16 <= kRecordSize)
    ++inside;
  while (const record* r = absent ? nullptr : file.next()) {
    if (format == Format::csv)
      csvrecord(out, all, inside, *r, tail);
    else
      jsonrecord(out, *r, count == 0);
    ++count;
  }
  if (format == Format::json) out.put(count == 0 ? "]\n" : "\n]\n");
  if (scanfailed(file)) return kUsage;  // the temporary file goes with `target`
  file.close();
  const std::string where = dest.empty() ? "standard output" : dest;
  if (!out.flush()) {
    fail(where, std::string("cannot be written: ") + std::strerror(out.error()));
    return kRefused;
  }
  if (!dest.empty()) {
    if (int err = target.commit()) {
      fail(dest, std::string("cannot be put in place: ") + std::strerror(err));
      return kRefused;
    }
    // Into a device or a FIFO (standard output, say), the records are all that goes there.
    std::fprintf(streamed ? stderr : stdout, "%s exported to %s\n",
                 counted(count, "record").c_str(), dest.c_str());
  }
  return kDone;
}

Declared declare() {
  auto chosen = std::make_shared<Chosen>();
  Declared d;
  d.options = {
      cli::flag({"--csv"},
                "RFC 4180: a header row of the field names, a field in double quotes where it\n"
                "holds a comma, a quote or a line break, CRLF line ends. The bytes are the\n"
                "register's own, not recoded.",
                chosen->csv),
      cli::flag({"--json"},
                "an array of objects, one per record, keyed by field name. A field that is not\n"
                "UTF-8 is read as Latin-1 (each byte U+0000..U+00FF) and named in the record's\n"
                "\"latin1\" array, so its bytes can be had back.",
                chosen->json),
      cli::flag({"--strict"}, "refuse a register with a field that is not UTF-8, and write nothing",
                chosen->strict)};
  d.options[0].synopsis = d.options[1].synopsis = "--csv|--json";
  d.run = [chosen](const Args& operands) { return run(*chosen, operands); };
  return d;
}

}  // namespace

const Subcommand kExport = {
    "export",
    "every record, code included, as CSV or JSON",
    "[FILE]",
    cli::Complete::file,
    "Writes every record with every field, the code included, in file order, to FILE or to\n"
    "standard output. A FILE is written beside its name and renamed into place when whole, with\n"
    "mode 0600. A character device or a FIFO as FILE, or a symbolic link to one (/dev/stdout),\n"
    "is written straight into, and the count goes to standard error. The register itself, a\n"
    "directory and a symbolic link to anything else are refused. A station without a register\n"
    "yet exports no record, and says so.\n",
    "Exit status: 0 done, 1 refused or not written, 2 a usage error or no readable register.\n",
    declare};

}  // namespace admin
