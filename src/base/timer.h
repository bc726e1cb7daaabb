// One background thread that runs one-shot callbacks at steady-clock times.
// Contexts use it for deadlines and the real clock for its timers, so the
// process has one timer thread however many deadlines are armed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vln {

class TimerService {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static TimerService& instance();

  // Runs fn on the timer thread at (or soon after) `at`. Returns an id for
  // cancel(). Callbacks must be short; long work belongs on a task.
  uint64_t at(TimePoint at, std::function<void()> fn);

  // Removes a timer that has not fired. True when it was removed before it
  // ran; false when it already ran, is running, or never existed.
  bool cancel(uint64_t id);

 private:
  TimerService();
  struct Impl;
  Impl* impl_;
};

}  // namespace vln
