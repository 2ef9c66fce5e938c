// The options of each subcommand of vardock-admin, and of vardock-passwd, as four readers see
// them: the parser (what it accepts, with a value or without), --help, the bash completion and the
// manual page. They must name the same options, so that none of them promises one that the
// others do not know.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "adminrun.h"

namespace {

using e2e::Ran;
using e2e::TempDir;

using Names = std::set<std::string>;

std::vector<std::string> linesof(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string manpage(const std::string& name) {
  const std::filesystem::path p =
      std::filesystem::path(VARDOCK_BUILD_ROOT).parent_path() / "man" / name;
  std::ifstream in(p);
  EXPECT_TRUE(in.good()) << p;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The option names in a line of roff: "\-\-name" and "\-C", unescaped.
Names roffoptions(const std::string& line) {
  Names names;
  static const std::regex option(R"(\\-(\\-[a-z][a-z\\-]*|C\b))");
  for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
    std::string n = (*it)[0].str();
    std::string plain;
    for (std::size_t i = 0; i < n.size(); ++i)
      if (!(n[i] == '\\' && i + 1 < n.size() && n[i + 1] == '-')) plain += n[i];
    names.insert(plain);
  }
  return names;
}

// The lines of the manual's section `title`, up to the next .SH.
std::vector<std::string> section(const std::string& page, const std::string& title) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : linesof(page)) {
    if (l.rfind(".SH ", 0) == 0) {
      if (in) break;
      in = l == ".SH " + title;
      continue;
    }
    if (in) out.push_back(l);
  }
  return out;
}

// SUBCOMMANDS of vardock-admin(8): each subcommand is the tag of a .TP at the outer level, and
// its options the tags of the .TP entries inside the .RS blocks that follow it.
std::map<std::string, Names> mansubcommands(const std::string& page) {
  std::map<std::string, Names> subs;
  std::string current;
  int depth = 0;
  bool tag = false;
  for (const std::string& l : section(page, "SUBCOMMANDS")) {
    if (l.rfind(".SS", 0) == 0) break;
    if (l.rfind(".RS", 0) == 0) ++depth;
    if (l.rfind(".RE", 0) == 0) --depth;
    if (l.rfind(".TP", 0) == 0) {
      tag = true;
      continue;
    }
    if (!tag) continue;
    tag = false;
    if (depth == 0) {
      std::smatch m;
      // A verb of a group is named by both words ("journal on").
      if (std::regex_search(l, m, std::regex(R"(^\.BI? "?([a-z]+(?: [a-z]+)?))"))) {
        current = m[1].str();
        subs[current];
      }
    } else if (!current.empty()) {
      for (const std::string& n : roffoptions(l)) subs[current].insert(n);
    }
  }
  return subs;
}

// The tags of the .TP entries of a section: the options of OPTIONS, say.
Names mantags(const std::vector<std::string>& lines) {
  Names names;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].rfind(".TP", 0) == 0)
      for (const std::string& n : roffoptions(lines[i + 1])) names.insert(n);
  return names;
}

struct Helped {
  Names names;
  Names valued;  // those shown with a value
};

// The option lines of a subcommand's --help: "  --name, --alias VALUE  help".
Helped helpoptions(const std::string& help, const std::string& indent) {
  Helped h;
  static const std::regex name(R"((^|, )(--?[A-Za-z][A-Za-z-]*))");
  for (const std::string& l : linesof(help)) {
    if (l.rfind(indent + "-", 0) != 0) continue;
    std::string left = l.substr(indent.size());
    left = left.substr(0, left.find("  "));
    std::vector<std::string> here;
    for (std::sregex_iterator it(left.begin(), left.end(), name), end; it != end; ++it)
      here.push_back((*it)[2].str());
    const bool valued = std::regex_search(left, std::regex(R"( [A-Z]+$)"));
    for (const std::string& n : here) {
      h.names.insert(n);
      if (valued) h.valued.insert(n);
    }
  }
  return h;
}

Names wordsof(const std::string& out) {
  Names words;
  for (const std::string& l : linesof(out))
    if (!l.empty()) words.insert(l);
  return words;
}

bool refusedasoption(const Ran& r) {
  return r.err.find("unknown option") != std::string::npos ||
         r.err.find("needs a value") != std::string::npos ||
         r.err.find("takes no value") != std::string::npos;
}

TEST(AdminOptions, ParserHelpCompletionAndManualPageAgreeForEverySubcommand) {
  TempDir dir("vardock-admin-options");
  e2e::writefile(dir.file("filename"), e2e::record("A12", {"RAVI"}));
  const std::string page = manpage("vardock-admin.8");
  const std::map<std::string, Names> man = mansubcommands(page);
  const Names common = {"-C", "--help"};  // every subcommand's, told once under OPTIONS
  const Names manoptions = mantags(section(page, "OPTIONS"));
  for (const std::string& n : common) EXPECT_TRUE(manoptions.count(n)) << n;

  // The subcommands: as the completion offers them, as --help lists them, as the manual has them.
  // A verb of a group ("journal on") is a subcommand of its own: the completion offers the
  // group's word first, then its verbs.
  const Names firsts = wordsof(e2e::admin(dir.path(), {"--complete", ""}).out);
  ASSERT_FALSE(firsts.empty());
  Names subs;
  for (const std::string& l : linesof(e2e::admin(dir.path(), {"--help"}).out)) {
    std::smatch m;
    if (std::regex_match(l, m, std::regex(R"(  ([a-z]+(?: [a-z]+)?) +[a-z].*)")))
      subs.insert(m[1].str());
  }
  std::map<std::string, Names> groups;
  for (const std::string& sub : subs)
    if (sub.find(' ') != std::string::npos)
      groups[sub.substr(0, sub.find(' '))].insert(sub.substr(sub.find(' ') + 1));
  Names listedfirsts;
  for (const std::string& sub : subs) listedfirsts.insert(sub.substr(0, sub.find(' ')));
  EXPECT_EQ(listedfirsts, firsts);
  for (const auto& [group, verbs] : groups)
    EXPECT_EQ(wordsof(e2e::admin(dir.path(), {"--complete", group, ""}).out), verbs) << group;
  Names documented;
  for (const auto& [name, options] : man) documented.insert(name);
  EXPECT_EQ(documented, subs);

  for (const std::string& sub : subs) {
    SCOPED_TRACE(sub);
    std::vector<std::string> named = {sub};
    if (sub.find(' ') != std::string::npos)
      named = {sub.substr(0, sub.find(' ')), sub.substr(sub.find(' ') + 1)};
    auto with = [&named](std::vector<std::string> rest) {
      rest.insert(rest.begin(), named.begin(), named.end());
      return rest;
    };
    std::vector<std::string> completing = with({"-"});
    completing.insert(completing.begin(), "--complete");
    const Names completed = wordsof(e2e::admin(dir.path(), completing).out);
    const Ran help = e2e::admin(dir.path(), with({"--help"}));
    ASSERT_EQ(help.status, 0);
    const Helped helped = helpoptions(help.out, "  ");
    Names manual = man.count(sub) ? man.at(sub) : Names{};
    manual.insert(common.begin(), common.end());
    EXPECT_EQ(completed, helped.names) << "completion and --help";
    EXPECT_EQ(manual, helped.names) << "the manual page and --help";

    // The usage line names nothing that is not an option, and each once.
    const std::string usage = help.out.substr(0, help.out.find('\n'));
    static const std::regex option(R"(--?[a-z][a-z-]*)");
    Names inusage;
    for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it) {
      if (it->str() == "-admin") continue;  // of the tool's name
      EXPECT_TRUE(helped.names.count(it->str())) << it->str() << " in " << usage;
      EXPECT_TRUE(inusage.insert(it->str()).second) << it->str() << " twice in " << usage;
    }

    // The parser takes each, with a value exactly where --help shows one.
    for (const std::string& name : helped.names) {
      if (name == "--help") continue;
      const bool valued = helped.valued.count(name) > 0;
      SCOPED_TRACE(name + (valued ? " VALUE" : ""));
      std::vector<std::string> args = with({name});
      if (valued) args.push_back(name == "-C" ? "." : "x");
      Ran taken = e2e::admin(dir.path(), args);
      EXPECT_FALSE(refusedasoption(taken)) << e2e::describe(args, taken);
      const std::vector<std::string> wrong =
          valued ? with({name}) : with({name + (name[1] == '-' ? "=x" : "x")});
      Ran refused = e2e::admin(dir.path(), wrong);
      EXPECT_EQ(refused.status, 2) << e2e::describe(wrong, refused);
      EXPECT_NE(refused.err.find(valued ? name + " needs a value" : name), std::string::npos)
          << e2e::describe(wrong, refused);
    }
    Ran unknown = e2e::admin(dir.path(), with({"--no-such-option"}));
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown option --no-such-option"), std::string::npos);
  }
  EXPECT_EQ(e2e::entries(dir.path()).size(), 1u) << "no option tried made a file";
}

TEST(AdminOptions, VardockPasswdsSettingsAndOptionsAgreeToo) {
  TempDir dir("vardock-passwd-options");
  const std::string page = manpage("vardock-passwd.8");
  auto passwd = [&](const std::vector<std::string>& args) {
    return e2e::runprogram(e2e::passwdbin(), args, dir.path());
  };
  const Ran help = passwd({"--help"});
  ASSERT_EQ(help.status, 0);

  // The settings: completion, --help (the lines of its DESCRIPTION) and the manual's .TP entries.
  const Names settings = wordsof(passwd({"--complete", ""}).out);
  EXPECT_EQ(settings, (Names{"name", "password", "delete", "accounts", "account"}));
  Names helped;
  for (const std::string& l : linesof(help.out)) {
    std::smatch m;
    if (std::regex_match(l, m, std::regex(R"(    ([a-z]+) +[A-Z].*)"))) helped.insert(m[1].str());
  }
  EXPECT_EQ(helped, settings);
  Names documented;
  const std::vector<std::string> description = section(page, "DESCRIPTION");
  for (std::size_t i = 0; i + 1 < description.size(); ++i) {
    std::smatch m;
    if (description[i] == ".TP" &&
        std::regex_match(description[i + 1], m, std::regex(R"(\.B ([a-z]+))")))
      documented.insert(m[1].str());
  }
  EXPECT_EQ(documented, settings);

  // The options.
  const Names completed = wordsof(passwd({"--complete", "-"}).out);
  const std::string options = help.out.substr(help.out.find("OPTIONS\n"));
  const Helped shown = helpoptions(options.substr(0, options.find("\n\n")), "    ");
  EXPECT_EQ(completed, shown.names);
  EXPECT_EQ(mantags(section(page, "OPTIONS")), shown.names);
  for (const std::string& name : shown.valued) {
    SCOPED_TRACE(name);
    Ran missing = passwd({name});
    EXPECT_EQ(missing.status, 2) << "a value is needed";
    // --role belongs to account add alone; elsewhere it is a usage error.
    Ran given =
        name == "--role" ? passwd({"account", "add", "x", name, "chief"}) : passwd({name, "."});
    EXPECT_EQ(given.status, name == "--role" ? 1 : 0) << given.err;
  }
  const std::string usage =
      "usage: vardock-passwd [-C DIR] [--help] [--version] "
      "[name|password|delete|accounts|account ACTION NAME]\n";
  EXPECT_EQ(passwd({"--no-such-option"}).err, usage);
  EXPECT_NE(help.out.find("SYNOPSIS\n    " + usage.substr(7)), std::string::npos);
}

}  // namespace
