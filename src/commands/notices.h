// What the commands tell the operator of the register itself: the line of a session that waits
// for another's lock, the progress of long work, and the lines of a register that cannot be
// locked, read or changed, each with the system's reason.
#pragma once

#include <chrono>
#include <utility>

#include "store/datafile.h"
#include "store/journal.h"
#include "store/lock.h"

namespace commands {

// The listener every command gives the store: a line when a lock keeps the session waiting, and
// a line of the share done when a scan or a delete's copy goes on past about a second of its own
// time, updated a few times a second and erased when the work ends (nothing at all when it ends
// within the second). The work's time is the store's (store/progress.h), never kept here.
class WaitLine final : public store::Listener {
 public:
  void waiting() override;
  void progress(long long done, long long total,
                std::chrono::steady_clock::duration elapsed) override;
  void finished() override;
  // Once a command: the register is read without its lock, on a file system that keeps none.
  void unlocked() override;

 private:
  bool toldunlocked_ = false;
  std::chrono::steady_clock::time_point shown_;
  bool showing_ = false;
};

// "THE REGISTER CANNOT BE LOCKED (<reason>): <consequence>" as a line, after a newline and
// `indent`.
void lockrefused(const char* indent, int error, const char* consequence);

// Why the register could not be opened (DataFile::open's failure), in the system's words
// ("Permission denied"); a symbolic link and a file that is no regular one are said in words of our
// own.
const char* reason(const store::Failure& failure);
// "THE REGISTER CANNOT BE READ: <reason>" or "THE REGISTER CANNOT BE CHANGED: <reason>" as a
// line, after a newline and `indent`.
void cannotread(const char* indent, const store::Failure& failure);
void cannotchange(const char* indent, const store::Failure& failure);

// "THE JOURNAL CANNOT BE WRITTEN (<reason>): <consequence>" as a line, after a newline and
// `indent`: the station keeps a journal, and what would have gone unrecorded was not done.
void unjournalled(const char* indent, const store::Failure& failure, const char* consequence);

// What a search or a list showed, written to the journal (when it keeps reads) once the command
// is over, however it ends: at its end, or when the program or its input ends in the middle.
class ReadNote {
 public:
  // `skeleton` holds the op and what was asked; "shown" is added.
  ReadNote(store::Journal& journal, store::json skeleton)
      : journal_(journal), skeleton_(std::move(skeleton)) {}
  ReadNote(const ReadNote&) = delete;
  ReadNote& operator=(const ReadNote&) = delete;
  ~ReadNote();
  void shown() { ++shown_; }
  // Writes it now, with nothing locked; a failure is told after `indent`.
  void finish(const char* indent);

 private:
  store::Failure write();
  store::Journal& journal_;
  store::json skeleton_;
  long long shown_ = 0;
  bool written_ = false;
};

}  // namespace commands
