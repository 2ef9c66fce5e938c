// Command-line options of the companion tools, each declared once and bound to a variable: the
// parser, the usage and --help texts and the shell completion's word lists are all made from the
// declaration, so that none of them can name an option that the others do not know.
#pragma once

#include <string>
#include <vector>

namespace cli {

// What the shell completion offers for an option's value or for an operand.
enum class Complete { nothing, file, directory, csvfile, words };

struct Option {
  std::vector<std::string> names;  // all accepted; the first is the one shown first
  const char* value = nullptr;     // the value's name in the texts ("DIR"); nullptr for a flag
  std::string help;                // its --help text, lines separated by '\n'
  Complete complete = Complete::nothing;  // for the value
  // In the usage line: "" for "[NAME VALUE]", else this text (once for the options that share
  // it), or "-" for none.
  std::string synopsis;
  std::string before;                // a line of --help shown before this option's own, when not ""
  std::vector<std::string> choices;  // the words its value completes to, for Complete::words
  // Bound to exactly one of these.
  bool* flag = nullptr;                       // set when given
  std::string* text = nullptr;                // the value, the last one given
  std::vector<std::string>* texts = nullptr;  // every value, in the order given
};

Option flag(std::vector<std::string> names, std::string help, bool& bound);
Option valued(std::vector<std::string> names, const char* value, std::string help,
              std::string& bound, Complete complete = Complete::nothing);
Option repeated(std::vector<std::string> names, const char* value, std::string help,
                std::vector<std::string>& bound, Complete complete = Complete::nothing);

// Sets the bound variables from args: "--name VALUE" or "--name=VALUE", "-C DIR" or "-CDIR" for a
// one-letter option; after "--" every argument is an operand. False, with `why` set, for an
// unknown option (naming the nearest known one), a missing value or a value given to a flag.
bool parse(const std::vector<std::string>& args, const std::vector<Option>& options,
           std::vector<std::string>& operands, std::string& why);

// The known name nearest to `unknown` by edit distance (the first of equals), "" when none.
std::string nearest(const std::string& unknown, const std::vector<Option>& options);

// The usage line's options: each as "[NAME VALUE]", or its synopsis.
std::string synopsis(const std::vector<Option>& options);

// The --help lines of the options: their names and value, then their help in a column.
std::string helplines(const std::vector<Option>& options);

// The shell completion for a command line whose words after the program's name are `words`, the
// last being the one being completed: one word a line, or "@file", "@file=EXT" or "@directory" for
// the shell to offer names of files or directories. The shell keeps the words that begin as the
// last does.
//   options    what may come at this point
//   operands   what an operand completes to (Complete::words: the words in `operandwords`)
std::string completion(const std::vector<std::string>& words, const std::vector<Option>& options,
                       Complete operands, const std::vector<std::string>& operandwords = {});

}  // namespace cli
