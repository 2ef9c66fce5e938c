// One stretch of long work, a scan of the register or a delete's copy of it, as the listener of
// the command sees it: its clock is the work's own, started and stopped by the object doing the
// work, so the operator's typing between two pieces of work is never counted as either.
#pragma once

#include <chrono>

#include "store/lock.h"

namespace store {

// Begun at its first block, ended by end() or by going out of scope, whichever way the work ends
// (at the file's end, on a failure, at a return from the middle of it); the listener is told of
// the end only when it was told of a beginning.
class Work {
 public:
  Work() = default;
  ~Work() { end(); }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  // Starts the clock, unless it runs already.
  void begin(Listener* listener) {
    if (running_ || !listener) return;
    listener_ = listener;
    started_ = std::chrono::steady_clock::now();
    running_ = true;
  }
  // `done` of `total` bytes are through; ignored unless the work has begun.
  void progress(long long done, long long total) {
    if (running_) listener_->progress(done, total, std::chrono::steady_clock::now() - started_);
  }
  void end() {
    if (!running_) return;
    running_ = false;
    listener_->finished();
  }

 private:
  Listener* listener_ = nullptr;
  std::chrono::steady_clock::time_point started_;
  bool running_ = false;
};

}  // namespace store
