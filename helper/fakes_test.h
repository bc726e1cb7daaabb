// A DirectPlay and a System for the command tests. Time moves only when the
// code under test sleeps, waits on the game or enumerates (a real
// enumeration waits its whole time-out), so minutes of searching and
// watching run in microseconds and every step lands on a known time.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper/dplay.h"
#include "helper/system.h"

namespace vln::helper::testing {

class FakeSystem : public System {
 public:
  struct Proc {
    uint32_t pid = 0;
    std::string exeName;
    WallTime created;                 // also when it shows up in the list
    std::optional<SteadyTime> ended;  // gone from then on
    bool queryable = true;            // creation time readable
    bool openable = true;             // can be opened for waiting
  };

  SteadyTime now() override { return steady_; }
  WallTime wallNow() override { return wall_; }
  void sleep(Millis d) override {
    ++sleeps;
    advance(d);
  }
  std::vector<ProcessEntry> processes() override {
    ++lookups;
    std::vector<ProcessEntry> out;
    if (!snapshotWorks) return out;
    for (const Proc& p : procs) {
      if (alive(p)) out.push_back({p.pid, p.exeName});
    }
    return out;
  }
  std::optional<WallTime> creationTime(uint32_t pid) override {
    const Proc* p = find(pid);
    if (p == nullptr || !alive(*p) || !p->queryable) return std::nullopt;
    return p->created;
  }
  std::unique_ptr<WatchedProcess> open(uint32_t pid) override;

  void advance(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return;
    steady_ += std::chrono::duration_cast<SteadyTime::duration>(d);
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  }
  // A process that shows up `after` from now (created then).
  Proc& spawn(uint32_t pid, std::string name, std::chrono::nanoseconds after = {}) {
    Proc& p = procs.emplace_back();
    p.pid = pid;
    p.exeName = std::move(name);
    p.created = wall_ + std::chrono::duration_cast<WallTime::duration>(after);
    return p;
  }
  Proc* find(uint32_t pid) {
    for (Proc& p : procs) {
      if (p.pid == pid) return &p;
    }
    return nullptr;
  }
  bool alive(const Proc& p) const { return p.created <= wall_ && (!p.ended || *p.ended > steady_); }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_ - start_);
  }
  SteadyTime at(std::chrono::nanoseconds d) const {
    return start_ + std::chrono::duration_cast<SteadyTime::duration>(d);
  }

  std::deque<Proc> procs;
  bool snapshotWorks = true;
  int sleeps = 0;
  int lookups = 0;
  int waits = 0;

 private:
  SteadyTime start_ = SteadyTime{} + std::chrono::hours(1000);
  SteadyTime steady_ = start_;
  WallTime wall_ = WallTime{} + std::chrono::hours(24 * 365 * 56);
};

class FakeWatched : public WatchedProcess {
 public:
  FakeWatched(FakeSystem& sys, uint32_t pid) : sys_(sys), pid_(pid) {}
  bool waitEnded(Millis d) override {
    ++sys_.waits;
    const auto* p = sys_.find(pid_);
    if (p->ended && *p->ended <= sys_.now() + d) {
      sys_.advance(*p->ended - sys_.now());
      return true;
    }
    sys_.advance(d);
    return false;
  }

 private:
  FakeSystem& sys_;
  uint32_t pid_;
};

inline std::unique_ptr<WatchedProcess> FakeSystem::open(uint32_t pid) {
  Proc* p = find(pid);
  if (p == nullptr || !alive(*p) || !p->openable) return nullptr;
  return std::make_unique<FakeWatched>(*this, pid);
}

// What the fake DirectPlay saw, in order: "register", "lobby", "address
// <host>", "enumerator", "sessions", "run", "receive", "enumerator closed",
// "lobby released", ...
using Trace = std::vector<std::string>;

class FakeDirectPlay : public DirectPlay {
 public:
  explicit FakeDirectPlay(FakeSystem& sys) : sys_(sys) {}

  // Scripted behaviour.
  std::optional<Error> initError;
  std::optional<Error> registerError;
  std::optional<Error> lobbyError;
  std::optional<Error> addressError;
  std::optional<Error> enumeratorError;
  std::optional<Error> sessionsError;
  std::optional<Error> runError;
  std::optional<Error> hostError;
  // The sessions seen by each pass; the last entry repeats.
  std::vector<std::vector<Session>> passes;
  // How long one enumeration pass takes; the time-out when unset.
  std::optional<Millis> passTime;
  // What Run starts: the game process (shows up after startDelay, ends
  // runFor after that; never when unset).
  std::string gameName = "Empiresx.exe";
  uint32_t gamePid = 4242;
  bool startGame = true;
  Millis startDelay{1500};
  std::optional<Millis> runFor = Millis(2000);
  bool gameOpenable = true;
  uint32_t appId = 77;
  // Lobby messages: each becomes receivable at its time (from the start).
  struct Scripted {
    Millis at;
    Result<std::optional<LobbyMessage>> result;
  };
  std::deque<Scripted> messages;

  // What was seen.
  Trace trace;
  std::vector<RegistryValue> registered;
  std::optional<LaunchSettings> launched;
  std::string runAddress;
  std::string enumeratorAddress;
  std::vector<uint32_t> sessionTimeouts;
  int initCalls = 0;

  Status Init() override {
    ++initCalls;
    if (initError) return fail(*initError);
    return {};
  }
  Result<std::unique_ptr<Lobby>> NewLobby() override;
  Result<std::unique_ptr<Enumerator>> NewEnumerator(std::string_view address) override;
  Result<CloseFunc> HostTestSession(std::string_view address, const Guid& application,
                                    std::string_view sessionName) override {
    trace.push_back("host " + std::string(sessionName) + " at " + std::string(address) +
                    (application == kAoeApplication ? " aoe" : " ?"));
    if (hostError) return fail(*hostError);
    return CloseFunc([this] { trace.push_back("host closed"); });
  }
  Status RegisterAOE(std::string_view dir, std::string_view exe, std::string_view args) override {
    trace.push_back("register");
    if (registerError) return fail(*registerError);
    registered = aoeRegistryValues(dir, exe, args);
    return {};
  }

  FakeSystem& sys_;
  size_t pass_ = 0;
};

// Addresses are readable texts here: "addr:<host>".
class FakeLobby : public Lobby {
 public:
  explicit FakeLobby(FakeDirectPlay& dp) : dp_(dp) {}
  ~FakeLobby() override { dp_.trace.push_back("lobby released"); }
  Result<std::string> TCPAddress(std::string_view host) override {
    dp_.trace.push_back("address " + std::string(host));
    if (dp_.addressError) return fail(*dp_.addressError);
    return "addr:" + std::string(host);
  }
  Result<uint32_t> Run(const LaunchSettings& settings, std::string_view address) override {
    dp_.trace.push_back("run");
    if (dp_.runError) return fail(*dp_.runError);
    dp_.launched = settings;
    dp_.runAddress = std::string(address);
    if (dp_.startGame) {
      auto& p = dp_.sys_.spawn(dp_.gamePid, dp_.gameName, dp_.startDelay);
      p.openable = dp_.gameOpenable;
      if (dp_.runFor) p.ended = dp_.sys_.now() + dp_.startDelay + *dp_.runFor;
    }
    return dp_.appId;
  }
  Result<std::optional<LobbyMessage>> Receive(uint32_t appId) override {
    dp_.trace.push_back("receive " + std::to_string(appId));
    if (dp_.messages.empty() || dp_.sys_.at(dp_.messages.front().at) > dp_.sys_.now()) {
      return std::optional<LobbyMessage>();
    }
    auto r = dp_.messages.front().result;
    dp_.messages.pop_front();
    return r;
  }

 private:
  FakeDirectPlay& dp_;
};

class FakeEnumerator : public Enumerator {
 public:
  explicit FakeEnumerator(FakeDirectPlay& dp) : dp_(dp) {}
  ~FakeEnumerator() override { dp_.trace.push_back("enumerator closed"); }
  Result<std::vector<Session>> Sessions(const Guid& application, uint32_t timeoutMs) override {
    dp_.trace.push_back(application == kAoeApplication ? "sessions" : "sessions ?");
    dp_.sessionTimeouts.push_back(timeoutMs);
    dp_.sys_.advance(dp_.passTime ? *dp_.passTime : Millis(timeoutMs));
    if (dp_.sessionsError) return fail(*dp_.sessionsError);
    if (dp_.passes.empty()) return std::vector<Session>{};
    const size_t i = std::min(dp_.pass_, dp_.passes.size() - 1);
    ++dp_.pass_;
    return dp_.passes[i];
  }

 private:
  FakeDirectPlay& dp_;
};

inline Result<std::unique_ptr<Lobby>> FakeDirectPlay::NewLobby() {
  trace.push_back("lobby");
  if (lobbyError) return fail(*lobbyError);
  return std::make_unique<FakeLobby>(*this);
}

inline Result<std::unique_ptr<Enumerator>> FakeDirectPlay::NewEnumerator(std::string_view address) {
  trace.push_back("enumerator");
  enumeratorAddress = std::string(address);
  if (enumeratorError) return fail(*enumeratorError);
  return std::make_unique<FakeEnumerator>(*this);
}

}  // namespace vln::helper::testing
