// find and list: one line a record (or its full view), in file order, then the count.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "admin.h"
#include "commands/catalogue.h"  // the --full view is the dialogue's own
#include "console/console.h"
#include "console/device.h"
#include "console/terminal.h"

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

void oneline(Sink& out, const record& r, long long position, console::Charset charset) {
  for (const Shown& s : kLine) {
    const char* field = reinterpret_cast<const char*>(&r) + s.offset;
    cell(out, {field, fieldlen(field, s.width)}, s.columns, charset);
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
  int key() override { return -1; }
  std::size_t input(char*, std::size_t) override { return 0; }
  void output(const char* bytes, std::size_t n) override { out_.put(std::string_view(bytes, n)); }
  void flush() override {}
  void screenclear() override {}

 private:
  Sink& out_;
};

void fullview(Sink& out, const record& r, long long position, console::Charset charset) {
  SinkDevice device(out, charset);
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

// A filter of find: a whole code (exact or ignoring case), or a part of a field ignoring case.
struct Filter {
  enum class How { code, codenocase, part } how;
  std::size_t offset;
  std::size_t width;
  std::string text;  // for part: lower-cased

  bool matches(const record& r) const {
    const char* field = reinterpret_cast<const char*>(&r) + offset;
    // A code longer than any id matches nothing, not even an id without its NUL.
    if (how == How::code)
      return text.size() < width && fieldequals(field, width, text.data(), text.size());
    if (how == How::codenocase)
      return text.size() < width && fieldequalsnocase(field, width, text.data(), text.size());
    const std::size_t n = text.size();
    if (n == 0) return true;
    if (n > width) return false;
    // The first letter in either case: most bytes are passed over without folding them.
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
        if (restmatches(field, i + static_cast<unsigned>(__builtin_ctz(starts)))) return true;
      if (end != 0) return false;
    }
    return false;
#else
    // No measuring of the field first: a text from the command line holds no NUL, so a
    // comparison stops at the field's NUL by itself.
    for (std::size_t i = 0; i + n <= width && field[i] != '\0'; ++i) {
      if ((field[i] == first || field[i] == other) && restmatches(field, i)) return true;
    }
    return false;
#endif
  }

  // Whether the text after its first letter follows at field[at]; it stops at the field's NUL by
  // itself, since a text from the command line holds none.
  bool restmatches(const char* field, std::size_t at) const {
    const std::size_t n = text.size();
    if (at + n > width) return false;
    std::size_t k = 1;
    while (k < n && lower(field[at + k]) == text[k]) ++k;
    return k == n;
  }

  mutable char tail[kRecordSize + 16] = {};
};

int run(const Subcommand& sub, const Args& args, bool find) {
  std::vector<std::string> valued;
  if (find) {
    valued = {"--code", "--code-nocase", "--sex"};
    for (const store::Field& f : store::kMembers)
      if (f.offset != offsetof(record, id)) valued.push_back(std::string("--") + f.name);
  }
  Options o;
  std::string why;
  if (!o.parse(args, {"--full"}, valued, why)) return usage(sub, why);
  if (!o.operands().empty()) return usage(sub, "unexpected argument " + o.operands()[0]);

  std::vector<Filter> filters;
  for (const auto& [name, value] : o.values()) {
    if (name == "--code" || name == "--code-nocase") {
      filters.push_back({name == "--code" ? Filter::How::code : Filter::How::codenocase,
                         offsetof(record, id), sizeof(record::id), value});
      continue;
    }
    const std::string member = name == "--sex" ? "gender" : name.substr(2);
    if (const store::Field* f = store::member(member)) {
      std::string lowered;
      for (char c : value) lowered += lower(c);
      filters.push_back({Filter::How::part, f->offset, f->width, lowered});
    }
  }
  const bool full = o.has("--full");
  const console::Charset charset = console::terminalcharset();

  Waiting waiting;
  store::DataFile file(&waiting);
  if (!openregister(file)) return kUsage;
  Sink out(stdoutfd(), &file);
  if (!full) heading(out);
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
    if (full)
      fullview(out, *r, position, charset);
    else
      oneline(out, *r, position, charset);
  }
  const bool unread = scanfailed(file);
  file.close();
  std::string count = std::to_string(shownrecords);
  if (find) count += " of " + std::to_string(position);
  count += position == 1 ? " record\n" : " records\n";
  if (full) count = "\n" + count;
  out.put(count);
  if (!out.flush()) {
    fail("standard output", std::strerror(out.error()));
    return kRefused;
  }
  if (unread) return kUsage;
  return find && shownrecords == 0 ? kRefused : kDone;
}

}  // namespace

int findrecords(const Args& args) {
  return run(kFind, args, true);
}

int listrecords(const Args& args) {
  return run(kList, args, false);
}

const Subcommand kFind = {
    "find", "find [--code CODE | --code-nocase CODE] [--FIELD TEXT]... [--full]",
    "Shows the records that match every filter given, in file order: one line each with the\n"
    "code, name, sex, age, crime, date of arrest and position (1 is the first record), then the\n"
    "count. Without a filter every record is shown.\n"
    "\n"
    "  --code CODE         the whole code, byte for byte (as modify and delete compare it)\n"
    "  --code-nocase CODE  the whole code, ignoring the case of ASCII letters (as search does)\n"
    "  --FIELD TEXT        TEXT anywhere in the field, ignoring the case of ASCII letters; FIELD\n"
    "                      is one of name, gender (or sex), age, weight, height, haircolor,\n"
    "                      eyecolor, crime, details, court, act, punishment, faddress, fir,\n"
    "                      emergencyc, emergencyr, datearr\n"
    "  --full              the full view of each record, code included, instead of one line\n"
    "\n"
    "Exit status: 0 a record matched, 1 none did, 2 a usage error or no readable register.\n",
    findrecords};

const Subcommand kList = {"list", "list [--full]",
                          "Shows every record as find does without a filter: one line each, in "
                          "file order, then\nthe count.\n"
                          "\n"
                          "  --full  the full view of each record, code included\n"
                          "\n"
                          "Exit status: 0 done, 2 a usage error or no readable register.\n",
                          listrecords};

}  // namespace admin
