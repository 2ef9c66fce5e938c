/*
 * Turns a list of declared options into a parser, usage and help texts, and shell completion. The
 * makers `flag`, `valued` and `repeated` store a pointer to the caller's variable in each option,
 * and `parse` finds the option by name and writes through that pointer; the variables must
 * therefore outlive the parsing. The text and completion functions read the same list and leave
 * the variables alone. Nothing is kept between calls.
 */
#include "options.h"

#include <algorithm>
#include <utility>

namespace cli {

namespace {

// Fills what the three makers share and leaves the bound pointers null for them to set. `value` is
// kept as a pointer, not copied, so its text must outlive the option; a null one marks a flag.
Option declared(std::vector<std::string> names, const char* value, std::string help,
                Complete complete) {
  Option o;
  o.names = std::move(names);
  o.value = value;
  o.help = std::move(help);
  o.complete = complete;
  return o;
}

// Matches whole names only, so an abbreviation is unknown. The pointer returned leads into
// `options` and holds only while that vector is unchanged.
const Option* named(const std::vector<Option>& options, const std::string& name) {
  for (const Option& o : options)
    if (std::find(o.names.begin(), o.names.end(), name) != o.names.end()) return &o;
  return nullptr;
}

void bind(const Option& o, const std::string& value) {
  if (o.flag) *o.flag = true;
  if (o.text) *o.text = value;
  if (o.texts) o.texts->push_back(value);
}

// Optimal string alignment distance: a letter left out, added, changed or two swapped count one.
std::size_t distance(const std::string& a, const std::string& b) {
  // `d[i][j]` is the distance between the first i letters of `a` and the first j of `b`. Row 0 and
  // column 0 are distances from the empty string, so all the letters are added or left out.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // "--hlep" against "--help" costs 1 through this step, where two changes would cost 2. The
      // bounds on i and j keep the look two rows and columns back inside the table.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::string left(const Option& o) {
  std::string l;
  for (const std::string& n : o.names) l += (l.empty() ? "" : ", ") + n;
  if (o.value) l += std::string(" ") + o.value;
  return l;
}

}  // namespace

Option flag(std::vector<std::string> names, std::string help, bool& bound) {
  Option o = declared(std::move(names), nullptr, std::move(help), Complete::nothing);
  o.flag = &bound;
  return o;
}

// `bound` is not touched until the option is given, so what it holds beforehand serves as the
// default.
Option valued(std::vector<std::string> names, const char* value, std::string help,
              std::string& bound, Complete complete) {
  Option o = declared(std::move(names), value, std::move(help), complete);
  o.text = &bound;
  return o;
}

Option repeated(std::vector<std::string> names, const char* value, std::string help,
                std::vector<std::string>& bound, Complete complete) {
  Option o = declared(std::move(names), value, std::move(help), complete);
  o.texts = &bound;
  return o;
}

// Works in one pass and binds as it goes: on false, the options and operands before the faulty one
// have already been stored. `operands` is added to, not cleared.
bool parse(const std::vector<std::string>& args, const std::vector<Option>& options,
           std::vector<std::string>& operands, std::string& why) {
  bool ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument are operands. The length test also makes `a[1]` below
    // valid.
    if (ended || a.size() < 2 || a[0] != '-') {
      operands.push_back(a);
      continue;
    }
    if (a == "--") {
      ended = true;
      continue;
    }
    std::string name = a;
    std::string value;
    // Tells "--dir=", which gives an empty value, from "--dir", which takes the next argument.
    bool joined = false;
    if (a[1] == '-') {
      const std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
        joined = true;
      }
    } else if (a.size() > 2) {  // -CDIR
      name = a.substr(0, 2);
      value = a.substr(2);
      joined = true;
    }
    const Option* o = named(options, name);
    if (!o) {
      const std::string near = nearest(name, options);
      why = "unknown option " + name + (near.empty() ? "" : " (did you mean " + near + "?)");
      return false;
    }
    if (!o->value && joined) {
      why = name + " takes no value";
      return false;
    }
    if (o->value && !joined) {
      if (i + 1 >= args.size()) {
        why = name + " needs a value, " + o->value;
        return false;
      }
      // The next argument is taken whatever it looks like, even "--" or another option's name, and
      // the increment keeps the loop from reading it again.
      value = args[++i];
    }
    bind(*o, value);
  }
  return true;
}

std::string nearest(const std::string& unknown, const std::vector<Option>& options) {
  std::string best;
  std::size_t bestdistance = 0;
  for (const Option& o : options) {
    for (const std::string& n : o.names) {
      const std::size_t d = distance(unknown, n);
      // The strict comparison keeps the first of equals. There is no limit on the distance, so
      // some name is returned whenever the options have one.
      if (best.empty() || d < bestdistance) {
        best = n;
        bestdistance = d;
      }
    }
  }
  return best;
}

std::string synopsis(const std::vector<Option>& options) {
  std::vector<std::string> parts;
  for (const Option& o : options) {
    if (o.synopsis == "-") continue;
    const std::string part =
        o.synopsis.empty() ? "[" + o.names[0] + (o.value ? std::string(" ") + o.value : "") + "]"
                           : o.synopsis;
    // Options that share a synopsis text show it once, at the place of the first.
    if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
  }
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : " ") + p;
  return s;
}

std::string helplines(const std::vector<Option>& options) {
  constexpr std::size_t kColumn = 22;  // where the help starts
  std::string out;
  for (const Option& o : options) {
    if (!o.before.empty()) out += o.before + "\n";
    std::string line = "  " + left(o);
    // Two blanks must remain before the help: names and value of up to 18 characters, 20 with the
    // indent, share its line, and longer ones get a line of their own.
    if (line.size() + 2 > kColumn) {
      out += line + "\n";
      line.clear();
    }
    // Pads without ever cutting, as the line is at most 20 long here; a line just cleared becomes
    // all blanks.
    line.resize(kColumn, ' ');
    std::size_t at = 0;
    for (;;) {
      const std::size_t nl = o.help.find('\n', at);
      out += line + o.help.substr(at, nl == std::string::npos ? std::string::npos : nl - at) + "\n";
      if (nl == std::string::npos) break;
      at = nl + 1;
      line.assign(kColumn, ' ');
    }
  }
  return out;
}

std::string completion(const std::vector<std::string>& words, const std::vector<Option>& options,
                       Complete operands, const std::vector<std::string>& operandwords) {
  const std::string cur = words.empty() ? "" : words.back();
  bool ended = false;
  const Option* pending = nullptr;  // an option whose value is the word being completed
  // Follows the rules of `parse` over the words before the last, to learn what the last one is.
  // Writing the bound as `i + 1` keeps an empty list from wrapping around.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    if (pending) {
      // This word is the value of the option before it, so even "--" does not end the options
      // here.
      pending = nullptr;
      continue;
    }
    if (ended || w.size() < 2 || w[0] != '-') continue;
    if (w == "--") {
      ended = true;
      continue;
    }
    // A joined form such as "--dir=x" matches no name, which is right here: its value is already
    // given and the next word is not one.
    const Option* o = named(options, w);
    if (o && o->value) pending = o;
  }
  Complete what = pending ? pending->complete : operands;
  // Names are offered for a word beginning with "-", or when operands complete to nothing, but not
  // after "--" nor where a value is due.
  if (!pending && !ended && (cur.rfind('-', 0) == 0 || operands == Complete::nothing)) {
    std::string out;
    for (const Option& o : options)
      for (const std::string& n : o.names) out += n + "\n";
    return out;
  }
  switch (what) {
    case Complete::file:
      return "@file\n";
    case Complete::csvfile:
      return "@file=csv\n";
    case Complete::directory:
      return "@directory\n";
    case Complete::words: {
      std::string out;
      for (const std::string& w : pending ? pending->choices : operandwords) out += w + "\n";
      return out;
    }
    case Complete::nothing:
      break;
  }
  // Reached for a value that has no completion, or for an operand after "--" when operands have
  // none.
  return "";
}

}  // namespace cli
