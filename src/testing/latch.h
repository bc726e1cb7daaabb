// A one-shot countdown for tests, with the interface of std::latch that the
// tests use. std::latch is not used: with MinGW's GCC 12 its wait rests on
// libstdc++'s portable atomic wait (there is no futex on Windows), which
// misses wake-ups — three threads waiting on a latch that is counted down
// hang within a few thousand rounds under Wine, while the same program
// never hangs on Linux. A mutex and a condition variable have no such gap.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vln::testing {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down(std::ptrdiff_t n = 1) {
    std::lock_guard lock(mu_);
    count_ -= n;
    if (count_ <= 0) cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::ptrdiff_t count_;
};

}  // namespace vln::testing
