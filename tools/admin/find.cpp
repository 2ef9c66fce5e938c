// find and list: one line a record (or its full view), in file order, then the count.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admin.h"
#include "commands/catalogue.h"  // the --full view and the labels are the dialogue's own
#include "console/console.h"
#include "console/device.h"
#include "console/terminal.h"
#include "fieldnames.h"
#include "fold.h"
#include "journalled.h"

namespace admin {

namespace {

// The one-line view: each column's field, its width on the screen and its heading. With one blank
// between columns a line takes 79 columns, so it fits a terminal of 80 without wrapping.
struct Shown {
  const char* heading;
  std::size_t offset;
  std::size_t width;
  std::size_t columns;
};
#define FIELD(member) offsetof(record, member), sizeof(record::member)
const Shown kLine[] = {
    {"CODE", FIELD(id), 9}, {"NAME", FIELD(name), 20},   {"SEX", FIELD(gender), 6},
    {"AGE", FIELD(age), 5}, {"CRIME", FIELD(crime), 16}, {"ARRESTED", FIELD(datearr), 10},
};
#undef FIELD
constexpr std::size_t kPositionColumns = 7;

// text in exactly `width` columns: padded with blanks, or cut with '~' as its last column so the
// cut shows. Each character takes one column and shows as vardock shows it on a terminal of
// `charset` ('?' for a control or a byte of no character there); a tab shows as a blank.
void cell(Sink& out, std::string_view text, std::size_t width, console::Charset charset) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size() && used < width) {
    bool control = false;
    const std::size_t n =
        console::storedcharacter(text.data() + i, text.size() - i, charset, control);
    if (used + 1 == width && i + n < text.size())
      out.put('~');
    else if (text[i] == '\t')
      out.put(' ');
    else if (control)
      out.put('?');
    else
      out.put(text.substr(i, n));
    i += n;
    ++used;
  }
  for (; used < width; ++used) out.put(' ');
}

void right(Sink& out, const std::string& text, std::size_t width) {
  for (std::size_t n = text.size(); n < width; ++n) out.put(' ');
  out.put(text);
}

void heading(Sink& out) {
  for (const Shown& s : kLine) {
    cell(out, s.heading, s.columns, console::Charset::utf8);
    out.put(' ');
  }
  right(out, "POS", kPositionColumns);
  out.put('\n');
}

// Stored text as UTF-8 where the register is declared to be kept in a code page (`page`), a byte
// that the page leaves undefined as '?'; as stored otherwise.
std::string_view asutf8(std::string_view stored, store::Encoding page, std::string& buf) {
  if (page == store::Encoding::none) return stored;
  buf.clear();
  std::string piece;
  for (std::size_t at = 0;;) {
    std::size_t bad = 0;
    const bool whole = store::decode(page, stored.substr(at), piece, &bad);
    buf += piece;
    if (whole) return buf;
    buf += '?';
    at += bad + 1;
  }
}

void oneline(Sink& out, const record& r, long long position, console::Charset charset,
             store::Encoding page) {
  std::string buf;
  for (const Shown& s : kLine) {
    const char* field = reinterpret_cast<const char*>(&r) + s.offset;
    cell(out, asutf8({field, fieldlen(field, s.width)}, page, buf), s.columns, charset);
    out.put(' ');
  }
  right(out, std::to_string(position), kPositionColumns);
  out.put('\n');
}

// The console operations write the full view; this device hands their output to the sink, and
// has them show stored text for the charset of the terminal that shows it.
class SinkDevice : public console::Device {
 public:
  SinkDevice(Sink& out, console::Charset charset) : out_(out) { setcharset(charset); }
  // Text read in a declared encoding, for a terminal that may not take UTF-8: there a character
  // outside ASCII shows as '?'.
  void toterminal(std::string_view utf8, std::string& text) override {
    if (charset() == console::Charset::utf8) {
      text.assign(utf8);
      return;
    }
    text.clear();
    for (std::size_t at = 0; at < utf8.size();) {
      const std::size_t n = store::utf8charlen(utf8, at);
      text += n > 1 ? '?' : utf8[at];
      at += n > 0 ? n : 1;
    }
  }
  int key() override { return -1; }
  std::size_t input(char*, std::size_t) override { return 0; }
  void output(const char* bytes, std::size_t n) override { out_.put(std::string_view(bytes, n)); }
  void flush() override {}
  void screenclear() override {}

 private:
  Sink& out_;
};

void fullview(Sink& out, const record& r, long long position, console::Charset charset,
              store::Encoding page) {
  SinkDevice device(out, charset);
  device.declare(page);
  console::DeviceScope scope(device);
  console::write("\nPOSITION: ");
  console::write(std::to_string(position).c_str());
  console::label("\nCONVICT CODE: %s", r.id, sizeof r.id);
  commands::showview(commands::View::full, r);
  console::write("\n");
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct Span {
  std::size_t offset;
  std::size_t width;
};

// A filter of find: a whole code (exact or ignoring case), or a part of a field ignoring case. A
// filter of several fields matches a record where any of them does.
struct Filter {
  enum class How { code, codenocase, part } how;
  std::vector<Span> fields;
  std::string text;   // for part: folded
  bool wide = false;  // for part: the text has letters outside ASCII, so each field is folded

  bool matches(const record& r) const {
    for (const Span& s : fields)
      if (matchesin(r, s.offset, s.width)) return true;
    return false;
  }

  bool matchesin(const record& r, std::size_t offset, std::size_t width) const {
    const char* field = reinterpret_cast<const char*>(&r) + offset;
    // A code longer than any id matches nothing, not even an id without its NUL.
    if (how == How::code)
      return text.size() < width && fieldequals(field, width, text.data(), text.size());
    if (how == How::codenocase)
      return text.size() < width && fieldequalsnocase(field, width, text.data(), text.size());
    const std::size_t n = text.size();
    if (n == 0) return true;
    if (wide) return folded({field, fieldlen(field, width)}).find(text) != std::string::npos;
    if (n > width) return false;
    // The first letter in either case: most bytes are passed over without folding them. No
    // letter outside ASCII folds to one inside it, so ASCII is all there is to fold here.
    const char first = text[0];
    const char other = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
#ifdef __SSE2__
    // Sixteen bytes at a time, which may reach 16 bytes past the field: a field that ends less
    // than 16 bytes before the record does is looked at in a copy with zeros after it.
    if (offset + width + 16 > kRecordSize) {
      std::memcpy(tail + offset, field, width);
      field = tail + offset;
    }
    const __m128i nul = _mm_setzero_si128();
    const __m128i a = _mm_set1_epi8(first);
    const __m128i b = _mm_set1_epi8(other);
    for (std::size_t i = 0; i < width; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + i));
      unsigned end = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nul)));
      if (width - i < 16) end |= 1u << (width - i);
      unsigned starts = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b))));
      if (end != 0) starts &= (1u << __builtin_ctz(end)) - 1;
      for (; starts != 0; starts &= starts - 1)
        if (restmatches(field, width, i + static_cast<unsigned>(__builtin_ctz(starts))))
          return true;
      if (end != 0) return false;
    }
    return false;
#else
    // No measuring of the field first: a text from the command line holds no NUL, so a
    // comparison stops at the field's NUL by itself.
    for (std::size_t i = 0; i + n <= width && field[i] != '\0'; ++i) {
      if ((field[i] == first || field[i] == other) && restmatches(field, width, i)) return true;
    }
    return false;
#endif
  }

  // Whether the text after its first letter follows at field[at]; it stops at the field's NUL by
  // itself, since a text from the command line holds none.
  bool restmatches(const char* field, std::size_t width, std::size_t at) const {
    const std::size_t n = text.size();
    if (at + n > width) return false;
    std::size_t k = 1;
    while (k < n && lower(field[at + k]) == text[k]) ++k;
    return k == n;
  }

  mutable char tail[kRecordSize + 16] = {};
};

Filter part(std::vector<Span> fields, const std::string& text) {
  Filter f{Filter::How::part, std::move(fields), folded(text)};
  f.wide = nonascii(f.text);
  return f;
}

// The variables that find's and list's options are bound to.
struct Chosen {
  std::vector<std::string> codes;
  std::vector<std::string> nocase;
  std::vector<std::string> fields[commands::kFieldCount];
  bool full = false;
};

int run(const Subcommand& sub, const Chosen& chosen, const Args& operands, bool find) {
  if (!find && !operands.empty()) return usage(sub, "unexpected argument " + operands[0]);
  // A register declared to be kept in a code page: what is typed is looked for in it, and what is
  // stored is shown in UTF-8.
  store::Encoding page = store::Encoding::none;
  if (!declaredencoding(page)) return kUsage;
  if (page == store::Encoding::utf8) page = store::Encoding::none;
  auto stored = [page](const std::string& typed) {
    std::string held;
    return page != store::Encoding::none && store::encode(page, typed, held) ? held : typed;
  };
  std::vector<Filter> filters;
  for (const std::string& code : chosen.codes)
    filters.push_back(
        {Filter::How::code, {{offsetof(record, id), sizeof(record::id)}}, stored(code)});
  for (const std::string& code : chosen.nocase)
    filters.push_back(
        {Filter::How::codenocase, {{offsetof(record, id), sizeof(record::id)}}, stored(code)});
  for (int k = 0; k < commands::kFieldCount; ++k) {
    const commands::Field& f = commands::kFields[k];
    for (const std::string& text : chosen.fields[k])
      filters.push_back(part({{f.offset, f.width}}, stored(text)));
  }
  std::vector<Span> every;
  for (const Column& c : columns()) every.push_back({c.offset, c.width});
  for (const std::string& text : operands) filters.push_back(part(every, stored(text)));
  const console::Charset charset = console::terminalcharset();

  store::Journal journal = stationjournal();
  Waiting waiting;
  store::DataFile file(&waiting);
  bool absent = false;
  if (!openregister(file, absent)) {
    if (!absent) return kUsage;
    std::printf("%s\n", kNoRecordYet);
    return kDone;
  }
  Sink out(stdoutfd(), &file);
  if (!chosen.full) heading(out);
  long long position = 0;
  long long shownrecords = 0;
  file.rewind();
  while (const record* r = file.next()) {
    ++position;
    bool all = true;
    for (const Filter& f : filters) {
      if (!f.matches(*r)) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    ++shownrecords;
    if (chosen.full)
      fullview(out, *r, position, charset, page);
    else
      oneline(out, *r, position, charset, page);
  }
  const bool unread = scanfailed(file);
  file.close();
  std::string count = std::to_string(shownrecords);
  if (find) count += " of " + std::to_string(position);
  count += position == 1 ? " record\n" : " records\n";
  if (chosen.full) count = "\n" + count;
  out.put(count);
  if (!out.flush()) {
    fail("standard output", std::strerror(out.error()));
    return kRefused;
  }
  // What was asked, by the fields it looked in (never the texts looked for), and how much it
  // showed; once nothing is locked any more.
  store::json asked = store::json::array();
  if (!chosen.codes.empty()) asked.push_back("id");
  if (!chosen.nocase.empty()) asked.push_back("id, any case");
  for (int k = 0; k < commands::kFieldCount; ++k)
    if (!chosen.fields[k].empty()) asked.push_back(commands::kFields[k].name);
  if (!operands.empty()) asked.push_back("any field");
  store::json what = {{"view", chosen.full ? "full" : "line"}};
  if (find) what["fields"] = std::move(asked);
  noteread(journal, {{"op", find ? "find" : "list"},
                     {"to", "-"},
                     {"records", shownrecords},
                     {"of", position},
                     {"what", std::move(what)}});
  if (unread) return kUsage;
  return find && shownrecords == 0 ? kRefused : kDone;
}

// A field's label in the dialogue's menu of modify: "13.ADDRESS OF POLICE STATION." gives
// "ADDRESS OF POLICE STATION".
std::string label(const commands::Field& f) {
  std::string l = f.modifyoption;
  const std::size_t dot = l.find('.');
  l = dot == std::string::npos ? l : l.substr(dot + 1);
  while (!l.empty() && (l.back() == '.' || l.back() == '\n')) l.pop_back();
  return l;
}

cli::Option fullview(bool& bound) {
  return cli::flag({"--full"}, "the full view of each record, code included, instead of one line",
                   bound);
}

Declared declarefind() {
  auto chosen = std::make_shared<Chosen>();
  Declared d;
  d.options.push_back(cli::repeated(
      {"--code"}, "CODE", "the whole code, byte for byte (as modify and delete compare it)",
      chosen->codes));
  d.options.push_back(cli::repeated(
      {"--code-nocase"}, "CODE",
      "the whole code, ignoring the case of ASCII letters (as search does)", chosen->nocase));
  d.options[0].synopsis = d.options[1].synopsis = "[--code CODE | --code-nocase CODE]";
  d.options.push_back(fullview(chosen->full));
  for (int k = 0; k < commands::kFieldCount; ++k) {
    std::vector<std::string> names;
    for (const std::string& n : namesof(commands::kFields[k].name)) names.push_back("--" + n);
    cli::Option o = cli::repeated(names, "TEXT", label(commands::kFields[k]), chosen->fields[k]);
    o.synopsis = "[--FIELD TEXT]...";
    if (k == 0)
      o.before =
          "\n--FIELD TEXT: TEXT anywhere in the field, ignoring the case of letters (accented,\n"
          "Greek and Cyrillic ones too); the fields, with the dialogue's label for each:";
    d.options.push_back(o);
  }
  d.run = [chosen](const Args& operands) { return run(kFind, *chosen, operands, true); };
  return d;
}

Declared declarelist() {
  auto chosen = std::make_shared<Chosen>();
  Declared d;
  d.options.push_back(fullview(chosen->full));
  d.run = [chosen](const Args& operands) { return run(kList, *chosen, operands, false); };
  return d;
}

}  // namespace

const Subcommand kFind = {
    "find",
    "records whose fields match, one line each, and their count",
    "[TEXT]...",
    cli::Complete::nothing,
    "Shows the records that match every filter given, in file order: one line each with the\n"
    "code, name, sex, age, crime, date of arrest and position (1 is the first record), then the\n"
    "count. Without a filter every record is shown. A TEXT given alone is looked for in every\n"
    "field, the code included, ignoring case.\n",
    "Exit status: 0 a record matched (or the register holds no record yet), 1 none did, 2 a\n"
    "usage error or a register that cannot be read.\n",
    declarefind};

const Subcommand kList = {
    "list",
    "every record, one line each, and the count",
    "",
    cli::Complete::nothing,
    "Shows every record as find does without a filter: one line each, in file order, then\n"
    "the count.\n",
    "Exit status: 0 done (or the register holds no record yet), 2 a usage error or a register\n"
    "that cannot be read.\n",
    declarelist};

}  // namespace admin
