// vardock-passwd: sets the operator name, the operator password or the delete password in the
// working directory's vardock.conf, and manages its accounts.
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "options.h"
#include "passwdentry.h"
#include "passwdterminal.h"
#include "process.h"
#include "settings/passwordhash.h"
#include "settings/settings.h"
#include "sys/fd.h"

namespace {

using settings::Setting;

// The settings it changes, one a subcommand.
struct Subcommand {
  // Matched exactly against the only operand in toolmain, and also shown in the synopsis, in
  // --help and in completion.
  const char* name;
  Setting setting;
  const char* help;  // for --help, lines separated by '\n'
};

// The order here is the order in the synopsis, in --help and in completion. A new row reaches
// toolmain by itself, but run treats a setting that is neither the name nor the delete password as
// the operator password, so run has to learn of it too.
const Subcommand kSubcommands[] = {
    {"name", Setting::name,
     "The operator name: one word of 1 to 9 characters, without blanks, typed in\n"
     "the clear. Case matters at the sign-in."},
    {"password", Setting::password,
     "The operator password: 1 to 10 characters. Case matters at the sign-in."},
    {"delete", Setting::deletepassword,
     "The delete password: exactly 4 characters. It is stored in lower case, since\n"
     "the delete command compares it without regard to the case of letters, and so\n"
     "is its repetition compared."},
};

// What `account` does to one account, each an operand after it.
enum class Action { add, remove, role, lock, unlock, password };

// A row drives the usage text, completion and the look-up by name. The number of operands is not
// taken from here: account works it out from the action.
struct AccountCommand {
  const char* name;
  Action action;
  const char* operands;  // after "account NAME" in the usage, "" for none
  const char* help;
};

// A new row needs a case in both switches, in apply for the change and in account for the closing
// message, and a look at how account counts operands.
const AccountCommand kAccountCommands[] = {
    {"add", Action::add, "[--role ROLE]",
     "A new account NAME (one word of 1 to 9 characters) with the role given\n"
     "(clerk when none is); its password is asked twice, as for password."},
    {"remove", Action::remove, "", "Removes the account NAME."},
    {"role", Action::role, "ROLE", "Gives the account NAME the role ROLE."},
    {"lock", Action::lock, "", "Locks the account NAME: it can no longer sign in."},
    {"unlock", Action::unlock, "", "Lets the locked account NAME sign in again."},
    {"password", Action::password, "", "Sets the account NAME's password, asked twice."},
};

// What the options leave behind. The options from declare write into these fields, so a Chosen has
// to outlive the options made from it.
struct Chosen {
  std::vector<std::string> dirs;
  std::string role;
  bool help = false;
  bool version = false;
};

// Ties every option to a field of c. Parsing, the synopsis, --help and completion all call this,
// so an option added here is known to each of them.
std::vector<cli::Option> declare(Chosen& c) {
  cli::Option role = cli::valued({"--role"}, "ROLE",
                                 "With account add: the new account's role, reader, clerk or\n"
                                 "supervisor (clerk when not given).",
                                 c.role, cli::Complete::words);
  role.synopsis = "-";
  // The same table that complete offers for the ROLE operand of account role, so both places name
  // the same roles.
  role.choices.assign(std::begin(settings::kRoleNames), std::end(settings::kRoleNames));
  return {cli::repeated({"-C"}, "DIR",
                        "Work in DIR, as if started there; given more than once, each is\n"
                        "taken from the one before, as cd would.",
                        c.dirs, cli::Complete::directory),
          role, cli::flag({"--help"}, "Show this text and exit.", c.help),
          cli::flag({"--version"}, "Show the version and exit.", c.version)};
}

// Needs a Chosen only because declare wants somewhere to put the values; nothing is parsed here.
// With the present table the end of the line reads "[name|password|delete|accounts|account ACTION
// NAME]".
std::string synopsis() {
  Chosen c;
  std::string line = "vardock-passwd " + cli::synopsis(declare(c)) + " [";
  for (const Subcommand& sub : kSubcommands)
    line += std::string(&sub == kSubcommands ? "" : "|") + sub.name;
  return line + "|accounts|account ACTION NAME]";
}

// "    NAME      help", the help in a column of its own.
std::string described(const std::string& name, const std::string& help) {
  // "    name" has 8 characters and is padded to 15. A left part that already fills the column
  // still gets one blank: "    --role ROLE" has 15 characters, so its first help line starts at 16
  // and the lines after it at 15.
  constexpr std::size_t kColumn = 15;
  std::string out;
  std::string left = "    " + name;
  left.resize(std::max(kColumn, left.size() + 1), ' ');
  std::size_t at = 0;
  for (;;) {
    const std::size_t nl = help.find('\n', at);
    out += left + help.substr(at, nl == std::string::npos ? std::string::npos : nl - at) + "\n";
    if (nl == std::string::npos) return out;
    at = nl + 1;
    // Only the first line carries the name; the following ones start with an empty column of the
    // same width.
    left.assign(kColumn, ' ');
  }
}

// The initial name and password are spelled out in this text, while status prints them from
// settings::kInitialName and settings::kInitialPassword. A change of those constants has to be
// made here by hand.
constexpr char kDescription[] =
    "DESCRIPTION\n"
    "    Changes one setting in vardock.conf in the working directory (or DIR), the file that\n"
    "    vardock reads for its sign-in and its delete command. When the file is absent it is\n"
    "    created with the initial values (operator name kobu, both passwords zint) and the\n"
    "    change, and only when the change is accepted. The file is replaced atomically and has\n"
    "    mode 0600; it holds the passwords only as Argon2id hashes. A vardock.conf that cannot\n"
    "    be read or parsed, that is unsafe (others can write it, or it is owned by another\n"
    "    account than this one or root), or that is a symbolic link (never followed, as\n"
    "    vardock follows none) is left as it is: mend or remove it first.\n"
    "\n"
    "    Without a setting it changes nothing and tells which of the three are still the\n"
    "    initial values that every installation has, and how to change them; it never shows a\n"
    "    password, and never creates vardock.conf.\n"
    "\n";

// The rule about the last unlocked supervisor is kept by apply, with the help of lastsupervisor;
// text and code have to change together.
constexpr char kAccounts[] =
    "\n"
    "    Each operator signs in with an account of their own. A reader may search (2) and list\n"
    "    (4); a clerk may also add (1) and modify (3); a supervisor may also delete (5), with\n"
    "    the station's one delete password on top. The operator name and password are the\n"
    "    first account's, which a station that never added an account has alone, as a\n"
    "    supervisor. The last unlocked supervisor can be neither removed, given another role,\n"
    "    nor locked.\n";

// Describes what maskedentry does with its keys and how lineentry reads piped values, so a change
// to either belongs here as well.
constexpr char kEntry[] =
    "\n"
    "    A password is asked twice, masked, on the terminal: each key shows one '*', Enter ends\n"
    "    the entry, Backspace erases the last key, Ctrl-C cancels. This is an administrator's\n"
    "    tool: at vardock's own prompts Backspace is a key like any other, so a password with a\n"
    "    Backspace in it cannot be set here. Lengths count bytes, as vardock counts keys.\n"
    "\n"
    "    When standard input is not a terminal nothing is prompted, and the values are read as\n"
    "    lines of standard input instead: the name, or the password and then its repetition.\n"
    "\n";

constexpr char kStatus[] =
    "\n"
    "EXIT STATUS\n"
    "    0  The setting was changed, or (without a setting) the settings were told.\n"
    "    1  Refused, and nothing was changed: an entry outside its form, two entries that\n"
    "       differ, a cancelled entry, a vardock.conf that cannot be read, parsed or trusted,\n"
    "       a password hash that could not be computed, or a write that failed.\n"
    "    2  Usage error.\n"
    "\n"
    "FILES\n"
    "    vardock.conf  in the working directory.\n";

// Puts the page together from the same tables that toolmain looks its commands up in, so a new
// command or option appears here without further work. Only the fixed texts between them need
// care.
int help() {
  std::string text =
      "NAME\n"
      "    vardock-passwd - set the operator name and the passwords of a vardock installation\n"
      "\n"
      "SYNOPSIS\n"
      "    " +
      synopsis() + "\n\n" + kDescription;
  for (const Subcommand& sub : kSubcommands) text += described(sub.name, sub.help);
  text += described("accounts",
                    "Lists the accounts: name, role, locked or not, and whether the password\n"
                    "is still the installation's default. Nothing secret is shown.");
  text += described("account", "Changes one account; ACTION is one of:");
  // An empty operands string adds no blank after NAME. The help goes through described with an
  // empty name, which leaves its column blank beneath the command.
  for (const AccountCommand& a : kAccountCommands)
    text += "        " + std::string(a.name) + " NAME" +
            (*a.operands ? std::string(" ") + a.operands : "") + "\n" + described("", a.help);
  text += kAccounts;
  text += kEntry;
  text += "OPTIONS\n";
  Chosen c;
  for (const cli::Option& o : declare(c))
    text += described(o.names[0] + (o.value ? std::string(" ") + o.value : ""), o.help);
  text += kStatus;
  std::fputs(text.c_str(), stdout);
  return 0;
}

// Returns the status 2 that --help documents, so that a caller can end with "return usage()".
int usage() {
  std::fprintf(stderr, "usage: %s\n", synopsis().c_str());
  return 2;
}

// Longer than any setting; more is counted but not kept, so a long entry is told as too long.
constexpr std::size_t kEntryCap = 64;

// A typed value, wiped when it goes out of scope.
struct Entry {
  // Not initialised: only the first len bytes mean something, and at most kEntryCap of them.
  // Whoever reads it has to check len first.
  char bytes[kEntryCap];
  std::size_t len = 0;  // bytes typed, kept or not
  bool cancelled = false;
  ~Entry() { settings::wipe(bytes, sizeof bytes); }
  // Keys past the cap still count. After 70 keys len is 70 with 64 bytes kept, and the checks of
  // form see 70 and refuse, instead of taking the first 64 for the whole entry.
  void add(char c) {
    if (len < kEntryCap) bytes[len] = c;
    ++len;
  }
  // The cap is checked before memcmp, since len can be larger than the buffer. Two entries past
  // the cap are never the same, as their lost bytes cannot be compared.
  bool same(const Entry& o) const {
    return len == o.len && len <= kEntryCap && std::memcmp(bytes, o.bytes, len) == 0;
  }
  // As the delete command compares its keys with the password: capitals or not.
  bool samedelete(const Entry& o) const {
    return len <= kEntryCap && settings::samedeletepassword(bytes, len, o.bytes, o.len);
  }
};

// Masked entry: '*' per key, Enter ends, Backspace erases, Ctrl-C, Ctrl-D, Ctrl-Z or Ctrl-\ cancel.
void maskedentry(int fd, const char* prompt, Entry& e) {
  // The caller must hold an active RawKeys: without it the terminal would echo the keys, hand them
  // over by the line and turn Ctrl-C into a signal.
  passwd::say(fd, prompt);
  char c;
  for (;;) {
    // An end of input or a failed read counts as a cancel, so half a password is never taken for a
    // whole one.
    if (!passwd::waitkey(fd, c)) {
      e.cancelled = true;
      break;
    }
    if (c == '\r' || c == '\n') break;
    if (c == 3 || c == 4 || c == 26 || c == 28) {
      e.cancelled = true;
      break;
    }
    // Terminals send either 127 or 8 for Backspace, so both erase.
    if (c == 127 || c == 8) {
      // On an empty entry Backspace does nothing: len is unsigned and would wrap round, and the
      // erasing would eat into the prompt.
      if (e.len > 0) {
        // Since len also counts the keys not kept, erasing works past the cap: 66 keys and two
        // Backspaces give len 64, with all 64 bytes in place.
        --e.len;
        // Steps back over the star, covers it with a blank and steps back again.
        passwd::say(fd, "\b \b");
      }
      continue;
    }
    e.add(c);
    passwd::say(fd, "*");
  }
  settings::wipe(&c, 1);  // the last key typed; a plain store would be optimised away
  // Enter was not echoed, so the cursor still stands behind the stars.
  passwd::say(fd, "\n");
}

// One line of fd without its newline (nor a '\r' before it); cancelled when fd ends before a byte.
void lineentry(int fd, Entry& e) {
  char c;
  bool any = false;
  for (;;) {
    // One byte at a time, so that nothing after the newline is taken from the descriptor: the
    // repetition on the next line has to be there for the next call.
    ssize_t r = ::read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // A last line without a newline still counts. An empty line is not a cancel either: it gives
      // len 0, which the check of its form then refuses.
      e.cancelled = !any;
      break;
    }
    any = true;
    if (c == '\n') break;
    e.add(c);
  }
  // From a line ending in "\r\n", "abcd" arrives as 5 bytes and becomes 4. The upper bound keeps
  // the index inside the buffer; a longer line is refused for its length anyway.
  if (e.len > 0 && e.len <= kEntryCap && e.bytes[e.len - 1] == '\r') --e.len;
  settings::wipe(&c, 1);
}

// Promises that nothing was changed, so it may be used only where no write has taken place.
int refuse(const char* why) {
  std::fprintf(stderr, "vardock-passwd: %s; nothing was changed\n", why);
  return 1;
}

// Reads a password and, when the first fits its form, its repetition.
void enterpasswords(bool terminal, int fd, bool del, Entry& first, Entry& second,
                    const char* prompt = nullptr) {
  // An entry of the wrong length is not asked for again. second then stays empty, so callers have
  // to check the form of first before they compare the two, or the wrong reason would be told.
  auto fits = [del](const Entry& e) {
    return del ? settings::deleteinform(e.len) : settings::passwordinform(e.len);
  };
  if (!terminal) {
    lineentry(fd, first);
    if (!first.cancelled && fits(first)) lineentry(fd, second);
    return;
  }
  // Lives until the function returns, so it covers both prompts, and the terminal has its own mode
  // back before the caller prints a refusal.
  passwd::RawKeys keys(fd);
  // Without raw keys the password would show as it is typed, so nothing is asked and the entry
  // counts as cancelled.
  if (!keys.active()) {
    first.cancelled = true;
    return;
  }
  maskedentry(fd,
              prompt ? prompt
              : del  ? "New delete password: "
                     : "New operator password: ",
              first);
  if (!first.cancelled && fits(first)) maskedentry(fd, "Type it again: ", second);
}

// Reads vardock.conf, never making it. False when it is there but cannot be taken, which is told.
bool readconf(settings::Settings& s, bool& absent) {
  std::string error;
  // An absent file is a success too, but s then holds nothing read from it: a caller has to look
  // at absent before it uses s.
  if (settings::readsettings(s, error, &absent) || absent) return true;
  std::fprintf(stderr, "vardock-passwd: %s\n", error.c_str());
  return false;
}

// All that can be refused beforehand comes before the write: the file is read, the entry taken and
// checked, and the change made in s in memory. A file that cannot be taken ends the run before
// anyone has typed anything.
int run(Setting which) {
  settings::Settings s;
  bool absent = false;
  if (!readconf(s, absent)) return 1;
  if (absent) {
    // The initial values, written only together with the change: a refused run leaves the
    // directory as it found it.
    if (!settings::initialsettings(s)) {
      const std::string why = std::string("the initial settings' hashes could not be computed: ") +
                              std::strerror(errno);
      return refuse(why.c_str());
    }
  }
  // A terminal on standard input means a person: masked entry on /dev/tty. Otherwise the values
  // come as lines of standard input, so that scripts and tests can pipe them.
  const bool terminal = passwd::interactive();
  sys::Fd tty(terminal ? passwd::openterminal() : -1);
  // Falls back to standard input when the values are piped, when /dev/tty cannot be opened, and on
  // Windows, where openterminal gives -1.
  const int fd = tty.get() >= 0 ? tty.get() : 0;

  if (which == Setting::name) {
    Entry e;
    // The name is no secret, so it is read as an ordinary echoed line, with the terminal's own
    // editing and without RawKeys.
    if (terminal) passwd::say(fd, "New operator name: ");
    lineentry(fd, e);
    if (e.cancelled) return refuse("no name was given");
    // The cap is checked first because setname is given e.len bytes to read, and the buffer holds
    // no more than kEntryCap.
    if (e.len > kEntryCap || !settings::setname(s, e.bytes, e.len)) {
      return refuse("an operator name is one word of 1 to 9 characters, without blanks");
    }
    // The first account bears the new name by now, so looking the name up has to lead back to that
    // very account. Any other result is taken as a clash and refused before anything is saved.
    if (settings::findaccount(s, s.accounts.front().name) != &s.accounts.front()) {
      const std::string why = "there is an account " + s.accounts.front().name + " already";
      return refuse(why.c_str());
    }
  } else {
    const bool del = which == Setting::deletepassword;
    // Both are wiped when this block is left, on the refusals as well as on success.
    Entry first;
    Entry second;
    enterpasswords(terminal, fd, del, first, second);
    if (first.cancelled || second.cancelled) return refuse("the entry was cancelled or ended");
    // Comes before the comparison: after a first entry of the wrong length the second was never
    // asked for, and the two would be told as different.
    if (del ? !settings::deleteinform(first.len) : !settings::passwordinform(first.len)) {
      return refuse(del ? "a delete password has exactly 4 characters"
                        : "an operator password has 1 to 10 characters");
    }
    // For the delete password "AbCd" and "abcd" agree; for the operator password they differ.
    if (del ? !first.samedelete(second) : !first.same(second))
      return refuse("the two entries differ");
    bool done = del ? settings::setdeletepassword(s, first.bytes, first.len)
                    : settings::setpassword(s, first.bytes, first.len);
    if (!done) {
      const std::string why =
          std::string("the password hash could not be computed: ") + std::strerror(errno);
      return refuse(why.c_str());
    }
  }
  // Read again and written under the file's lock: a change another run made meanwhile stays. An
  // absent file is made with the initial values and this change, never over one that another run
  // made meanwhile: that one gets the change under its lock.
  std::string error;
  bool appeared = false;
  bool saved = absent ? settings::createsettings(s, error, settings::kSettingsFile, &appeared)
                      : settings::savesetting(which, s, error);
  if (appeared) saved = settings::savesetting(which, s, error);
  if (!saved) {
    std::fprintf(stderr, "vardock-passwd: %s\n", error.c_str());
    return 1;
  }
  const char* what = which == Setting::name       ? "operator name"
                     : which == Setting::password ? "operator password"
                                                  : "delete password";
  std::printf("vardock-passwd: %s changed in %s\n", what, settings::kSettingsFile);
  return 0;
}

// Without a setting to change: which of the three are still what every installation starts with,
// and how to change them. Nothing is written, and no secret shown.
int status() {
  settings::Settings s;
  bool absent = false;
  if (!readconf(s, absent)) return 1;
  // Tells the initial values from the constants; no settings are made up and no hash is computed
  // for an absent file.
  if (absent) {
    std::printf(
        "vardock-passwd: there is no %s here yet. vardock makes it at its first start with the\n"
        "installation's settings, operator name %s and both passwords %s, which every "
        "installation\n"
        "has; set all three before the station is used:\n"
        "    vardock-passwd name\n    vardock-passwd password\n    vardock-passwd delete\n",
        settings::kSettingsFile, settings::kInitialName, settings::kInitialPassword);
    return 0;
  }
  const settings::Initial initial = settings::stillinitial(s);
  struct Row {
    const char* what;
    bool still;
    const char* command;
  };
  const Row rows[] = {{"operator name", initial.name, "vardock-passwd name"},
                      {"operator password", initial.password, "vardock-passwd password"},
                      {"delete password", initial.deletepassword, "vardock-passwd delete"}};
  std::printf("vardock-passwd: the settings in %s\n", settings::kSettingsFile);
  int still = 0;
  for (const Row& r : rows) {
    if (r.still) {
      ++still;
      std::printf("    %-18s still the installation's default: change it with %s\n", r.what,
                  r.command);
    } else {
      std::printf("    %-18s changed\n", r.what);
    }
  }
  if (s.accounts.size() > 1) {
    std::size_t defaults = 0;
    // Starts at 1 because the rows above already tell of the first account, whose name and
    // password are the operator's.
    for (std::size_t i = 1; i < s.accounts.size(); ++i) {
      sys::Err err;
      defaults += settings::initialpassword(s.accounts[i], err) ? 1 : 0;
    }
    std::printf(
        "    %zu more account%s, %zu with the installation's default password: "
        "vardock-passwd accounts lists them\n",
        s.accounts.size() - 1, s.accounts.size() == 2 ? "" : "s", defaults);
  }
  // A check that failed leaves its row without a sure answer, so the failure is told beneath the
  // rows.
  if (initial.err.failed())
    std::printf("    (a password could not be checked: %s; run it again)\n",
                std::strerror(initial.err.no()));
  if (still > 0)
    std::printf("Every installation starts with operator name %s and both passwords %s.\n",
                settings::kInitialName, settings::kInitialPassword);
  return 0;
}

// One change of the accounts, applied to the settings as read under their lock.
struct Request {
  Action action;
  std::string name;
  std::string role;  // for add and role
  // The password itself never gets into a request. It is hashed beforehand, so the file's lock is
  // not held while someone types or while the hash is computed.
  std::string hash;  // for add and password
};

// a has to be one of the accounts in s. Locked supervisors do not count: with one unlocked and one
// locked, the unlocked one is the last, and the locked one may still be removed.
bool lastsupervisor(const settings::Settings& s, const settings::Account& a) {
  return !a.locked && a.role == "supervisor" && settings::unlockedsupervisors(s) == 1;
}

// The one place where a request is judged and carried out. It runs on a trial copy, on the initial
// settings when there is no file, and through changesettings on the file as it is then. So it
// works only on its arguments and leaves the reason for a refusal in why, without printing.
bool apply(settings::Settings& s, const void* context, std::string& why) {
  const Request& r = *static_cast<const Request*>(context);
  // Counted before any look-up: with the name there twice it would be unclear which account is
  // meant, so even remove is refused.
  std::size_t named = 0;
  for (const settings::Account& a : s.accounts) named += a.name == r.name ? 1 : 0;
  if (named > 1) {
    why = "two accounts are named " + r.name + " in " + settings::kSettingsFile +
          "; remove one by hand first";
    return false;
  }
  if (r.action == Action::add) {
    if (named) {
      why = "there is an account " + r.name + " already";
      return false;
    }
    settings::Account a;
    a.name = r.name;
    a.role = r.role;
    a.passwordhash = r.hash;
    s.accounts.push_back(a);
    return true;
  }
  settings::Account* a = settings::findaccount(s, r.name);
  if (!a) {
    why = "there is no account " + r.name;
    return false;
  }
  // Worked out before the switch changes anything, since the change itself would alter the count
  // of supervisors.
  const bool last = lastsupervisor(s, *a);
  switch (r.action) {
    case Action::remove:
      // The second condition also keeps a sole account that is locked or has another role, so the
      // list never becomes empty here; run relies on there being a first account.
      if (last || s.accounts.size() == 1) {
        why = r.name + " is the last unlocked supervisor, who cannot be removed";
        return false;
      }
      // findaccount gave a pointer, erase wants an iterator: the pointer to the third account is 2
      // past data(), which becomes begin() + 2. The pointer must not be used after this.
      s.accounts.erase(s.accounts.begin() + (a - s.accounts.data()));
      return true;
    case Action::role:
      // Giving the last supervisor the role supervisor again changes nothing and passes.
      if (last && r.role != "supervisor") {
        why = r.name + " is the last unlocked supervisor, who cannot be given another role";
        return false;
      }
      a->role = r.role;
      return true;
    case Action::lock:
      if (last) {
        why = r.name + " is the last unlocked supervisor, who cannot be locked";
        return false;
      }
      a->locked = true;
      return true;
    // Needs no check of the last supervisor, since unlocking can only add to their number.
    case Action::unlock:
      a->locked = false;
      return true;
    case Action::password:
      a->passwordhash = r.hash;
      return true;
    // An add has returned before the switch; the case is here so that every Action is named.
    case Action::add:
      break;
  }
  return false;
}

int account(const AccountCommand& cmd, const std::vector<std::string>& operands,
            const std::string& role) {
  // operands: "account", the command, NAME and, for role, ROLE.
  const std::size_t wanted = cmd.action == Action::role ? 4 : 3;
  // "account role NAME clerk" has 4 operands. "account add NAME --role clerk" has 3, as the option
  // is not among them. The lines below index operands up to the number checked here.
  if (operands.size() != wanted || (!role.empty() && cmd.action != Action::add)) return usage();
  Request r{cmd.action, operands[2], {}, {}};
  if (!settings::nameinform(r.name.data(), r.name.size()))
    return refuse("an account's name is one word of 1 to 9 characters, without blanks");
  // An empty role means that --role was not given. The default is filled in here, so the check
  // below and the closing message see the role really used.
  if (cmd.action == Action::add) r.role = role.empty() ? "clerk" : role;
  if (cmd.action == Action::role) r.role = operands[3];
  settings::Role known;
  if ((cmd.action == Action::add || cmd.action == Action::role) &&
      !settings::rolenamed(r.role, known))
    return refuse("a role is reader, clerk or supervisor");

  settings::Settings s;
  bool absent = false;
  if (!readconf(s, absent)) return 1;
  // With no file the request is judged against the initial settings, so an account can be added
  // before vardock has ever started.
  if (absent && !settings::initialsettings(s)) {
    const std::string why =
        std::string("the initial settings' hashes could not be computed: ") + std::strerror(errno);
    return refuse(why.c_str());
  }
  // Told before a password is asked for nothing; asked again under the lock.
  {
    // Works on a copy, so s stays as read. For add and password the hash is still empty here,
    // which does not matter because the copy is thrown away.
    settings::Settings trial = s;
    std::string why;
    Request probe = r;
    if (!apply(trial, &probe, why)) return refuse(why.c_str());
  }
  if (cmd.action == Action::add || cmd.action == Action::password) {
    const bool terminal = passwd::interactive();
    sys::Fd tty(terminal ? passwd::openterminal() : -1);
    const int fd = tty.get() >= 0 ? tty.get() : 0;
    Entry first;
    Entry second;
    const std::string prompt = "New password for " + r.name + ": ";
    enterpasswords(terminal, fd, false, first, second, prompt.c_str());
    if (first.cancelled || second.cancelled) return refuse("the entry was cancelled or ended");
    if (!settings::passwordinform(first.len)) return refuse("a password has 1 to 10 characters");
    if (!first.same(second)) return refuse("the two entries differ");
    // Only a holder for the new hash; the account itself is changed by apply.
    settings::Account hashed;
    if (!settings::setaccountpassword(hashed, first.bytes, first.len)) {
      const std::string why =
          std::string("the password hash could not be computed: ") + std::strerror(errno);
      return refuse(why.c_str());
    }
    r.hash = hashed.passwordhash;
  }
  std::string error;
  bool refused = false;
  bool saved = false;
  bool appeared = false;
  if (absent) {
    std::string why;
    // s is still the initial settings, as the trial ran on a copy, so the change is applied to
    // them once and then written as a new file.
    if (!apply(s, &r, why)) return refuse(why.c_str());
    saved = settings::createsettings(s, error, settings::kSettingsFile, &appeared);
  }
  // Also taken when another run made the file in the meantime: the request is then applied to that
  // file's settings, and the s prepared above is dropped.
  if (!absent || appeared)
    saved = settings::changesettings(apply, &r, error, settings::kSettingsFile, &refused);
  if (!saved) {
    // The trial passed, but apply can still say no here if another run changed the accounts while
    // the password was typed. Other failures are told without the promise that refuse adds.
    if (refused) return refuse(error.c_str());
    std::fprintf(stderr, "vardock-passwd: %s\n", error.c_str());
    return 1;
  }
  const char* done = "";
  switch (r.action) {
    case Action::add:
      done = "added";
      break;
    case Action::remove:
      done = "removed";
      break;
    case Action::role:
      done = "given its role";
      break;
    case Action::lock:
      done = "locked";
      break;
    case Action::unlock:
      done = "unlocked";
      break;
    case Action::password:
      done = "given its password";
      break;
  }
  // The role is filled for add and role only, which gives "added (clerk)" but a plain "locked".
  // The temporary string lasts until printf has returned, so its c_str() stays valid.
  std::printf("vardock-passwd: account %s %s%s in %s\n", r.name.c_str(), done,
              r.role.empty() ? "" : (" (" + r.role + ")").c_str(), settings::kSettingsFile);
  return 0;
}

// Each account's name, role, lock and whether its password is still the default; no secret.
int accounts() {
  settings::Settings s;
  bool absent = false;
  if (!readconf(s, absent)) return 1;
  // The list then shows the accounts that a first start would make; nothing is written.
  if (absent && !settings::initialsettings(s)) {
    const std::string why =
        std::string("the initial settings' hashes could not be computed: ") + std::strerror(errno);
    return refuse(why.c_str());
  }
  std::printf("vardock-passwd: the accounts in %s%s\n", settings::kSettingsFile,
              absent ? " (not made yet: these are the installation's)" : "");
  std::printf("    %-9s  %-10s  %-8s  %s\n", "NAME", "ROLE", "LOCKED", "PASSWORD");
  bool failed = false;
  for (const settings::Account& a : s.accounts) {
    settings::Role known;
    sys::Err err;
    const bool initial = settings::initialpassword(a, err);
    // One failed check does not end the list: the other accounts are still shown, and the exit
    // status is 1.
    failed = failed || err.failed();
    const std::string role =
        settings::rolenamed(a.role, known) ? a.role : a.role + " (unknown: allows nothing)";
    std::printf("    %-9s  %-10s  %-8s  %s\n", a.name.c_str(), role.c_str(),
                a.locked ? "locked" : "no",
                err.failed() ? "could not be checked"
                : initial    ? "still the installation's default"
                             : "changed");
  }
  return failed ? 1 : 0;
}

// The hidden --complete WORD...: what the bash completion offers after these words.
int complete(const std::vector<std::string>& words) {
  // The last word is the one being completed and may be empty, but it has to be there: the range
  // below stops one short of the end.
  if (words.empty()) return usage();
  Chosen c;
  const std::vector<cli::Option> options = declare(c);
  std::vector<std::string> before;
  std::string why;
  // The result is ignored, since a command line still being typed need not be a valid one.
  cli::parse(std::vector<std::string>(words.begin(), words.end() - 1), options, before, why);
  std::vector<std::string> names;
  if (before.empty()) {  // one setting a run
    for (const Subcommand& sub : kSubcommands) names.emplace_back(sub.name);
    names.emplace_back("accounts");
    names.emplace_back("account");
  } else if (before.size() == 1 && before[0] == "account") {
    for (const AccountCommand& a : kAccountCommands) names.emplace_back(a.name);
  } else if (before.size() == 3 && before[0] == "account" && before[1] == "role") {
    names.assign(std::begin(settings::kRoleNames), std::end(settings::kRoleNames));
  }
  std::fputs(cli::completion(words, options, cli::Complete::words, names).c_str(), stdout);
  return 0;
}

}  // namespace

namespace passwd {

// Entry is here the set of functions that toolmain calls, not the typed value above. toolmain
// reaches the directory, the settings and the accounts only through it, so a caller can pass
// functions of its own.
Entry realentry() {
  Entry e;
  e.changedir = [](const std::string& dir) {
    if (::chdir(dir.c_str()) == 0) return true;
    std::fprintf(stderr, "vardock-passwd: %s: %s\n", dir.c_str(), std::strerror(errno));
    return false;
  };
  e.status = status;
  e.run = run;
  e.accounts = accounts;
  e.account = [](const std::vector<std::string>& operands, const std::string& role) {
    // Reads operands[1] unchecked: toolmain calls this only with two operands or more.
    for (const AccountCommand& a : kAccountCommands)
      if (operands[1] == a.name) return account(a, operands, role);
    return usage();
  };
  return e;
}

int toolmain(const std::vector<std::string>& args, const Entry& entry) {
  // Looked at before the options are parsed, because the words after it belong to a line being
  // typed and may be incomplete or wrong.
  if (!args.empty() && args[0] == "--complete")
    return complete(std::vector<std::string>(args.begin() + 1, args.end()));
  Chosen chosen;
  std::vector<std::string> operands;
  std::string why;
  if (!cli::parse(args, declare(chosen), operands, why)) return usage();
  if (chosen.help || chosen.version) {
    // The two are equal here only when both were given, which is a usage error, as is any operand
    // beside them.
    if (chosen.help == chosen.version || !operands.empty()) return usage();
    if (chosen.help) return help();
    std::printf("vardock-passwd %s\n", VARDOCK_VERSION);
    return 0;
  }
  // Done before any command runs, because vardock.conf is sought in the working directory. "-C a
  // -C b" ends in a/b, and the first directory that fails ends the run.
  for (const std::string& dir : chosen.dirs)
    if (!entry.changedir(dir)) return 2;
  if (operands.empty()) return chosen.role.empty() ? entry.status() : usage();
  if (operands.size() == 1 && operands[0] == "accounts")
    return chosen.role.empty() ? entry.accounts() : usage();
  // The role is passed on unjudged: account refuses it for every action but add.
  if (operands.size() >= 2 && operands[0] == "account") {
    for (const AccountCommand& a : kAccountCommands)
      if (operands[1] == a.name) return entry.account(operands, chosen.role);
    return usage();
  }
  // What is left are the plain settings, none of which takes a role.
  if (!chosen.role.empty()) return usage();
  // The setting has to stand alone, so a value given on the command line, as in "name NAME", is a
  // usage error.
  for (const Subcommand& sub : kSubcommands)
    if (operands.size() == 1 && operands[0] == sub.name) return entry.run(sub.setting);
  return usage();
}

}  // namespace passwd
