#include "commands/notices.h"

#include <errno.h>

#include <cstring>
#include <string>
#include <utility>

#include "console/console.h"

namespace commands {

namespace {

void registerline(const char* indent, const char* what, const char* why) {
  console::write("\n");
  console::write(indent);
  console::write(what);
  console::writeline(why);
}

}  // namespace

void WaitLine::waiting() {
  console::writeline("\n\tANOTHER SESSION IS USING THE REGISTER: WAITING FOR IT...");
  console::flush();  // the wait goes on after this; the operator must see why
}

namespace {

constexpr std::chrono::milliseconds kQuiet{1000};  // work shorter than this shows nothing
constexpr std::chrono::milliseconds kUpdate{250};  // between two updates of the line
const char kProgress[] = "\tWORKING THROUGH THE REGISTER: ";

}  // namespace

void WaitLine::progress(long long done, long long total,
                        std::chrono::steady_clock::duration elapsed) {
  const auto now = std::chrono::steady_clock::now();
  if (elapsed < kQuiet || (showing_ && now - shown_ < kUpdate)) return;
  // The file may have grown since it was opened; the work is not done until it ends.
  long long share = total > 0 ? done * 100 / total : 0;
  if (share > 99) share = 99;
  const std::string line =
      (showing_ ? "\r" : "\n") + std::string(kProgress) + std::to_string(share) + "%";
  // Under the register's lock: a terminal stopped by Ctrl-S must not hold every session up.
  console::writenowait(line.c_str());
  showing_ = true;
  shown_ = now;
}

void WaitLine::finished() {
  if (showing_) {
    // Erased, so that the dialogue goes on as it would have.
    const std::string blank(8 + sizeof kProgress + 4, ' ');  // the tab's eight columns, the share
    console::writenowait(("\r" + blank + "\r").c_str());
  }
  showing_ = false;
}

void WaitLine::unlocked() {
  if (toldunlocked_) return;
  toldunlocked_ = true;
  lockrefused("\t", ENOLCK,
              "IT IS READ ALL THE SAME, BUT OTHER SESSIONS' CHANGES ARE NOT KEPT OUT MEANWHILE.");
}

void lockrefused(const char* indent, int error, const char* consequence) {
  console::write("\n");
  console::write(indent);
  console::write("THE REGISTER CANNOT BE LOCKED (");
  console::write(std::strerror(error));
  console::write("): ");
  console::writeline(consequence);
}

const char* reason(const store::Failure& failure) {
  if (failure.why == store::Failure::Why::notregular) return "filename is not a regular file";
  if (failure.err.no() == ELOOP)
    return "filename is a symbolic link, which is not followed (link the station's directory "
           "instead)";
  return std::strerror(failure.err.no());
}

void cannotread(const char* indent, const store::Failure& failure) {
  registerline(indent, "THE REGISTER CANNOT BE READ: ", reason(failure));
}

void cannotchange(const char* indent, const store::Failure& failure) {
  registerline(indent, "THE REGISTER CANNOT BE CHANGED: ", reason(failure));
}

void unjournalled(const char* indent, const store::Failure& failure, const char* consequence) {
  const char* why =
      failure.why == store::Failure::Why::notregular ? "vardock.journal is not a regular file"
      : failure.err.no() == ELOOP ? "vardock.journal is a symbolic link, which is not followed"
      : failure.err.no() == EBADMSG
          ? "its last entry cannot be read; see vardock-admin journal verify"
          : std::strerror(failure.err.no());
  console::write("\n");
  console::write(indent);
  console::write("THE JOURNAL CANNOT BE WRITTEN (");
  console::write(why);
  console::write("): ");
  console::writeline(consequence);
}

store::Failure ReadNote::write() {
  written_ = true;
  store::json entry = skeleton_;
  entry["shown"] = shown_;
  return journal_.note(std::move(entry));
}

void ReadNote::finish(const char* indent) {
  if (written_) return;
  if (const store::Failure failure = write(); failure.failed())
    unjournalled(indent, failure, "WHAT WAS SHOWN IS NOT IN IT.");
}

ReadNote::~ReadNote() {
  if (written_) return;
  try {
    static_cast<void>(write());
  } catch (...) {
    // Out of memory while the program ends: nothing more can be done.
  }
}

}  // namespace commands
