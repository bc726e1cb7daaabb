#include "base/tasks.h"

#include "platform/thread.h"

namespace vln {

TaskGroup::~TaskGroup() { wait(); }

void TaskGroup::go(std::function<void()> fn) {
  std::list<Task> finished;
  {
    std::lock_guard lock(mu_);
    // Threads that have ended are joined here, so a long-lived group does
    // not collect one entry per task it ever ran.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), tasks_, it);
      it = next;
    }
    auto& task = tasks_.emplace_back();
    ++running_;
    task.thread = std::thread([this, &task, fn = std::move(fn)] {
      // A task that runs for long (a loop) names itself after its work.
      platform::nameThread("vln-task");
      fn();
      std::lock_guard inner(mu_);
      task.done = true;
      --running_;
    });
  }
  for (auto& t : finished) t.thread.join();
}

void TaskGroup::wait() {
  for (;;) {
    std::list<Task> taken;
    {
      std::unique_lock lock(mu_);
      if (tasks_.empty()) return;
      taken.splice(taken.end(), tasks_);
    }
    for (auto& t : taken) t.thread.join();
  }
}

size_t TaskGroup::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace vln
