#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "base/timer.h"

namespace vln {

const Error kCanceled = errors::New("context canceled");
const Error kDeadlineExceeded = errors::New("context deadline exceeded");

namespace {
constexpr uint64_t kBackgroundCallbackId = ~uint64_t{0};
}

struct Context::State {
  bool background = false;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::optional<Error> err;
  std::optional<SteadyTime> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 1;
  uint64_t timer_id = 0;
  std::shared_ptr<State> parent;
  uint64_t parent_callback = 0;

  static void cancel(const std::shared_ptr<State>& s, const Error& why) {
    std::map<uint64_t, std::function<void()>> run;
    uint64_t timer = 0;
    std::shared_ptr<State> parent;
    uint64_t parent_callback = 0;
    {
      std::lock_guard lock(s->mu);
      if (s->err || s->background) return;
      s->err = why;
      run.swap(s->callbacks);
      timer = s->timer_id;
      parent.swap(s->parent);
      parent_callback = s->parent_callback;
    }
    s->cv.notify_all();
    if (timer != 0) TimerService::instance().cancel(timer);
    if (parent && parent_callback != 0) Context(parent).remove_on_done(parent_callback);
    for (auto& [id, fn] : run) fn();
  }
};

namespace {
std::shared_ptr<Context::State> backgroundState() {
  static auto* s = [] {
    auto* p = new std::shared_ptr<Context::State>(std::make_shared<Context::State>());
    (*p)->background = true;
    return p;
  }();
  return *s;
}
}  // namespace

Context::Context() : s_(backgroundState()) {}

Context background() { return Context(); }

bool Context::done() const {
  std::lock_guard lock(s_->mu);
  return s_->err.has_value();
}

std::optional<Error> Context::err() const {
  std::lock_guard lock(s_->mu);
  return s_->err;
}

std::optional<SteadyTime> Context::deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

void Context::wait() const {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->err.has_value(); });
}

bool Context::wait_for(Duration d) const { return wait_until(std::chrono::steady_clock::now() + d); }

bool Context::wait_until(SteadyTime t) const {
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_until(lock, t, [&] { return s_->err.has_value(); });
}

uint64_t Context::on_done(std::function<void()> fn) const {
  {
    std::lock_guard lock(s_->mu);
    if (s_->background) return kBackgroundCallbackId;
    if (!s_->err) {
      uint64_t id = s_->next_id++;
      s_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

bool Context::remove_on_done(uint64_t id) const {
  std::lock_guard lock(s_->mu);
  return s_->callbacks.erase(id) > 0;
}

std::pair<Context, CancelFunc> derive(const Context& parent, std::optional<SteadyTime> deadline) {
  auto s = std::make_shared<Context::State>();
  auto parentDeadline = parent.deadline();
  bool ownTimer = deadline && (!parentDeadline || *deadline < *parentDeadline);
  s->deadline = ownTimer ? deadline : parentDeadline;
  s->parent = parent.s_;

  std::weak_ptr<Context::State> weak = s;
  CancelFunc cancel = [weak] {
    if (auto st = weak.lock()) Context::State::cancel(st, kCanceled);
  };

  // Link to the parent first: a parent that has already ended ends the child
  // at once, with the parent's reason.
  uint64_t link = parent.on_done([weak, p = parent.s_] {
    auto st = weak.lock();
    if (!st) return;
    std::optional<Error> why;
    {
      std::lock_guard lock(p->mu);
      why = p->err;
    }
    Context::State::cancel(st, why ? *why : kCanceled);
  });
  bool endedEarly = false;
  {
    std::lock_guard lock(s->mu);
    if (!s->err) s->parent_callback = link;
    else endedEarly = true;
  }
  if (endedEarly && link != 0 && link != kBackgroundCallbackId) parent.remove_on_done(link);
  if (link == kBackgroundCallbackId) {
    std::lock_guard lock(s->mu);
    s->parent.reset();
    s->parent_callback = 0;
  }

  if (ownTimer && !Context(s).done()) {
    if (*deadline <= std::chrono::steady_clock::now()) {
      Context::State::cancel(s, kDeadlineExceeded);
    } else {
      uint64_t id = TimerService::instance().at(*deadline, [weak] {
        if (auto st = weak.lock()) Context::State::cancel(st, kDeadlineExceeded);
      });
      bool ended = false;
      {
        std::lock_guard lock(s->mu);
        if (s->err) ended = true;
        else s->timer_id = id;
      }
      if (ended) TimerService::instance().cancel(id);
    }
  }
  return {Context(s), std::move(cancel)};
}

std::pair<Context, CancelFunc> with_cancel(const Context& parent) { return derive(parent, std::nullopt); }

std::pair<Context, CancelFunc> with_deadline(const Context& parent, SteadyTime deadline) {
  return derive(parent, deadline);
}

std::pair<Context, CancelFunc> with_timeout(const Context& parent, Duration timeout) {
  return derive(parent, std::chrono::steady_clock::now() + timeout);
}

}  // namespace vln
