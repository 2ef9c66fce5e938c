/*
 * Drives the vardock program through its screens and builds the register bytes it should leave
 * behind. Each operator step waits on the Pty for a prompt or for key mode before it sends
 * anything, and TRY hands the first failure back, so later steps are not taken. A session runs
 * signin first, then commands chosen at the menu, such as opendelete followed by askdelete and
 * another, and leave last. Apart from that, record() lays out expected bytes that tests compare
 * with what readfile returns from a TempDir.
 */
#include "e2esupport.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef VARDOCK_BIN
#error "VARDOCK_BIN must name the vardock program of this build"
#endif
#ifndef VARDOCK_BUILD_ROOT
#error "VARDOCK_BUILD_ROOT must name the directory holding the build trees"
#endif

namespace e2e {

namespace {

// Where each field lies in a record, display order; the code is at 0, 10 bytes wide. Written out
// here, so the bytes are checked against the file format rather than the program's own type.
struct Place {
  std::size_t offset, width;
};
const Place kCode = {0, 10};
// Display order is not file order: the second field shown lies at 46, after the third at 40. The
// places leave no gap or overlap, and the last ends at 366 + 20 = 386, which is kRecordSize.
const Place kPlaces[17] = {{10, 30},  {46, 10},  {40, 6},   {56, 20},  {76, 20},  {96, 20},
                           {116, 20}, {136, 40}, {176, 20}, {196, 20}, {216, 20}, {236, 50},
                           {286, 20}, {306, 20}, {326, 20}, {346, 20}, {366, 20}};

void put(std::string& r, const Place& at, const std::string& text) {
  if (text.size() > at.width)
    throw std::invalid_argument("\"" + text + "\" is wider than its field of " +
                                std::to_string(at.width));
  // Overwrites as many bytes as it puts in, so the record keeps its length and the rest of the
  // field stays zero. A text of exactly the field's width leaves no zero byte after it.
  r.replace(at.offset, text.size(), text);
}

}  // namespace

std::string addprompt(int i) {
  const std::string prompt = screens::kAddPrompts[i];
  return prompt.substr(prompt.find_first_not_of("\n\t"));
}

TempDir::TempDir(const std::string& tag) {
  std::string name = (std::filesystem::temp_directory_path() / (tag + ".XXXXXX")).string();
  // mkdtemp replaces the X's inside name itself, so name holds the real directory afterwards.
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + name);
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(name, ec);
  path_ = ec ? name : real.string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw on a failed removal, which in a destructor would end the
  // whole test run.
  std::filesystem::remove_all(path_, ec);
}

std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writefile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a write that fails only then is seen by the check
  // below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path, Links links) {
  struct stat st;
  return (links == Links::follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0;
}

std::string thisbuild() {
  return VARDOCK_BIN;
}

std::string presetbuild(const std::string& preset) {
  return VARDOCK_BUILD_ROOT "/" + preset + "/vardock";
}

void requirebuilds(const std::vector<std::string>& bins) {
  std::string missing, build;
  for (const std::string& bin : bins) {
    if (access(bin.c_str(), X_OK) == 0) continue;
    missing += "\n  " + bin;
    // The preset is the directory holding the program: ".../x86/vardock" gives "x86", the reverse
    // of presetbuild.
    const std::string preset = std::filesystem::path(bin).parent_path().filename().string();
    build += "\n  cmake --preset " + preset + " && cmake --build --preset " + preset;
  }
  if (missing.empty()) return;
  const char* skip = getenv("VARDOCK_SKIP_CROSS");
  // Only the exact value "1" skips; unset or anything else goes on to FAIL. Both macros return
  // from this function alone.
  if (skip != nullptr && std::string(skip) == "1")
    GTEST_SKIP() << "VARDOCK_SKIP_CROSS=1 and a build is missing:" << missing;
  FAIL() << "a build under test is missing:" << missing << "\nbuild it with:" << build
         << "\nor set VARDOCK_SKIP_CROSS=1 to skip these tests";
}

std::string record(const std::string& code, const std::vector<std::string>& fields) {
  if (fields.size() > 17) throw std::invalid_argument("a record has 17 fields");
  std::string r(kRecordSize, '\0');
  put(r, kCode, code);
  for (std::size_t i = 0; i < fields.size(); ++i) put(r, kPlaces[i], fields[i]);
  return r;
}

std::string record(const Convict& c) {
  return record(c.code, c.fields);
}

std::string onterminal(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Text that already holds "\r\n" would come out as "\r\r\n", so convert it once only.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool inkeymode(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO)) == 0 && (t.c_iflag & ICRNL) == 0;
}

testing::AssertionResult awaitkeymode(const Pty& p, double timeout_s) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  // The mode is tested before the clock, so a terminal already in key mode succeeds even with a
  // timeout of 0.
  while (!inkeymode(p.termios_now())) {
    if (std::chrono::steady_clock::now() > end)
      return testing::AssertionFailure() << "no key read began";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult saneterminal(const termios& t) {
  return same_termios(sane_termios(), t);
}

std::vector<int> endingsignals() {
  return {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,  SIGABRT,   SIGBUS,  SIGFPE,
          SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM,  SIGSTKFLT, SIGXCPU, SIGVTALRM,
          SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,  SIGRTMIN, SIGRTMAX};
}

std::string plainsignals() {
  const char* given = getenv("ASAN_OPTIONS");
  std::string options = given != nullptr ? given : "";
  // The caller's own options stay in front; the sanitizer lets a later setting override an earlier
  // one, so the handlers below are off even if the caller turned them on.
  if (!options.empty()) options += ':';
  return "ASAN_OPTIONS=" + options +
         "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
}

testing::AssertionResult signin(Pty& p, Input name, Keys keys, const std::string& welcomekey) {
  TRY(p.expect("ENTER USERNAME:-"));
  if (name == Input::pipe)
    p.write_stdin("kobu\n");
  else if (name == Input::terminal)
    p.sendline("kobu");
  else
    return testing::AssertionFailure() << "the name can be typed on the terminal or a pipe only";
  TRY(p.expect("ENTER PASSWORD:-"));
  if (keys == Keys::onebyone) {
    TRY(typemasked(p, "zint"));
    // Enter goes as "\r" because key mode turns ICRNL off, so no newline is made of it.
    p.send("\r");
  } else {
    p.send("zint\r");
  }
  return key(p, "Press any key to continue...", welcomekey);
}

testing::AssertionResult startadding(Pty& p, const std::string& firstname) {
  TRY(choose(p, "1"));
  return line(p, "ENTER FIRST NAME OF CONVICT(To Check whether record exists or not): ", firstname);
}

testing::AssertionResult opendelete(Pty& p) {
  TRY(choose(p, "5"));
  TRY(p.expect("ENTER PASSWORD\r\n"));
  TRY(typemasked(p, "zint"));
  return p.expect("*ACCESS GRANTED*");
}

testing::AssertionResult askdelete(Pty& p, const std::string& code) {
  TRY(line(p, "ENTER THE NAME OF CONVICT TO BE DELETED:", "SOMEONE"));
  return line(p, "ENTER THE ID OF RECORD TO BE DELETED:", code);
}

testing::AssertionResult another(Pty& p, const std::string& answer) {
  // The pause prints no prompt to expect, so the key waits for the terminal's mode instead.
  TRY(awaitkeymode(p));
  p.send(" ");
  return line(p, "(Y/N):", answer);
}

testing::AssertionResult leave(Pty& p) {
  TRY(choose(p, "6"));
  TRY(p.expect("THANK YOU FOR USING THIS SOFTWARE"));
  TRY(awaitkeymode(p));
  p.send(" ");
  TRY(exited_with(p.wait(), 0));
  // Read after wait(), so these are the settings the ended program left, not those of its last key
  // pause.
  return saneterminal(p.termios_now());
}

}  // namespace e2e
