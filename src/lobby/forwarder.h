// The lobby messages of one room game on their way to the server. The
// helper's reader puts them on a bounded queue without ever waiting (a slow
// server must not hold up the reading of the helper's output); one task
// takes them off in order and sends them one after the other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/tasks.h"
#include "lobby/launch.h"

namespace vln::lobby {

class Forwarder {
 public:
  using SendFunc = std::function<void(const LobbyMsg&)>;
  static constexpr size_t kCapacity = 256;
  // How long a game's runner waits for the sending to finish.
  static constexpr Duration kWaitLimit = std::chrono::seconds(20);

  // Starts the forwarding task on tasks, which must outlive whatever send
  // reaches (the owner waits for its tasks before it goes). The task holds
  // the forwarder, so the caller may drop its pointer at any time; the task
  // ends once close() was called and the queue is empty.
  static std::shared_ptr<Forwarder> start(TaskGroup& tasks, SendFunc send, size_t capacity = kCapacity);

  // Puts a copy on the queue without waiting. A full queue drops it with the
  // log line "lobby: message queue full, dropped one"; after close() it is
  // dropped without a word. True when queued.
  bool push(const LobbyMsg& m);
  // No more messages; the task sends what is queued, then finishes.
  void close();
  // Waits until the task has sent everything after close(), at most limit.
  // True when it has; otherwise the task goes on sending on its own.
  bool waitDone(Duration limit);

  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

 private:
  Forwarder(SendFunc send, size_t capacity) : send_(std::move(send)), capacity_(capacity) {}
  void loop();

  SendFunc send_;
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<LobbyMsg> queue_;
  bool closed_ = false;
  bool done_ = false;
};

}  // namespace vln::lobby
