// encoding: prints, sets or removes the register's encoding that vardock.conf declares. A name is
// set only when the register holds no text that it cannot hold, unless told to all the same; the
// register is read under its shared lock while the settings' lock is held, so that nothing that
// changes the settings comes between the check and the change.
#include <cstdio>
#include <memory>
#include <string>

#include "admin.h"
#include "console/console.h"
#include "console/terminal.h"
#include "settings/settings.h"

namespace admin {

namespace {

const char* const kNothing = "; the encoding is not changed";

// The names taken as NAME, in the order --help and the completion give them.
std::vector<std::string> names() {
  std::vector<std::string> all = {store::encodingname(store::Encoding::utf8)};
  for (const std::string& cp : codepagenames()) all.push_back(cp);
  all.emplace_back("none");
  return all;
}

// What a change found, for the lines told once the settings' lock is given back.
struct Outcome {
  store::Encoding was = store::Encoding::none;
  bool same = false;    // declared already: nothing written
  bool forced = false;  // set over text it cannot hold
  bool unread = false;  // the register could not be read
  std::string unheld;   // the first such text, "record 3, code "A12": field name holds..."
  bool anyunheld = false;
};

struct Wanted {
  store::Encoding to;
  bool force;
  Outcome* outcome;
};

// The first record with text that `e` cannot hold, under the register's shared lock. False when
// the register cannot be read (told).
bool scan(store::Encoding e, Outcome& o) {
  Waiting waiting;
  store::DataFile file(&waiting);
  bool absent = false;
  if (!openregister(file, absent)) return absent;
  const console::Charset charset = console::terminalcharset();
  long long position = 0;
  file.rewind();
  while (const record* r = file.next()) {
    ++position;
    Unheld where;
    if (!unheld(e, *r, where)) continue;
    o.anyunheld = true;
    o.unheld = "record " + std::to_string(position) + ", code \"" +
               console::shown(text(*r, columns()[0]), charset) + "\": " + unheldtext(e, where);
    break;
  }
  return !scanfailed(file, Piece::quiet);
}

bool setencoding(settings::Settings& s, const void* context, std::string& why) {
  const Wanted& w = *static_cast<const Wanted*>(context);
  Outcome& o = *w.outcome;
  o.was = s.encoding;
  if (s.encoding == w.to) {
    o.same = true;
    why = "unchanged";
    return false;
  }
  if (!scan(w.to, o)) {
    o.unread = true;
    why = "unread";
    return false;
  }
  if (o.anyunheld && !w.force) {
    why = "unheld";
    return false;
  }
  o.forced = o.anyunheld;
  s.encoding = w.to;
  return true;
}

int print() {
  store::Encoding e;
  if (!declaredencoding(e)) return kUsage;
  std::printf("%s\n", store::encodingname(e));
  return kDone;
}

int run(bool force, const Args& operands) {
  if (operands.size() > 1) return usage(kEncoding, "give one encoding at most, NAME or none");
  if (operands.empty()) {
    if (force) return usage(kEncoding, "--force goes with a NAME to set");
    return print();
  }
  store::Encoding to = store::Encoding::none;
  if (operands[0] != "none" &&
      (!store::encodingnamed(operands[0], to) || to == store::Encoding::none))
    return usage(kEncoding,
                 "unknown encoding " + operands[0] + " (utf-8, cp437, cp850, cp1252 or none)");
  if (!nonoteleft(kNothing)) return kRefused;
  Outcome o;
  const Wanted w{to, force, &o};
  std::string error;
  bool refused = false;
  if (!settings::changesettings(setencoding, &w, error, settings::kSettingsFile, &refused)) {
    if (o.same) {
      std::printf("the register's encoding is %s already; nothing was changed\n",
                  store::encodingname(to));
      return kDone;
    }
    if (o.unread) {
      fail(store::kDataFile, std::string("cannot be checked") + kNothing);
      return kUsage;
    }
    if (o.anyunheld) {
      fail(store::kDataFile, o.unheld + kNothing + " (--force sets it all the same)");
      if (to == store::Encoding::utf8 && o.was == store::Encoding::none)
        std::fprintf(stderr,
                     "%s: to convert a register kept in a code page: %s recode --from CP --to "
                     "utf-8 (CP: cp437, cp850 or cp1252)\n",
                     kTool, kTool);
      else if (to == store::Encoding::utf8)
        std::fprintf(stderr, "%s: to convert it from %s: %s recode --to utf-8\n", kTool,
                     store::encodingname(o.was), kTool);
      return kRefused;
    }
    std::fprintf(stderr, "%s: %s%s\n", kTool, error.c_str(), kNothing);
    return kRefused;
  }
  if (o.forced)
    fail(store::kDataFile, o.unheld + "; set all the same (check names every such field)");
  if (to == store::Encoding::none)
    std::printf(
        "the register's encoding is no longer declared (it was %s): text is stored as "
        "typed\n",
        store::encodingname(o.was));
  else
    std::printf("the register's encoding is now %s (it was %s)\n", store::encodingname(to),
                store::encodingname(o.was));
  return kDone;
}

Declared declare() {
  auto force = std::make_shared<bool>(false);
  Declared d;
  d.options = {cli::flag(
      {"--force"}, "set NAME even though the register holds text that NAME cannot hold", *force)};
  d.run = [force](const Args& operands) { return run(*force, operands); };
  d.operandwords = names();
  return d;
}

}  // namespace

const Subcommand kEncoding = {
    "encoding",
    "prints or sets the register's encoding that vardock.conf declares",
    "[NAME|none]",
    cli::Complete::words,
    "Without NAME prints the encoding that vardock.conf declares for the register's text: utf-8,\n"
    "cp437, cp850 or cp1252, or none (text stored as typed, as without the setting). With NAME\n"
    "sets it (the line \"encoding = NAME\"), with none removes the line, under the settings'\n"
    "lock. Once it is set, vardock stores what is typed in that encoding and shows what is\n"
    "stored in the terminal's, on every system. NAME is refused when the register holds text\n"
    "that it cannot hold, naming the first record and field: a register kept in a code page is\n"
    "converted to UTF-8 with recode, not declared so.\n",
    "Exit status: 0 done or already so, 1 refused or failed (nothing changed), 2 a usage error or\n"
    "a file that cannot be read.\n",
    declare};

}  // namespace admin
