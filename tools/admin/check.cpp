// check: the register's records and the settings, one finding a line. --repair only cuts a
// trailing piece, after saving it beside the register.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "admin.h"
#include "console/console.h"
#include "console/terminal.h"
#include "settings/passwordhash.h"
#include "settings/settings.h"
#include "store/atomicfile.h"
#include "sys/fd.h"
#include "sys/sys.h"

namespace admin {

namespace {

struct Report {
  long long findings = 0;
  bool unreadable = false;
  void finding(const std::string& file, const std::string& what) {
    std::printf("%s: %s\n", file.c_str(), what.c_str());
    ++findings;
  }
};

std::string folded(std::string_view code) {
  std::string out(code);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Saves the trailing piece at `offset` to a file of its own beside the register, then cuts it off.
// Nothing else is ever changed.
bool repair(long long offset, std::size_t length, std::string& saved, std::string& why) {
  // Under the register's exclusive lock, on the file the name points to while it is held.
  Waiting waiting;
  sys::Fd fd;
  store::FileLock held;  // after fd, so that it is given back before the descriptor closes
  bool lockfailed = false;
  fd = store::openlocked(store::kDataFile, O_BINARY | O_RDWR | O_NOFOLLOW, 0,
                         sys::LockMode::exclusive, &waiting, held, lockfailed);
  sys::FileStat st;
  if (!fd.valid() || sys::calls().fstat(fd.get(), &st) != 0 || !st.regular) {
    why =
        std::string(lockfailed ? "cannot be locked to cut it: " : "cannot be opened to cut it: ") +
        std::strerror(errno);
    return false;
  }
  if (st.size != offset + static_cast<long long>(length)) {
    why = "changed while it was checked; nothing was cut";
    return false;
  }
  char piece[kRecordSize];
  if (sys::calls().lseek(fd.get(), offset, SEEK_SET) != offset ||
      sys::readall(fd.get(), piece, length) != static_cast<long>(length)) {
    why = std::string("its trailing piece cannot be read: ") + std::strerror(errno);
    return false;
  }
  saved = std::string(store::kDataFile) + ".piece-" + std::to_string(offset);
  store::AtomicFile copy;
  int err = copy.create(saved.c_str());
  if (err == 0) err = copy.write(piece, length);
  if (err == 0) err = copy.commit(store::AtomicFile::Replace::never);
  if (err != 0) {
    why = "the piece cannot be saved to " + saved + ": " + std::strerror(err) + "; nothing was cut";
    return false;
  }
  if (sys::calls().ftruncate(fd.get(), offset) != 0 || sys::calls().fsync(fd.get()) != 0) {
    why = "the piece was saved to " + saved + " but cannot be cut: " + std::strerror(errno);
    return false;
  }
  return true;
}

void checkrecords(Report& report, bool mend) {
  Waiting waiting;
  store::DataFile file(&waiting);
  long long position = 0;
  long long offset = 0;
  std::size_t piece = 0;
  {
    if (!mend && store::appendnoted())
      report.finding(std::string(store::kDataFile) + store::kAppendNoteSuffix,
                     "an import was stopped before its end: its records are cut off by "
                     "vardock-admin check --repair, or by the next change");
    bool absent = false;
    if (!openregister(file, absent, mend ? Recover::yes : Recover::no)) {
      if (absent)
        std::printf("%s\n", kNoRecordYet);
      else
        report.unreadable = true;
      return;
    }
    const console::Charset charset = console::terminalcharset();  // once: it reads the locale
    std::unordered_map<std::string, long long> exact;
    std::unordered_map<std::string, std::pair<long long, std::string>> nocase;
    file.rewind();
    while (const record* r = file.next()) {
      ++position;
      const std::string_view code = text(*r, columns()[0]);
      // Made only for a finding: most records have none.
      auto who = [&] {
        return "record " + std::to_string(position) + ", code \"" + console::shown(code, charset) +
               "\"";
      };
      if (code.empty()) report.finding(store::kDataFile, who() + ": the code is empty");
      for (const Column& c : columns()) {
        std::string_view t = text(*r, c);
        if (t.size() == c.width)
          report.finding(store::kDataFile, who() + ": field " + c.name + " has no NUL within its " +
                                               std::to_string(c.width) + " bytes");
        if (const char* why = fieldfault(t))
          report.finding(store::kDataFile, who() + ": field " + c.name + " " + why);
      }
      if (code.empty()) continue;
      auto [same, fresh] = exact.emplace(std::string(code), position);
      if (!fresh) {
        report.finding(store::kDataFile,
                       who() + ": the same code as record " + std::to_string(same->second));
        continue;
      }
      auto [like, first] =
          nocase.emplace(folded(code), std::make_pair(position, std::string(code)));
      if (!first)
        report.finding(store::kDataFile, who() + ": the code differs only in case from record " +
                                             std::to_string(like->second.first) + " (\"" +
                                             console::shown(like->second.second, charset) + "\")");
    }
    if (scanfailed(file, Piece::quiet)) report.unreadable = true;
    piece = file.trailing();
    offset = position * static_cast<long long>(kRecordSize);
    file.close();
  }
  if (piece == 0) return;
  std::string what = "a trailing piece of " + std::to_string(piece) + " bytes after record " +
                     std::to_string(position) + " (offset " + std::to_string(offset) + ")";
  if (!mend) {
    report.finding(store::kDataFile, what);
    return;
  }
  std::string saved, why;
  if (repair(offset, piece, saved, why)) {
    std::printf("%s: %s: saved to %s and cut off\n", store::kDataFile, what.c_str(), saved.c_str());
  } else {
    report.finding(store::kDataFile, what + ": not repaired: " + why);
  }
}

// Mode and owner: the station's files are its access control. Windows keeps no Unix mode or owner
// on a file; the folder's permissions guard it there.
void checkaccess(Report& report, const char* path) {
  if (!sys::kOwnersAndModes) return;
  // The file itself, never what a link in its place names: a file that cannot be opened, or a
  // link, is told by the check that reads it.
  sys::Fd fd = sys::opennolink(path, O_BINARY | O_RDONLY | O_NONBLOCK, 0);
  sys::FileStat st;
  unsigned long owner = 0, self = 0;
  if (!fd.valid() || sys::calls().fstat(fd.get(), &st) != 0 ||
      sys::calls().owners(fd.get(), &owner, &self) != 0)
    return;
  const unsigned mode = static_cast<unsigned>(st.perms) & 07777;
  if (mode & 077) {
    char text[96];
    std::snprintf(text, sizeof text, "mode %04o: others than its owner can read or change it",
                  mode);
    report.finding(path, std::string(text) + " (chmod 600 " + path + ")");
  }
  if (owner != self)
    report.finding(path, "owned by uid " + std::to_string(owner) + ", not by this account (uid " +
                             std::to_string(self) + ")");
}

void checksettings(Report& report) {
  // Not followed, as vardock and vardock-passwd follow none: what it names is not read either.
  sys::FileStat named;
  if (sys::calls().lstat(settings::kSettingsFile, &named) == 0 && named.symlink) {
    report.finding(settings::kSettingsFile,
                   "is a symbolic link, which is not followed (link the station's directory "
                   "instead): vardock and vardock-passwd refuse it, and what it names is not "
                   "checked");
    return;
  }
  settings::Settings s;
  std::string error;
  bool absent = false;
  // Read whatever its mode: checkaccess tells what is loose about it.
  if (!settings::readsettings(s, error, &absent, settings::kSettingsFile, settings::Unsafe::read)) {
    if (absent) {
      report.finding(settings::kSettingsFile,
                     "absent: vardock creates it with the installation's operator name and "
                     "passwords at its next start");
    } else {
      std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
      report.unreadable = true;
    }
    return;
  }
  checkaccess(report, settings::kSettingsFile);
  // Whether each credential is still the one every installation starts with; nothing secret is
  // shown, only which one.
  const settings::Initial initial = settings::stillinitial(s);
  if (initial.name)
    report.finding(settings::kSettingsFile,
                   "the operator name is still the installation's default");
  if (initial.password)
    report.finding(settings::kSettingsFile,
                   "the operator password is still the installation's default");
  if (initial.deletepassword)
    report.finding(settings::kSettingsFile,
                   "the delete password is still the installation's default");
}

int run(bool mend, const Args& operands) {
  if (!operands.empty()) return usage(kCheck, "unexpected argument " + operands[0]);
  Report report;
  checkrecords(report, mend);
  checkaccess(report, store::kDataFile);
  checksettings(report);
  std::printf("%s\n", counted(report.findings, "finding").c_str());
  if (report.unreadable) return kUsage;
  return report.findings > 0 ? kRefused : kDone;
}

Declared declare() {
  auto mend = std::make_shared<bool>(false);
  Declared d;
  d.options = {
      cli::flag({"--repair"},
                "save a trailing piece to filename.piece-OFFSET beside the register, then\n"
                "cut it off; nothing else is ever changed",
                *mend)};
  d.run = [mend](const Args& operands) { return run(*mend, operands); };
  return d;
}

}  // namespace

const Subcommand kCheck = {
    "check",
    "the register and the settings, one finding a line",
    "",
    cli::Complete::nothing,
    "Reads the register and the settings and writes one finding a line, each naming the file\n"
    "and, for a record, its position (1 is the first) and code: a trailing piece shorter than a\n"
    "record, a code stored twice (exactly, or differing only in case), an empty code, a field\n"
    "without its NUL, a control byte in a field; the mode and owner of the register and of\n"
    "vardock.conf; a vardock.conf that is a symbolic link (which vardock refuses; what it\n"
    "names is not read); an operator name or password that is still the installation's\n"
    "default.\n"
    "The last line counts the findings. A station without a register yet is told so, and is no\n"
    "finding.\n",
    "Exit status: 0 no findings (or all repaired), 1 findings, 2 a usage error or a file that\n"
    "cannot be read.\n",
    declare};

}  // namespace admin
