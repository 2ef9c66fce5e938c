#include "settings/settings.h"

#include <errno.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "settings/passwordhash.h"
#include "store/atomicfile.h"
#include "store/lock.h"
#include "store/owners.h"
#include "sys/fd.h"
#include "sys/sys.h"

namespace settings {

namespace {

// Larger than any settings file; a bigger one is refused without being read into memory.
constexpr std::size_t kMaxFileBytes = 65536;

// Why the settings file was not read: the system's failure, or a reason of the file's own.
struct Unread {
  enum class Why {
    none,
    system,      // err
    notregular,  // a directory, FIFO or device in the file's place
    unsafe,      // not safe to take the passwords from: `what` says why
    toolarge,    // larger than any settings file
  };
  Why why = Why::none;
  sys::Err err;
  std::string what;

  bool failed() const { return why != Why::none; }
  static Unread system(sys::Err e) { return {Why::system, e, {}}; }
};

// Whoever can write the settings can set the passwords, so a file that others can write, or that
// an account other than this one, root or the owner of its directory (who may replace it anyway:
// the station's account, for root) owns, is refused, as a secure shell refuses a loose key file.
// Reading it is no danger: the passwords are salted, slow hashes. False with `why` set.
bool safe(const char* path, const sys::FileStat& st, std::string& why) {
  if (!st.owned) return true;
  const int perms = st.perms;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(perms & 07777));
  if (perms & 002) {
    why = std::string("every account can write to it (mode ") + mode + ")";
    return false;
  }
  if (perms & 020) {
    why = std::string("its group can write to it (mode ") + mode + ")";
    return false;
  }
  const unsigned owner = st.uid;
  const unsigned self = sys::calls().geteuid();
  unsigned station = self;
  if (owner != self && owner != 0 && !(store::directoryowner(path, station) && owner == station)) {
    why = "it belongs to another account (uid " + std::to_string(owner) + ") than this one (uid " +
          std::to_string(self) + ") or root";
    return false;
  }
  return true;
}

// Reads the whole file open on fd; refuses it, with `why` set, when it is unsafe (unless told to
// read it all the same).
Unread readfd(const char* path, int fd, std::string& text, Unsafe unsafe) {
  sys::FileStat st;
  if (sys::calls().fstat(fd, &st) != 0) return Unread::system(sys::Err::last());
  if (!st.regular) return {Unread::Why::notregular, {}, {}};
  Unread refused{Unread::Why::unsafe, {}, {}};
  if (unsafe == Unsafe::refuse && !safe(path, st, refused.what)) return refused;
  text.assign(kMaxFileBytes + 1, '\0');
  std::size_t n = 0;
  if (const sys::Err err = sys::readall(fd, &text[0], text.size(), n); err.failed())
    return Unread::system(err);
  if (n > kMaxFileBytes) return {Unread::Why::toolarge, {}, {}};
  text.resize(n);
  return {};
}

Unread readfile(const char* path, std::string& text, Unsafe unsafe) {
  // Without O_NONBLOCK a FIFO in the file's place would hold the program before the sign-in. A
  // symbolic link is refused (ELOOP), by every program alike, as in the register's place.
  sys::Fd f;
  if (const sys::Err err = sys::opennolink(f, path, O_RDONLY | O_NONBLOCK, 0); err.failed())
    return Unread::system(err);
  return readfd(path, f.get(), text, unsafe);
}

// Writes text to a fresh temporary file next to path and renames it into place. With
// Replace::never, an existing path is left alone and EEXIST is returned. On failure, error says
// which step failed.
sys::Err writeatomically(const char* path, const std::string& text,
                         store::AtomicFile::Replace replace, std::string& error) {
  store::AtomicFile f;
  sys::Err err = f.create(path);
  if (err.failed()) {
    error = std::string("cannot create a temporary file beside it: ") + std::strerror(err.no());
    return err;
  }
  err = f.write(text.data(), text.size());
  if (!err.failed()) err = f.finish();
  if (err.failed()) {
    error = std::string("cannot write its temporary file: ") + std::strerror(err.no());
    return err;
  }
  if ((err = f.place(replace)).failed()) {
    error = std::string("cannot rename its temporary file into place: ") + std::strerror(err.no());
    return err;
  }
  if ((err = f.syncdir()).failed()) {
    error =
        std::string("written, but its directory could not be synced: ") + std::strerror(err.no());
    return err;
  }
  return sys::Err();
}

// The error line for what readfd or readfile answered.
std::string readerror(const char* path, const Unread& unread) {
  switch (unread.why) {
    case Unread::Why::unsafe:
      return std::string(path) + ": unsafe settings file: " + unread.what +
             ", and whoever can write it can set the passwords; keep it mode 0600 and owned by "
             "the account that runs vardock";
    case Unread::Why::toolarge:
      return std::string(path) + ": larger than any settings file (" +
             std::to_string(kMaxFileBytes) + " bytes at most)";
    case Unread::Why::notregular:
      return std::string(path) + ": is not a regular file";
    case Unread::Why::none:
    case Unread::Why::system:
      break;
  }
  if (unread.err.no() == ELOOP)
    return std::string(path) +
           ": is a symbolic link, which is not followed (link the station's directory instead)";
  return std::string(path) + ": cannot be read: " + std::strerror(unread.err.no());
}

// A symbolic link in the file's place, refused.
const Unread kLink = Unread::system(sys::Err(ELOOP));

bool isblank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool samename(const std::string& stored, const char* name, std::size_t n) {
  unsigned char a[kNameMax] = {};
  unsigned char b[kNameMax] = {};
  std::memcpy(a, stored.data(), stored.size() < kNameMax ? stored.size() : kNameMax);
  if (n) std::memcpy(b, name, n < kNameMax ? n : kNameMax);
  bool same = sameconstanttime(a, b, kNameMax);
  return same && n == stored.size();
}

}  // namespace

bool nameinform(const char* name, std::size_t n) {
  if (n < 1 || n > kNameMax) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (name[i] == '\0' || isblank(name[i])) return false;
  }
  return true;
}

bool passwordinform(std::size_t n) {
  return n >= 1 && n <= kPasswordMax;
}

bool deleteinform(std::size_t n) {
  return n == kDeleteKeys;
}

bool rolenamed(std::string_view name, Role& role) {
  for (std::size_t i = 0; i < sizeof kRoleNames / sizeof kRoleNames[0]; ++i) {
    if (name == kRoleNames[i]) {
      role = static_cast<Role>(i);
      return true;
    }
  }
  return false;
}

const char* rolename(Role role) {
  return kRoleNames[static_cast<std::size_t>(role)];
}

Account* findaccount(Settings& s, std::string_view name) {
  for (Account& a : s.accounts)
    if (a.name == name) return &a;
  return nullptr;
}

const Account* findaccount(const Settings& s, std::string_view name) {
  for (const Account& a : s.accounts)
    if (a.name == name) return &a;
  return nullptr;
}

std::size_t unlockedsupervisors(const Settings& s) {
  std::size_t n = 0;
  for (const Account& a : s.accounts) n += !a.locked && a.role == "supervisor" ? 1 : 0;
  return n;
}

bool allows(Role role, int choice) {
  switch (choice) {
    case 2:
    case 4:
      return true;
    case 1:
    case 3:
      return role != Role::reader;
    case 5:
      return role == Role::supervisor;
    default:
      return true;
  }
}

bool setname(Settings& s, const char* name, std::size_t n) {
  if (!nameinform(name, n)) return false;
  if (s.accounts.empty()) s.accounts.emplace_back();
  s.accounts.front().name.assign(name, n);
  return true;
}

bool setaccountpassword(Account& a, const char* pw, std::size_t n) {
  return passwordinform(n) && hashpassword(pw, n, a.passwordhash);
}

bool setpassword(Settings& s, const char* pw, std::size_t n) {
  if (!passwordinform(n)) return false;
  if (s.accounts.empty()) s.accounts.emplace_back();
  return setaccountpassword(s.accounts.front(), pw, n);
}

bool samedeletepassword(const char* a, std::size_t an, const char* b, std::size_t bn) {
  if (an != bn) return false;
  for (std::size_t i = 0; i < an; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool setdeletepassword(Settings& s, const char* pw, std::size_t n) {
  if (!deleteinform(n)) return false;
  char folded[kDeleteKeys];
  for (std::size_t i = 0; i < n; ++i) folded[i] = lower(pw[i]);
  bool done = hashpassword(folded, n, s.deletehash);
  wipe(folded, sizeof folded);
  return done;
}

bool initialsettings(Settings& s) {
  Settings fresh;
  constexpr std::size_t n = sizeof kInitialPassword - 1;
  if (!setname(fresh, kInitialName, sizeof kInitialName - 1) ||
      !setpassword(fresh, kInitialPassword, n) || !setdeletepassword(fresh, kInitialPassword, n)) {
    return false;
  }
  s = fresh;
  return true;
}

namespace {

// "account = NAME ROLE unlocked|locked PHC": the words of the value, split at blanks.
std::vector<std::string_view> words(std::string_view v) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < v.size()) {
    while (at < v.size() && (v[at] == ' ' || v[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < v.size() && v[end] != ' ' && v[end] != '\t') ++end;
    if (end > at) out.push_back(v.substr(at, end - at));
    at = end;
  }
  return out;
}

bool validphc(std::string_view value) {
  std::string phc(value);
  Phc parsed;
  const bool ok = parsephc(phc, parsed);
  wipe(parsed.tag, sizeof parsed.tag);
  return ok;
}

}  // namespace

bool parsesettings(const std::string& text, const char* path, Settings& s, std::string& error) {
  Settings out;
  Account first;
  bool seen[5] = {};
  bool journalseen = false;
  bool seenencoding = false;
  static constexpr const char* kOwnKeys[5] = {
      "operator name", "operator password", "delete password", "operator role", "operator locked"};
  std::size_t lineno = 0;
  std::size_t pos = 0;
  // A byte-order mark, as editors on Windows write one, is no part of the first line.
  static const char kBom[] = "\xef\xbb\xbf";
  if (text.compare(0, sizeof kBom - 1, kBom) == 0) pos = sizeof kBom - 1;
  auto fail = [&](const std::string& why) {
    error = std::string(path) + ", line " + std::to_string(lineno) + ": " + why;
    return false;
  };
  while (pos < text.size()) {
    ++lineno;
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    std::string_view line(text.data() + pos, end - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Old Mac line ends would otherwise read as one long line with a missing key after it.
    if (line.find('\r') != std::string_view::npos)
      return fail("its lines end in a carriage return alone; save it with LF or CR LF line ends");
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("not a \"key = value\" line");
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (key == "account") {
      const std::vector<std::string_view> w = words(value);
      if (w.size() != 4)
        return fail("an account is \"account = NAME ROLE unlocked|locked PASSWORD-HASH\"");
      if (!nameinform(w[0].data(), w[0].size()))
        return fail("an account's name is not one word of 1 to 9 characters");
      if (w[2] != "locked" && w[2] != "unlocked")
        return fail("an account is \"unlocked\" or \"locked\"");
      if (!validphc(w[3]))
        return fail(
            "an account's password is not a valid $argon2id$v=19$m=...,t=...,p=...$salt$hash "
            "string");
      Account a;
      a.name.assign(w[0]);
      a.role.assign(w[1]);
      a.locked = w[2] == "locked";
      a.passwordhash.assign(w[3]);
      out.accounts.push_back(std::move(a));
      continue;
    }
    if (key == "journal") {
      if (journalseen) return fail("\"journal\" is set a second time");
      journalseen = true;
      const std::vector<std::string_view> w = words(value);
      if (w.size() == 1 && w[0] == "on")
        out.journal = store::JournalMode::changes;
      else if (w.size() == 2 && w[0] == "on" && w[1] == "reads")
        out.journal = store::JournalMode::reads;
      else if (w.size() == 1 && w[0] == "off")
        out.journal = store::JournalMode::off;
      else
        return fail("\"journal\" is \"on\", \"on reads\" or \"off\"");
      continue;
    }
    if (key == "encoding") {
      if (seenencoding) return fail("\"encoding\" is set a second time");
      seenencoding = true;
      if (!store::encodingnamed(value, out.encoding))
        return fail("the encoding is \"utf-8\", \"cp437\", \"cp850\", \"cp1252\" or \"none\"");
      continue;
    }
    int which = -1;
    for (int k = 0; k < 5; ++k) {
      if (key == kOwnKeys[k]) which = k;
    }
    if (which < 0) {
      return fail(
          "unknown setting (the settings are \"operator name\", \"operator password\", "
          "\"operator role\", \"operator locked\", \"delete password\", \"account\", "
          "\"encoding\" and \"journal\")");
    }
    if (seen[which]) return fail("\"" + std::string(kOwnKeys[which]) + "\" is set a second time");
    seen[which] = true;
    if (which == 0) {
      if (!nameinform(value.data(), value.size())) {
        return fail("the operator name is not one word of 1 to 9 characters");
      }
      first.name.assign(value);
    } else if (which == 3) {
      if (words(value).size() != 1) return fail("the operator role is not one word");
      first.role.assign(value);
    } else if (which == 4) {
      if (value != "yes" && value != "no") return fail("\"operator locked\" is \"yes\" or \"no\"");
      first.locked = value == "yes";
    } else {
      if (!validphc(value)) {
        return fail("the " + std::string(kOwnKeys[which]) +
                    " is not a valid $argon2id$v=19$m=...,t=...,p=...$salt$hash string");
      }
      (which == 1 ? first.passwordhash : out.deletehash).assign(value);
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (!seen[k]) {
      ++lineno;
      return fail("end of file, but \"" + std::string(kOwnKeys[k]) + "\" is not set");
    }
  }
  out.accounts.insert(out.accounts.begin(), std::move(first));
  s = std::move(out);
  return true;
}

std::string formatsettings(const Settings& s) {
  std::string text =
      "# vardock settings: change them with vardock-passwd. The passwords are Argon2id hashes.\n";
  if (s.accounts.empty()) return text + "delete password = " + s.deletehash + "\n";
  const Account& first = s.accounts.front();
  text += "operator name = " + first.name + "\noperator password = " + first.passwordhash + "\n";
  if (first.role != "supervisor") text += "operator role = " + first.role + "\n";
  if (first.locked) text += "operator locked = yes\n";
  text += "delete password = " + s.deletehash + "\n";
  for (std::size_t i = 1; i < s.accounts.size(); ++i) {
    const Account& a = s.accounts[i];
    text += "account = " + a.name + " " + a.role + (a.locked ? " locked " : " unlocked ") +
            a.passwordhash + "\n";
  }
  if (s.encoding != store::Encoding::none)
    text += std::string("encoding = ") + store::encodingname(s.encoding) + "\n";
  if (s.journal == store::JournalMode::changes) text += "journal = on\n";
  if (s.journal == store::JournalMode::reads) text += "journal = on reads\n";
  return text;
}

bool readsettings(Settings& s, std::string& error, bool* absent, const char* path, Unsafe unsafe) {
  std::string text;
  const Unread unread = readfile(path, text, unsafe);
  if (absent) *absent = unread.why == Unread::Why::system && unread.err.no() == ENOENT;
  if (!unread.failed()) return parsesettings(text, path, s, error);
  error = readerror(path, unread);
  return false;
}

bool loadsettings(Settings& s, std::string& error, const char* path) {
  // Twice at most: when another process creates the file between our read and our create, we read
  // its file instead of replacing it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool absent = false;
    if (readsettings(s, error, &absent, path)) return true;
    if (!absent || attempt == 1) return false;
    Settings fresh;
    if (!initialsettings(fresh)) {
      error = std::string(path) + ": cannot be created: the password hash could not be computed";
      return false;
    }
    error.clear();  // the absence told by readsettings is mended
    const sys::Err err =
        writeatomically(path, formatsettings(fresh), store::AtomicFile::Replace::never, error);
    if (!err.failed()) {
      s = fresh;
      return true;
    }
    if (err.no() != EEXIST) {
      error = std::string(path) + ": absent, and " + error;
      return false;
    }
  }
  return false;
}

namespace {

// Replaces the file at path, never a symbolic link in its place: a rename over a link would replace
// the link, so the name is looked at first (a change run as root through a link would replace
// whatever it names, and one that replaced the link would leave the file it names as it was).
bool replace(const char* path, const Settings& s, std::string& error) {
  sys::FileStat named;
  if (sys::calls().lstat(path, &named) == 0) {
    if (named.symlink) {
      error = readerror(path, kLink);
      return false;
    }
  } else if (errno != ENOENT) {
    error = std::string(path) + ": cannot be looked at: " + std::strerror(errno);
    return false;
  }
  if (!writeatomically(path, formatsettings(s), store::AtomicFile::Replace::existing, error)
           .failed())
    return true;
  error = std::string(path) + ": " + error;
  return false;
}

}  // namespace

bool savesettings(const Settings& s, std::string& error, const char* path) {
  return replace(path, s, error);
}

bool createsettings(const Settings& s, std::string& error, const char* path, bool* appeared) {
  const sys::Err err =
      writeatomically(path, formatsettings(s), store::AtomicFile::Replace::never, error);
  if (appeared) *appeared = err.no() == EEXIST;
  if (!err.failed()) return true;
  error = err.no() == EEXIST
              ? std::string(path) + ": made meanwhile by another program; it is left as it is"
              : std::string(path) + ": " + error;
  return false;
}

bool changesettings(Change change, const void* context, std::string& error, const char* path,
                    bool* refused) {
  if (refused) *refused = false;
  // The station's lock of the settings, then the file the name points to while it is held: a
  // run that replaced it meanwhile has given its lock back only after its rename. A link in its
  // place is refused.
  if (sys::linkinplace(path)) {
    error = readerror(path, kLink);
    return false;
  }
  store::Locked f;
  if (const store::Failure failure =
          f.open(path, O_RDWR | O_NONBLOCK | O_NOFOLLOW, 0, store::Guard::settings,
                 sys::LockMode::exclusive, nullptr);
      failure.failed()) {
    const bool lock = failure.why == store::Failure::Why::lock;
    error = !lock && failure.err == sys::Err(ELOOP)
                ? readerror(path, kLink)
                : std::string(path) + (lock ? ": cannot be locked: " : ": cannot be opened: ") +
                      std::strerror(failure.err.no());
    return false;
  }
  std::string text;
  Settings s;
  if (const Unread unread = readfd(path, f.fd(), text, Unsafe::refuse); unread.failed()) {
    error = readerror(path, unread);
    return false;
  }
  if (!parsesettings(text, path, s, error)) return false;
  if (!change(s, context, error)) {
    if (refused) *refused = true;
    return false;
  }
  f.beforereplace();
  return replace(path, s, error);
}

namespace {

struct SettingFrom {
  Setting which;
  const Settings* from;
};

bool setone(Settings& s, const void* context, std::string& why) {
  const SettingFrom& c = *static_cast<const SettingFrom*>(context);
  const Account& given = c.from->accounts.front();
  switch (c.which) {
    case Setting::name:
      // Two accounts of one name could neither of them sign in.
      for (std::size_t i = 1; i < s.accounts.size(); ++i) {
        if (s.accounts[i].name == given.name) {
          why = "there is an account " + given.name + " already; nothing was changed";
          return false;
        }
      }
      s.accounts.front().name = given.name;
      break;
    case Setting::password:
      s.accounts.front().passwordhash = given.passwordhash;
      break;
    case Setting::deletepassword:
      s.deletehash = c.from->deletehash;
      break;
  }
  return true;
}

}  // namespace

bool savesetting(Setting which, const Settings& from, std::string& error, const char* path) {
  const SettingFrom c{which, &from};
  return changesettings(setone, &c, error, path);
}

Initial stillinitial(const Settings& s) {
  Initial initial;
  static const std::string kNone;
  const std::string& name = s.accounts.empty() ? kNone : s.accounts.front().name;
  const std::string& hash = s.accounts.empty() ? kNone : s.accounts.front().passwordhash;
  initial.name = name == kInitialName;
  constexpr std::size_t n = sizeof kInitialPassword - 1;
  for (auto [hash, still] :
       {std::pair{&hash, &initial.password}, std::pair{&s.deletehash, &initial.deletepassword}}) {
    Verdict v = verifypassword(*hash, kInitialPassword, n);
    *still = v == Verdict::match;
    if (v == Verdict::failed) initial.err = sys::Err::last();
  }
  return initial;
}

bool initialpassword(const Account& a, sys::Err& err) {
  const Verdict v = verifypassword(a.passwordhash, kInitialPassword, sizeof kInitialPassword - 1);
  err = v == Verdict::failed ? sys::Err::last() : sys::Err();
  return v == Verdict::match;
}

bool checkoperator(const Settings& s, const char* name, std::size_t namelen, const char* pw,
                   std::size_t pwlen, sys::Err* unchecked, Operator* who) {
  if (unchecked) *unchecked = sys::Err();
  if (s.accounts.empty()) return false;
  const bool nameform = nameinform(name, namelen);
  // Every account's name is compared, none skipped, so the time does not tell which one matched.
  std::size_t matches = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < s.accounts.size(); ++i) {
    const bool same = samename(s.accounts[i].name, name, nameform ? namelen : 0);
    matches += same ? 1 : 0;
    at = same ? i : at;
  }
  const Account& a = s.accounts[at];
  Role role = Role::reader;
  const bool usable = nameform && matches == 1 && !a.locked && rolenamed(a.role, role);
  bool pwform = passwordinform(pwlen);
  // The hash is computed even for a wrong name, a locked account or a password outside its form
  // (then of a stand-in that is refused whatever it gives): a name that is no account is checked
  // against the first account's hash, of the installation's cost, so every refusal takes the
  // same time.
  static const char standin[] = "-";
  Verdict v = verifypassword(a.passwordhash, pwform ? pw : standin, pwform ? pwlen : 1);
  if (unchecked) *unchecked = v == Verdict::failed ? sys::Err::last() : sys::Err();
  const bool ok = usable && pwform && v == Verdict::match;
  if (ok && who) *who = Operator{a.name, role};
  return ok;
}

bool checkdelete(const Settings& s, const char* keys, std::size_t n, sys::Err* unchecked) {
  bool form = deleteinform(n);
  char folded[kDeleteKeys] = {'-', '-', '-', '-'};
  if (form) {
    for (std::size_t i = 0; i < kDeleteKeys; ++i) folded[i] = lower(keys[i]);
  }
  Verdict v = verifypassword(s.deletehash, folded, kDeleteKeys);
  if (unchecked) *unchecked = v == Verdict::failed ? sys::Err::last() : sys::Err();
  wipe(folded, sizeof folded);
  return form && v == Verdict::match;
}

}  // namespace settings
