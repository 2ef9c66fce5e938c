/*
 * Gives tests a controlled process environment, file and record helpers, and runs of dialogues on
 * a Script device. The scope classes change state that the whole process shares (working
 * directory, umask, file size limit, fd 2) and put the old value back in their destructors, so
 * overlapping ones must end in reverse order. Records pass between field texts, structs and raw
 * file bytes, which lets a test compare a data file byte for byte. The dialogue runners turn each
 * way a run can end into one Run value.
 */
#include "support/testsupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/console.h"
#include "console/script.h"
#include "program.h"
#include "store/lock.h"
#include "support/screens.h"

namespace testsupport {

TempDir::TempDir() {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) previous_ = cwd;
  std::string tmpl = (std::filesystem::temp_directory_path() / "vardock-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable copy with its own
  // terminating NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) std::abort();
  path_ = buf.data();
  // Aborting is deliberate: a test that went on in the old directory would create and change its
  // files there.
  if (chdir(path_.c_str()) != 0) std::abort();
}

TempDir::~TempDir() {
  // The process leaves the directory before it is removed. An empty previous_ means getcwd failed,
  // and then there is nowhere to return to.
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) std::abort();
  std::error_code ec;
  // Without owner rights on the directory its entries could be neither listed nor removed. The
  // error_code forms keep a failure here from throwing out of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

UmaskScope::UmaskScope(mode_t mask) : previous_(umask(mask)) {}

UmaskScope::~UmaskScope() {
  umask(previous_);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  getrlimit(RLIMIT_FSIZE, &old_);
  oldsignal_ = signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  // Only the soft limit is lowered; the hard one stays, so the destructor can raise the soft limit
  // again without privileges.
  rlimit lower = old_;
  lower.rlim_cur = bytes;
  set_ = setrlimit(RLIMIT_FSIZE, &lower) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  // The limit goes back before the signal handler: the other way round, a write in between could
  // still raise SIGXFSZ with its old action in force.
  setrlimit(RLIMIT_FSIZE, &old_);
  signal(SIGXFSZ, oldsignal_);
}

PtyPair::PtyPair() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  // The slave can be opened only after grantpt and unlockpt. An early return leaves slave_ at -1,
  // and the destructor closes just what was opened.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  const char* name = ptsname(master_);
  if (name) slave_ = open(name, O_RDWR | O_NOCTTY);
}

PtyPair::~PtyPair() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

StderrCapture::StderrCapture() : saved_(dup(2)), file_(std::tmpfile()) {
  if (saved_ < 0 || !file_) std::abort();
  // Text still buffered from before the capture is flushed to the old target, so that it does not
  // land in the file.
  std::fflush(stderr);
  if (dup2(fileno(file_), 2) < 0) std::abort();
}

StderrCapture::~StderrCapture() {
  // Flushed while fd 2 still points to the file, or the last captured text would come out on the
  // real standard error.
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  std::fclose(file_);
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  std::string s;
  char buf[4096];
  for (off_t at = 0;;) {
    // fd 2 and file_ share one file offset. pread leaves it alone, so reading midway does not move
    // the place where the next write lands.
    ssize_t n = pread(fileno(file_), buf, sizeof buf, at);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return s;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened gives an empty string, the same as an empty file; use exists to
// tell them apart.
std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writefile(const std::string& path, const std::string& bytes, int mode) {
  {
    // The inner block closes the stream, so the bytes are written out before the mode is set.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // An explicit chmod gives the exact mode, whatever the umask, and also when the file was there
  // before.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

// Follows symbolic links, unlike exists and inode. The mask drops the file type and keeps the
// permission, set-id and sticky bits; -1 means stat failed.
int filemode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

ino_t inode(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened gives an empty list, as an empty one does.
  while (dirent* e = d ? readdir(d) : nullptr) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
        std::strcmp(e->d_name, store::kLockFile) != 0) {
      names.push_back(e->d_name);
    }
  }
  if (d) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Fields distinct(const std::string& tag) {
  Fields f;
  for (int i = 1; i <= 17; ++i) f.push_back(tag + std::to_string(i));
  return f;
}

// The lengths are written by hand in display order, so a changed field width in the record must be
// changed here too.
Fields fullcapacity() {
  return {std::string(29, 'N'), std::string(9, 'G'),  std::string(5, 'A'),  std::string(19, 'W'),
          std::string(19, 'H'), std::string(19, 'C'), std::string(19, 'E'), std::string(39, 'X'),
          std::string(19, 'D'), std::string(19, 'O'), std::string(19, 'T'), std::string(49, 'P'),
          std::string(19, 'S'), std::string(19, 'F'), std::string(19, 'K'), std::string(19, 'R'),
          std::string(19, 'Y')};
}

std::string addanswers(const Fields& f) {
  std::string s;
  // The eighth answer is f[8], the face details, and the ninth f[7], the crime. All 17 texts must
  // be present, as the index is not checked.
  for (int shown : screens::kAddOrder) s += f[static_cast<std::size_t>(shown - 1)] + "\n";
  return s;
}

record makerecord(const std::string& id, const std::vector<std::string>& fields) {
  record r;
  // Clears unused bytes and any padding too, so that records with equal fields have equal bytes.
  std::memset(&r, 0, sizeof r);
  std::strncpy(r.id, id.c_str(), sizeof r.id - 1);
  char* members[] = {r.name,     r.gender, r.age,        r.weight,     r.height, r.haircolor,
                     r.eyecolor, r.crime,  r.details,    r.court,      r.act,    r.punishment,
                     r.faddress, r.fir,    r.emergencyc, r.emergencyr, r.datearr};
  // Must keep the order of members, since both are read with one index. The widths need their own
  // table because sizeof on a char pointer would give the pointer's size. Each copy stops one byte
  // short, which leaves the terminating NUL and silently cuts longer texts.
  std::size_t widths[] = {sizeof r.name,       sizeof r.gender, sizeof r.age,
                          sizeof r.weight,     sizeof r.height, sizeof r.haircolor,
                          sizeof r.eyecolor,   sizeof r.crime,  sizeof r.details,
                          sizeof r.court,      sizeof r.act,    sizeof r.punishment,
                          sizeof r.faddress,   sizeof r.fir,    sizeof r.emergencyc,
                          sizeof r.emergencyr, sizeof r.datearr};
  for (std::size_t i = 0; i < fields.size() && i < 17; ++i)
    std::strncpy(members[i], fields[i].c_str(), widths[i] - 1);
  return r;
}

std::string bytes(const record& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

std::string bytes(const std::vector<record>& rs) {
  std::string s;
  for (const record& r : rs) s += bytes(r);
  return s;
}

std::vector<record> records(const std::string& filebytes) {
  std::vector<record> rs;
  for (std::size_t at = 0; at + sizeof(record) <= filebytes.size(); at += sizeof(record)) {
    record r;
    // Copied out rather than cast in place, as a position within the string need not be aligned
    // for a record.
    std::memcpy(&r, filebytes.data() + at, sizeof r);
    rs.push_back(r);
  }
  return rs;
}

void PrintTo(const DialogueCase& c, std::ostream* os) {
  *os << c.name;
}

namespace {

template <class Body>
Run dialogue(const std::string& keys, const std::string& input, const Body& body) {
  console::Script script(keys, input);
  console::DeviceScope scope(script);
  // Stays -1 only when the body returns normally; both caught exceptions replace it. Any other
  // exception passes through to the test.
  int status = -1;
  bool eof = false;
  try {
    body();
  } catch (const console::EndOfInput&) {
    status = 0;
    eof = true;
  } catch (const console::ProgramEnd& end) {
    status = end.status;
  }
  return {script.out(), status, eof, script.keysleft(), script.inputleft()};
}

}  // namespace

Run rundialogue(const std::string& keys, const std::string& input, void (*body)()) {
  return dialogue(keys, input, body);
}

Run rundialogue(const std::string& keys, const std::string& input, Command command) {
  // The journal is made before the dialogue starts and outlives it, so the command's reference
  // stays valid throughout.
  store::Journal journal(store::JournalMode::off, {"kobu", "vardock"});
  return dialogue(keys, input, [&] { command(journal); });
}

Run runprogram(const std::string& keys, const std::string& input) {
  console::Script script(keys, input);
  int status = vardock(script);
  // No exception is caught here, so the flag is worked out from what is left: it is true when
  // either the keys or the input is used up.
  bool eof = script.keysleft() == 0 || script.inputleft() == 0;
  return {script.out(), status, eof, script.keysleft(), script.inputleft()};
}

}  // namespace testsupport
