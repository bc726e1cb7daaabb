// Network namespaces for tests that run real overlay engines: a bridge in
// the test's own namespace (ctest runs these tests under `unshare -n`) with
// one namespace per player on it, and a thread that works inside one of
// them. Needs root.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <deque>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "base/exec.h"

namespace vln::devserver::testing {

inline Status sh(const std::string& cmd) {
  auto r = winexec::Run(background(), std::chrono::seconds(30), "sh", {"-c", cmd});
  if (!r.err) return fail(r.err.error());
  return {};
}

// True when a private namespace holds nothing but loopback: only then may
// a test build its bridge without touching the machine's own network.
inline bool privateNamespace() {
  // /proc/self/net follows the process's namespace (/sys/class/net
  // follows the one /sys was mounted in).
  std::ifstream dev("/proc/self/net/dev");
  std::string line;
  int n = 0;
  for (std::getline(dev, line), std::getline(dev, line); std::getline(dev, line);) {
    auto name = std::string(trimSpace(line.substr(0, line.find(':'))));
    if (name != "lo") return false;
    ++n;
  }
  return n == 1;
}

// The bridge vlnbr0 (10.99.0.1/24) and player namespaces on it (player i at
// 10.99.0.(i+2)). Namespace names are global on the machine, so each test
// suite names its own with a prefix of its own; everything goes with the
// object, also when the test failed half-way.
class NetLab {
 public:
  static constexpr const char* kBridgeIP = "10.99.0.1";

  NetLab(std::string prefix, std::string tag) : prefix_(std::move(prefix)), tag_(std::move(tag)) {}
  ~NetLab() {
    for (const auto& ns : namespaces_) (void)sh("ip netns del " + ns);
    std::string links;
    for (size_t i = 0; i < namespaces_.size(); ++i) links += "ip link del vlnv" + std::to_string(i) + "; ";
    (void)sh(links + "ip link del vlnbr0");
  }
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  Status build(int players) {
    removeStale();
    if (auto st = sh("ip link set lo up && ip link add vlnbr0 type bridge && ip addr add 10.99.0.1/24 dev vlnbr0 && "
                     "ip link set vlnbr0 up");
        !st) {
      return st;
    }
    for (int i = 0; i < players; ++i) {
      std::string name = ns(i), veth = "vlnv" + std::to_string(i);
      namespaces_.push_back(name);
      auto st = sh(fmt::format("ip netns add {0} && ip link add {1} type veth peer name {1}p && "
                               "ip link set {1}p netns {0} && ip link set {1} master vlnbr0 && ip link set {1} up && "
                               "ip netns exec {0} sh -c 'ip link set lo up && ip addr add 10.99.0.{2}/24 dev {1}p && "
                               "ip link set {1}p up'",
                               name, veth, i + 2));
      if (!st) return st;
    }
    return {};
  }

  // Namespaces of this prefix left by a run that died before cleaning up
  // (the tag starts with the pid of the run that made them).
  void removeStale() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
      std::string name = e.path().filename().string();
      if (!name.starts_with(prefix_)) continue;
      std::string rest = name.substr(prefix_.size());
      size_t digits = 0;
      while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
      if (digits == 0) continue;
      if (::kill(std::stoi(rest.substr(0, digits)), 0) != 0 && errno == ESRCH) (void)sh("ip netns del " + name);
    }
  }

  std::string ns(int i) const { return prefix_ + tag_ + char('a' + i); }
  static std::string underlayIP(int i) { return "10.99.0." + std::to_string(i + 2); }
  // Runs a shell command inside player i's namespace.
  Status in(int i, const std::string& cmd) { return sh(fmt::format("ip netns exec {} {}", ns(i), cmd)); }

 private:
  std::string prefix_, tag_;
  std::vector<std::string> namespaces_;
};

// A thread that lives in a named network namespace: sockets it opens and
// processes it starts belong there. Code that must act as a player on that
// namespace's machine runs through run().
class NsThread {
 public:
  explicit NsThread(const std::string& ns) {
    std::promise<bool> entered;
    auto f = entered.get_future();
    thread_ = std::thread([this, ns, &entered] {
      int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) ::close(fd);
      entered.set_value(ok);
      if (ok) loop();
    });
    ok_ = f.get();
    if (!ok_) thread_.join();
  }
  ~NsThread() {
    if (!ok_) return;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool ok() const { return ok_; }

  // Runs fn on the thread and gives its result.
  template <class F>
  auto run(F fn) -> decltype(fn()) {
    return async(std::move(fn)).get();
  }
  // Runs fn on the thread; the future gives its result.
  template <class F>
  auto async(F fn) -> std::future<decltype(fn())> {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto f = task->get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back([task] { (*task)(); });
    }
    cv_.notify_all();
    return f;
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::thread thread_;
  bool ok_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
};

}  // namespace vln::devserver::testing
