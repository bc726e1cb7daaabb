// A small cancellation context: cancel, deadline, parent -> child. Safe to
// use from any thread. Blocking calls take a Context and end early when it
// ends; contexts end with kCanceled or kDeadlineExceeded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace vln {

extern const Error kCanceled;          // "context canceled"
extern const Error kDeadlineExceeded;  // "context deadline exceeded"

using Duration = std::chrono::steady_clock::duration;
using SteadyTime = std::chrono::steady_clock::time_point;

class Context {
 public:
  // The background context: never ends, has no deadline.
  Context();

  bool done() const;
  // Why the context ended; empty while it runs.
  std::optional<Error> err() const;
  std::optional<SteadyTime> deadline() const;

  // Blocks until the context ends.
  void wait() const;
  // Blocks for d at most. Returns true when the context ended first (at
  // once when it had already ended).
  bool wait_for(Duration d) const;
  bool wait_until(SteadyTime t) const;

  // Runs fn once when the context ends, on the thread that ends it (at once,
  // on this thread, when it already has). Returns an id for remove_on_done;
  // 0 means fn already ran. The background context never calls fn.
  uint64_t on_done(std::function<void()> fn) const;
  // True when the callback was removed before it ran.
  bool remove_on_done(uint64_t id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
  friend std::pair<Context, std::function<void()>> derive(const Context&, std::optional<SteadyTime>);
};

// The cancel function may be called any number of times from any thread;
// calling it releases the context's resources (timer, link to the parent).
using CancelFunc = std::function<void()>;

Context background();
std::pair<Context, CancelFunc> with_cancel(const Context& parent);
std::pair<Context, CancelFunc> with_deadline(const Context& parent, SteadyTime deadline);
std::pair<Context, CancelFunc> with_timeout(const Context& parent, Duration timeout);

// Cancels on destruction: `auto [ctx, cancel] = ...; CancelGuard g(cancel);`
class CancelGuard {
 public:
  explicit CancelGuard(CancelFunc f) : f_(std::move(f)) {}
  ~CancelGuard() {
    if (f_) f_();
  }
  CancelGuard(const CancelGuard&) = delete;
  CancelGuard& operator=(const CancelGuard&) = delete;

 private:
  CancelFunc f_;
};

}  // namespace vln
