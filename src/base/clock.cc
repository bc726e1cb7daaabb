#include "base/clock.h"

#include <vector>

#include "base/timer.h"

namespace vln {

namespace {

class RealClock : public Clock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
  bool sleep(const Context& ctx, Duration d) override { return !ctx.wait_for(d); }
  TimerHandle after(Duration d, std::function<void()> fn) override {
    uint64_t id = TimerService::instance().at(std::chrono::steady_clock::now() + d, std::move(fn));
    return TimerHandle([id] { return TimerService::instance().cancel(id); });
  }
};

}  // namespace

Clock& real_clock() {
  static RealClock* clock = new RealClock;
  return *clock;
}

ManualClock::ManualClock(SystemTime start) : now_(start) {}

SystemTime ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

bool ManualClock::sleep(const Context& ctx, Duration d) {
  if (ctx.done()) return false;
  // The context's end must wake this wait, so it pokes the condition. It is
  // registered before mu_ is taken: an ended context runs it at once.
  uint64_t cb = ctx.on_done([this] {
    std::lock_guard l(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  const SystemTime until = now_ + std::chrono::duration_cast<SystemTime::duration>(d);
  bool completed = false;
  if (now_ >= until) {
    completed = !ctx.done();
  } else {
    uint64_t id = nextSleeper_++;
    sleeping_.emplace(id, until);
    cv_.notify_all();
    cv_.wait(lock, [&] { return now_ >= until || ctx.done(); });
    sleeping_.erase(id);
    completed = now_ >= until && !ctx.done();
  }
  lock.unlock();
  ctx.remove_on_done(cb);
  return completed;
}

TimerHandle ManualClock::after(Duration d, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  uint64_t id = nextTimer_++;
  timers_.emplace(now_ + std::chrono::duration_cast<SystemTime::duration>(d), std::make_pair(id, std::move(fn)));
  return TimerHandle([this, id] {
    std::lock_guard l(mu_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.first == id) {
        timers_.erase(it);
        return true;
      }
    }
    return false;
  });
}

void ManualClock::advance(Duration d) {
  SystemTime target;
  {
    std::lock_guard lock(mu_);
    target = now_ + std::chrono::duration_cast<SystemTime::duration>(d);
  }
  // Fire due timers one by one with the clock set to each timer's time, so
  // a timer that arms another sees the right "now".
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      auto it = timers_.begin();
      if (it == timers_.end() || it->first > target) {
        now_ = target;
        std::erase_if(sleeping_, [&](const auto& kv) { return kv.second <= now_; });
        cv_.notify_all();
        return;
      }
      if (it->first > now_) now_ = it->first;
      fn = std::move(it->second.second);
      timers_.erase(it);
      cv_.notify_all();
    }
    fn();
  }
}

size_t ManualClock::sleepers() const {
  std::lock_guard lock(mu_);
  return sleeping_.size();
}

size_t ManualClock::timers() const {
  std::lock_guard lock(mu_);
  return timers_.size();
}

bool ManualClock::await_sleepers(size_t n, const Context& ctx) const {
  uint64_t cb = ctx.on_done([this] {
    std::lock_guard l(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  bool ok = true;
  cv_.wait(lock, [&] { return sleeping_.size() >= n || ctx.done(); });
  ok = sleeping_.size() >= n;
  lock.unlock();
  ctx.remove_on_done(cb);
  return ok;
}

}  // namespace vln
