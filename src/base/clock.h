// Injectable time. Code that waits, times out or schedules asks a Clock, so
// tests drive hours of waiting with a ManualClock in milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "base/context.h"

namespace vln {

using SystemTime = std::chrono::system_clock::time_point;

// Stops a one-shot timer. Copies refer to the same timer.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::function<bool()> stop) : stop_(std::make_shared<std::function<bool()>>(std::move(stop))) {}
  // True when the timer was stopped before its function ran.
  bool stop() const { return stop_ && (*stop_)(); }

 private:
  std::shared_ptr<std::function<bool()>> stop_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SystemTime now() const = 0;
  // Sleeps for d. Returns false when ctx ended first.
  virtual bool sleep(const Context& ctx, Duration d) = 0;
  // Runs fn once after d on a thread of the clock's (the timer thread for
  // the real clock, the thread that advances a manual clock).
  virtual TimerHandle after(Duration d, std::function<void()> fn) = 0;
};

// The system's clock; one instance for the process.
Clock& real_clock();

// A clock that moves only when the test moves it. Sleepers and timers whose
// time has come wake when advance() reaches their time.
class ManualClock : public Clock {
 public:
  explicit ManualClock(SystemTime start = SystemTime{} + std::chrono::hours(24 * 365 * 50));

  SystemTime now() const override;
  bool sleep(const Context& ctx, Duration d) override;
  TimerHandle after(Duration d, std::function<void()> fn) override;

  // Moves time forward, firing due timers (in time order, on this thread)
  // and waking due sleepers.
  void advance(Duration d);
  // Number of sleep() calls now blocked, and timers armed.
  size_t sleepers() const;
  size_t timers() const;
  // Blocks until at least n sleep() calls are blocked or ctx ends; for
  // tests that must not advance before the code under test waits.
  bool await_sleepers(size_t n, const Context& ctx) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  SystemTime now_;
  // Sleepers still waiting, by id. advance() takes out the ones it wakes,
  // so right after it returns sleepers() counts only those still asleep.
  std::map<uint64_t, SystemTime> sleeping_;
  uint64_t nextSleeper_ = 1;
  uint64_t nextTimer_ = 1;
  std::multimap<SystemTime, std::pair<uint64_t, std::function<void()>>> timers_;
};

}  // namespace vln
