// Stand-ins for the window and a network provider in the App tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace vln::app::testing {

using namespace std::chrono_literals;

// The page: every event, every opened address.
class RecordingShell : public Shell {
 public:
  struct Event {
    std::string name;
    Json payload;
  };
  void Emit(const std::string& name, const Json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({name, payload});
    cv_.notify_all();
  }
  void OpenURL(const std::string& url) override {
    std::lock_guard lock(mu_);
    urls_.push_back(url);
  }
  // The folder dialog: answers with `chosen` (or fails with `chooseErr`)
  // and keeps what it was asked.
  Result<std::string> ChooseFolder(const std::string& title, const std::string& startDir) override {
    std::lock_guard lock(mu_);
    askedTitle = title;
    askedStart = startDir;
    ++dialogs;
    if (chooseErr) return fail(*chooseErr);
    return chosen;
  }
  std::string chosen;
  std::optional<std::string> chooseErr;
  std::string askedTitle, askedStart;
  int dialogs = 0;
  void Reload() override { ++reloads; }
  std::atomic<int> reloads{0};

  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> n;
    for (const auto& e : events()) n.push_back(e.name);
    return n;
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mu_);
    return urls_;
  }
  // The first event of that name (waiting up to 10 s).
  std::optional<Event> waitFor(const std::string& name, size_t nth = 1) {
    std::unique_lock lock(mu_);
    std::optional<Event> found;
    cv_.wait_for(lock, 10s, [&] {
      size_t seen = 0;
      for (const auto& e : events_) {
        if (e.name == name && ++seen == nth) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  size_t count(const std::string& name) {
    size_t n = 0;
    for (const auto& e : events()) n += e.name == name;
    return n;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
    urls_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::vector<std::string> urls_;
};

// A provider that only counts what is asked of it.
class FakeNet : public vpn::Network {
 public:
  vln::Status Connect(const Context&, protocol::VPNCredential, const vpn::Progress&) override { return {}; }
  vln::Status Disconnect(const Context&) override {
    ++disconnects;
    return {};
  }
  vln::Status Prepare(const Context&, const vpn::Progress&) override { return {}; }
  vpn::Status State(const Context&) override { return {}; }
  std::atomic<int> disconnects{0};
};

}  // namespace vln::app::testing
