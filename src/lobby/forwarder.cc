#include "lobby/forwarder.h"

#include "base/log.h"

namespace vln::lobby {

std::shared_ptr<Forwarder> Forwarder::start(TaskGroup& tasks, SendFunc send, size_t capacity) {
  std::shared_ptr<Forwarder> f(new Forwarder(std::move(send), capacity));
  tasks.go([f] { f->loop(); });
  return f;
}

bool Forwarder::push(const LobbyMsg& m) {
  {
    std::lock_guard lock(mu_);
    // Nothing arrives after close(): the helper has ended by then.
    if (closed_) return false;
    if (queue_.size() < capacity_) {
      queue_.push_back(m);
      changed_.notify_all();
      return true;
    }
  }
  log::line("lobby: message queue full, dropped one");
  return false;
}

void Forwarder::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

bool Forwarder::waitDone(Duration limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [this] { return done_; });
}

void Forwarder::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) break;
    LobbyMsg m = std::move(queue_.front());
    queue_.pop_front();
    // Sending waits on the server: never with the lock held, so push()
    // stays immediate.
    lock.unlock();
    send_(m);
    lock.lock();
  }
  done_ = true;
  changed_.notify_all();
}

}  // namespace vln::lobby
