// Owned background tasks: every thread that a unit starts for work that
// outlives a call is started through a TaskGroup, so that shutdown and tests
// can wait until all of it has ended instead of leaving threads behind that
// still reach into a destroyed object.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace vln {

class TaskGroup {
 public:
  TaskGroup() = default;
  // Waits for every task.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs fn on a thread of its own. Tasks may start further tasks.
  void go(std::function<void()> fn);
  // Waits until every task started so far, and every task those start, has
  // ended. Never from one of the group's own tasks.
  void wait();
  // Tasks that have not ended yet.
  size_t running() const;

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };
  mutable std::mutex mu_;
  std::list<Task> tasks_;
  size_t running_ = 0;
};

}  // namespace vln
