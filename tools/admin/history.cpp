// history: the journal's entries, oldest first, one line each (time, account, operation, code,
// field, before -> after), or the entries as they are; for one code, an account, a time span.
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "admin.h"
#include "journalread.h"
#include "store/journal.h"
#include "store/sha256.h"

namespace admin {

namespace {

// A DATE as given, as the first and as the last instant it names, in the entries' form
// (2026-12-26T10:31:02.123Z): "" when it is no date.
std::string instant(const std::string& given, bool last) {
  // YYYY-MM-DD, then optionally THH:MM, :SS, .mmm and Z.
  static const char kShape[] = "dddd-dd-ddTdd:dd:dd.ddd";
  // Filler for the part of the instant that was not given, taken by position. Both strings line up
  // with kShape, and their first ten characters go unused, as the shortest length taken is 10.
  static const char kFirst[] = "0000-00-00T00:00:00.000";
  static const char kLast[] = "9999-99-99T23:59:59.999";
  std::string g = given;
  // The Z is optional when given, so it is dropped before the length is compared and put back at
  // the end.
  if (!g.empty() && (g.back() == 'Z' || g.back() == 'z')) g.pop_back();
  if (g.size() > 10 && g[10] == ' ') g[10] = 'T';
  const std::size_t lengths[] = {10, 16, 19, 23};
  bool shaped = false;
  for (std::size_t n : lengths) shaped = shaped || g.size() == n;
  if (!shaped) return "";
  // The length is one of the four by now, at most 23, so kShape has a character for each position.
  for (std::size_t i = 0; i < g.size(); ++i) {
    const bool digit = g[i] >= '0' && g[i] <= '9';
    if (kShape[i] == 'd' ? !digit : g[i] != kShape[i]) return "";
  }
  // stoi cannot throw here: the shape check has left two digits in both places.
  const int month = std::stoi(g.substr(5, 2));
  const int day = std::stoi(g.substr(8, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31) return "";
  // The rest comes from the filler: 2026-12-26T10:31 has 16 characters, so as a last instant it
  // gets ":59.999" and "Z", and as a first one ":00.000" and "Z".
  return g + std::string(last ? kLast : kFirst).substr(g.size()) + "Z";
}

// What a text of the data shows: its characters as a terminal may show them, in quotes.
std::string quoted(const Json& j) {
  if (j.is_string()) return "\"" + shown(j.get<std::string>()) + "\"";
  if (j.is_null()) return "-";
  return shown(j.dump());
}

// A record of the data, in a few words: its name and code.
std::string briefly(const Json& r) {
  // The name alone goes into the text, since run prints the entry's code in a column of its own.
  if (!r.is_object()) return "?";
  std::string s = quoted(r.value("name", Json(nullptr)));
  return s;
}

// The records of a delete's, an undelete's or an add's data, in a few words.
std::string records(const Json& data, const char* key) {
  // The key is looked for first because data is const: its operator[] cannot add a missing member.
  if (!data.is_object() || !data.contains(key)) return "?";
  const Json& all = data[key];
  // One record may stand as an object by itself or several in an array; an array gives its names
  // joined by ", ", and an empty one gives "".
  if (all.is_object()) return briefly(all);
  if (!all.is_array()) return "?";
  std::string s;
  for (const Json& r : all) s += (s.empty() ? "" : ", ") + briefly(r);
  return s;
}

// The fields that a change of the whole record changed: "name \"A\" -> \"B\"; ...".
std::string changed(const Json& before, const Json& after) {
  // Without two objects there are no fields to compare, so both values are shown whole, a missing
  // one as "-".
  if (!before.is_object() || !after.is_object()) return quoted(before) + " -> " + quoted(after);
  std::string s;
  // The keys walked are those of after: a field new there shows "-" as its old value, and one that
  // before alone has is not mentioned.
  for (auto it = after.begin(); it != after.end(); ++it) {
    if (it.key() == "latin1" || (before.contains(it.key()) && before[it.key()] == it.value()))
      continue;
    s += (s.empty() ? "" : "; ") + it.key() + " " + quoted(before.value(it.key(), Json(nullptr))) +
         " -> " + quoted(it.value());
  }
  return s.empty() ? "no field changed" : s;
}

// The line's last column: what changed, from and to.
std::string fromto(const Json& e) {
  const std::string op = textof(e, "op");
  const auto d = e.find("data");
  // Erased data is a plain string in place of the object, so it is recognised before the branches
  // below look for members in it.
  const bool erased = d != e.end() && d->is_string() && d->get<std::string>() == "erased";
  if (erased) return "(erased)";
  // An entry without data gives null here, which records turns into "?" and a modify into an empty
  // column.
  const Json data = d != e.end() ? *d : Json();
  if (op == "add" || op == "import") return "-> " + records(data, "record");
  if (op == "delete") return records(data, "records") + " ->";
  if (op == "undelete")
    return "-> " + records(data, "records") + " (of entry " + std::to_string(numberof(e, "of")) +
           ")";
  if (op == "modify") {
    if (!data.is_object()) return "";
    return changed(data.value("before", Json(nullptr)), data.value("after", Json(nullptr)));
  }
  if (op == "erase")
    return counted(static_cast<long long>(e.value("removed", Json::array()).size()), "record") +
           " removed: " + quoted(e.value("reason", Json(nullptr)));
  if (op == "recode")
    return counted(numberof(e, "new_records", 0), "record") + " from " +
           quoted(e.value("from", Json(nullptr))) + " to " + quoted(e.value("to", Json(nullptr)));
  if (op == "restore")
    return counted(numberof(e, "old_records", 0), "record") + " -> " +
           counted(numberof(e, "new_records", 0), "record") + " from " +
           quoted(e.value("from", Json(nullptr)));
  if (op == "repair") return "a piece of " + counted(numberof(e, "length", 0), "byte") + " cut off";
  if (op == "on" || op == "off" || op == "continued")
    return counted(numberof(e, "records", 0), "record");
  if (op == "rotate") return "kept as " + quoted(e.value("file", Json(nullptr)));
  // Operations not named above are told by the members they carry; "shown" wins over "records",
  // and "records" counts when it is an integer.
  if (e.contains("shown")) return std::to_string(numberof(e, "shown", 0)) + " shown";
  if (e.contains("records") && e["records"].is_number_integer())
    return counted(numberof(e, "records", 0), "record") + " to " +
           quoted(e.value("to", Json(nullptr)));
  return "";
}

// The column of the changed field, its number and name, with "?" for an empty name. Other
// operations have no single field and get "-".
std::string field(const Json& e) {
  if (textof(e, "op") != "modify") return "-";
  const std::string name = textof(e, "name");
  return std::to_string(numberof(e, "field", 0)) + " " + (name.empty() ? "?" : name);
}

struct Filter {
  std::string code;  // "" for every code
  std::string account;
  std::string since, until;  // instants, "" for none
};

// Every condition that is set must hold. Times are compared as text, which orders them rightly
// because instant gives the bounds the entries' fixed-width form; both bounds are themselves
// included.
bool chosen(const Json& e, const Filter& f) {
  if (!f.code.empty() && textof(e, "code") != f.code) return false;
  if (!f.account.empty() && textof(e, "account") != f.account) return false;
  const std::string t = textof(e, "time");
  if (!f.since.empty() && t < f.since) return false;
  if (!f.until.empty() && t > f.until) return false;
  return true;
}

// The options as typed; run turns since and until into instants before they go into a Filter.
struct Options {
  std::string account, since, until;
  bool json = false;
};

int run(const Options& o, const Args& operands) {
  if (operands.size() > 1) return usage(kHistory, "give at most one CODE");
  Filter f;
  if (!operands.empty()) f.code = operands[0];
  f.account = o.account;
  // instant returns "" for what is no date, and "" in a Filter means no bound, so a bad date has
  // to be refused here or it would silently select everything.
  if (!o.since.empty() && (f.since = instant(o.since, false)).empty())
    return usage(kHistory, "--since takes a date, YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] (UTC)");
  if (!o.until.empty() && (f.until = instant(o.until, true)).empty())
    return usage(kHistory, "--until takes a date, YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] (UTC)");
  const std::vector<std::string> files = stationchain();
  if (files.empty()) {
    fail(store::kJournalFile, "there is no journal here (vardock-admin journal on starts one)");
    return kUsage;
  }
  // Two readings, one entry at a time: the outcomes first, then the lines.
  Outcomes outcomes;
  // An outcome is a later entry than its change, so a line printed in a single reading could not
  // yet say whether the change was done.
  if (!eachentry(files, [&](const Json& e, std::size_t, long long) {
        outcomes.entry(e);
        return true;
      }))
    return kUsage;
  // Several changes can share one outcome, as an import's do, whose outcome names the first of
  // them. The set therefore holds the number from outcomes.first, not the entry's own, and an
  // outcome's "of" is looked up in it.
  std::unordered_set<long long> chosenfirsts;  // of the changes shown, for their outcomes
  Sink out(stdoutfd());
  const bool read = eachentry(files, [&](const Json& e, std::size_t, long long) {
    const std::string op = textof(e, "op");
    const long long seq = numberof(e, "seq");
    // Handled before the filter, so an outcome is put out for its change's sake and not for its
    // own time or account. Without --json it gets no line, as its change's line tells it.
    if (store::outcomeop(op)) {
      // An outcome goes with the change it settles.
      if (o.json && chosenfirsts.count(numberof(e, "of"))) out.put(e.dump() + "\n");
      return true;
    }
    if (!chosen(e, f)) return true;
    if (store::changeop(op)) chosenfirsts.insert(outcomes.first(seq));
    if (o.json) {
      out.put(e.dump() + "\n");
      return true;
    }
    std::string outcome;
    if (store::changeop(op)) {
      const std::string how = outcomes.of(seq);
      outcome = how == "done" ? "" : how == "undone" ? " (undone)" : " (not known to be done)";
    }
    // value returns a temporary; binding it to a const reference keeps it alive to the end of this
    // call.
    const Json& account = e.value("account", Json(nullptr));
    out.put(textof(e, "time") + "  " +
            (account.is_string() ? shown(account.get<std::string>()) : std::string("-")) + "  " +
            op + outcome + "  " + (textof(e, "code").empty() ? "-" : shown(textof(e, "code"))) +
            "  " + field(e) + "  " + fromto(e) + "\n");
    return true;
  });
  if (!read) return kUsage;
  // Output may still be waiting in the sink, so a failed write has to be asked for here, before
  // success is reported.
  if (!out.flush()) {
    fail("standard output", "cannot be written");
    return kRefused;
  }
  return kDone;
}

// The options are filled in after this function has returned, so Options lives on the heap and the
// copy of the pointer in d.run keeps it alive until run reads it.
Declared declare() {
  auto o = std::make_shared<Options>();
  Declared d;
  d.options = {
      cli::valued({"--account"}, "NAME", "only the entries of the account NAME", o->account),
      cli::valued({"--since"}, "DATE",
                  "only entries from DATE on (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], UTC)", o->since),
      cli::valued({"--until"}, "DATE", "only entries up to DATE (the whole day for YYYY-MM-DD)",
                  o->until),
      cli::flag({"--json"}, "the entries as they are, one JSON object a line, with their outcomes",
                o->json)};
  d.run = [o](const Args& operands) { return run(*o, operands); };
  return d;
}

}  // namespace

// run uses this object above its definition, through a declaration in an included header.
const Subcommand kHistory = {
    "history",
    "the journal's entries for a code, an account, a time: who changed what",
    "[CODE]",
    cli::Complete::nothing,
    "Shows the journal's entries, oldest first, one a line: the time (UTC), the account, the\n"
    "operation (with \"(undone)\" or \"(not known to be done)\" when it was not done), the code, "
    "the\n"
    "field of a modify, and what changed, before -> after. With CODE only the entries of that "
    "code\n"
    "(exactly as stored). The journal's rotated files still in the station are read first.\n",
    "Exit status: 0 done, 1 the output cannot be written, 2 a usage error or a journal that\n"
    "cannot be read.\n",
    declare};

}  // namespace admin
