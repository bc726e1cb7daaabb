#include "base/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/thread.h"

namespace vln {

struct TimerService::Impl {
  std::mutex mu;
  std::condition_variable cv;
  // Ordered by time, then by id so equal times fire in arming order.
  std::map<std::pair<TimePoint, uint64_t>, std::function<void()>> queue;
  std::map<uint64_t, TimePoint> when;
  uint64_t next_id = 1;

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      if (queue.empty()) {
        cv.wait(lock);
        continue;
      }
      auto first = queue.begin();
      // A copy: cancel() may erase the node while this thread waits.
      const TimePoint due = first->first.first;
      if (due > std::chrono::steady_clock::now()) {
        cv.wait_until(lock, due);
        continue;
      }
      auto fn = std::move(first->second);
      when.erase(first->first.second);
      queue.erase(first);
      lock.unlock();
      fn();
      lock.lock();
    }
  }
};

TimerService::TimerService() : impl_(new Impl) {
  std::thread([impl = impl_] {
    platform::nameThread("vln-timer");
    impl->run();
  }).detach();
}

TimerService& TimerService::instance() {
  // Never destroyed: the timer thread may still run while static objects are
  // torn down at exit.
  static TimerService* service = new TimerService;
  return *service;
}

uint64_t TimerService::at(TimePoint t, std::function<void()> fn) {
  std::lock_guard lock(impl_->mu);
  uint64_t id = impl_->next_id++;
  impl_->queue.emplace(std::make_pair(t, id), std::move(fn));
  impl_->when.emplace(id, t);
  impl_->cv.notify_one();
  return id;
}

bool TimerService::cancel(uint64_t id) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->when.find(id);
  if (it == impl_->when.end()) return false;
  impl_->queue.erase(std::make_pair(it->second, id));
  impl_->when.erase(it);
  return true;
}

}  // namespace vln
