#include "softether.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fmt/format.h>
#include <future>

#include "auth.h"
#include "base/encoding.h"
#include "base/errorf.h"
#include "base/log.h"

extern char** environ;

namespace vln::devserver {

namespace fs = std::filesystem;
using errors::errorf;

namespace {

// SoftEther's error codes that mean "already so".
constexpr int kObjectNotFound = 29;
constexpr int kHubExists = 57;
constexpr int kUserExists = 66;

// The tail of a long output: enough to see what went wrong.
std::string tail(std::string_view s) {
  s = trimSpace(s);
  if (s.size() > 2000) s = s.substr(s.size() - 2000);
  return std::string(s);
}

struct Child {
  pid_t pid = -1;
  int in = -1, out = -1;
};

// Starts program with args in a process group of its own, its standard
// input and output (with errors) on pipes.
Result<Child> spawn(const std::string& program, const std::vector<std::string>& args) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return fail(errorf("pipe: {}", std::strerror(errno)));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return fail(errorf("pipe: {}", std::strerror(errno)));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return fail(errorf("start {}: {}", program, std::strerror(rc)));
  }
  return Child{pid, in[1], out[0]};
}

}  // namespace

std::string maskPasswords(std::string_view text) {
  std::string out;
  constexpr std::string_view opt = "/password:";
  size_t i = 0;
  while (i < text.size()) {
    bool match = text.size() - i >= opt.size();
    for (size_t k = 0; match && k < opt.size(); ++k) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == opt[k];
    }
    if (!match) {
      out.push_back(text[i++]);
      continue;
    }
    out.append(text.substr(i, opt.size()));
    out += "***";
    i += opt.size();
    while (i < text.size() && text[i] != ' ' && text[i] != '\n' && text[i] != '\r' && text[i] != '"') ++i;
  }
  return out;
}

std::vector<std::pair<std::string, int>> vpncmdResults(std::string_view output) {
  std::vector<std::pair<std::string, int>> out;
  while (!output.empty()) {
    auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The prompt before each command: "VPN Server>" or "VPN Server/HUB>".
    if (line.starts_with("VPN Server")) {
      auto gt = line.find('>');
      if (gt != std::string_view::npos && gt + 1 < line.size()) {
        std::string_view cmd = line.substr(gt + 1);
        out.emplace_back(std::string(cmd.substr(0, cmd.find(' '))), 0);
        continue;
      }
    }
    constexpr std::string_view marker = "Error occurred. (Error code: ";
    if (auto p = line.find(marker); p != std::string_view::npos && !out.empty()) {
      out.back().second = std::atoi(std::string(line.substr(p + marker.size())).c_str());
      if (out.back().second == 0) out.back().second = -1;
    }
  }
  return out;
}

std::string vpncmdTime(int64_t unix) {
  time_t t = static_cast<time_t>(unix);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string SoftEtherHubs::userName(int64_t player) { return fmt::format("vln-{}", player); }

Result<std::unique_ptr<SoftEtherHubs>> SoftEtherHubs::open(const fs::path& dir, SoftEtherOptions opts) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("create {}: {}", dir.string(), ec.message()));
  fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) return fail(fmt::format("chmod {}: {}", dir.string(), ec.message()));
  // Command files of a run that died before removing them.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().starts_with("cmd-")) fs::remove(e.path(), ec);
  }
  return std::unique_ptr<SoftEtherHubs>(new SoftEtherHubs(dir, std::move(opts)));
}

SoftEtherHubs::SoftEtherHubs(fs::path dir, SoftEtherOptions opts) : dir_(std::move(dir)), opts_(std::move(opts)) {
  worker_ = std::thread([this] { loop(); });
}

SoftEtherHubs::~SoftEtherHubs() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

int64_t SoftEtherHubs::now() const {
  if (opts_.now) return opts_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void SoftEtherHubs::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

void SoftEtherHubs::loop() {
  std::unique_lock lock(mu_);
  while (true) {
    if (queue_.empty() && stop_) return;
    if (queue_.empty()) {
      // With the system clock the worker itself ends users on time; a
      // test's clock is driven by the test through removeExpired().
      if (!opts_.now && !issued_.empty()) {
        int64_t next = INT64_MAX;
        for (const auto& [key, until] : issued_) next = std::min(next, until);
        auto at = std::chrono::system_clock::time_point(std::chrono::seconds(next));
        if (cv_.wait_until(lock, at, [&] { return stop_ || !queue_.empty(); })) continue;
        lock.unlock();
        removeExpired();
        lock.lock();
        continue;
      }
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      continue;
    }
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
    cv_.notify_all();
  }
}

void SoftEtherHubs::flush() {
  std::promise<void> done;
  auto f = done.get_future();
  post([&] { done.set_value(); });
  f.wait();
}

Result<VpncmdRun> SoftEtherHubs::run(const std::string& hub, const std::vector<std::string>& commands) {
  // The batch goes through a file only we can read.
  std::string path = (dir_ / "cmd-XXXXXX").string();
  int fd = ::mkstemp(path.data());
  if (fd < 0) return fail(errorf("mkstemp {}: {}", path, std::strerror(errno)));
  struct Remove {
    std::string p;
    ~Remove() { ::unlink(p.c_str()); }
  } removeFile{path};
  std::string text;
  if (!hub.empty()) text += "Hub " + hub + "\n";
  for (const auto& c : commands) text += c + "\n";
  bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) return fail(errorf("write {}: {}", path, std::strerror(errno)));

  const std::vector<std::string> args = {opts_.admin, "/server", "/IN:" + path};
  const std::string shown = fmt::format("{} {} /server", opts_.vpncmd, opts_.admin);
  auto child = spawn(opts_.vpncmd, args);
  if (!child) return fail(child.error());
  // The administrator password is the first thing vpncmd reads when the
  // server asks for one; a server without one never reads it.
  std::string secret = opts_.adminPassword + "\n";
  {
    // A vpncmd that ends before it reads (an unreachable server) leaves a
    // pipe without reader: the write must fail, not raise SIGPIPE, which
    // ends a process that keeps its default action (the test programs; the
    // dev server's main ignores it).
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    if (::write(child->in, secret.data(), secret.size()) < 0 && errno == EPIPE) {
      const timespec now{0, 0};
      (void)sigtimedwait(&pipeOnly, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  ::close(child->in);

  std::string raw;
  const auto deadline = std::chrono::steady_clock::now() + opts_.limit;
  std::string failure;
  char buf[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure = fmt::format("no answer within {} s", opts_.limit.count() / 1000);
      break;
    }
    pollfd p{child->out, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    ssize_t got = ::read(child->out, buf, sizeof buf);
    if (got <= 0) break;
    raw.append(buf, static_cast<size_t>(got));
    // A refused password makes vpncmd ask again for ever.
    if (raw.find("Access has been denied") != std::string::npos) {
      failure = "the VPN server refused the administrator password";
      break;
    }
  }
  if (!failure.empty()) ::kill(-child->pid, SIGKILL);
  ::close(child->out);
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  VpncmdRun r{maskPasswords(raw), {}};
  if (!failure.empty()) return fail(errorf("{}: {}: {}", shown, failure, tail(r.output)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(errorf("{}: exit status {}: {}", shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1, tail(r.output)));
  }
  if (r.output.find("Connection has been established") == std::string::npos) {
    return fail(errorf("{}: no connection to the VPN server: {}", shown, tail(r.output)));
  }
  r.results = vpncmdResults(r.output);
  if (!hub.empty()) {
    if (r.results.empty() || r.results.front().first != "Hub" || r.results.front().second != 0) {
      return fail(errorf("{}: hub {} cannot be selected: {}", shown, hub, tail(r.output)));
    }
    r.results.erase(r.results.begin());
  }
  if (r.results.size() != commands.size()) {
    return fail(errorf("{}: {} of {} commands answered: {}", shown, r.results.size(), commands.size(), tail(r.output)));
  }
  return r;
}

// The error of the batch's first command whose code is neither 0 nor one
// of the ones allowed for it.
static Status firstFailure(const VpncmdRun& r, const std::vector<std::vector<int>>& allowed) {
  for (size_t i = 0; i < r.results.size(); ++i) {
    const auto& [cmd, code] = r.results[i];
    if (code == 0) continue;
    if (i < allowed.size() && std::find(allowed[i].begin(), allowed[i].end(), code) != allowed[i].end()) continue;
    return fail(errorf("vpncmd {}: error code {}: {}", cmd, code, tail(r.output)));
  }
  return {};
}

Status SoftEtherHubs::prepareHub(const std::string& hub) {
  std::promise<Status> done;
  auto f = done.get_future();
  post([&] {
    // The hub's own administrator password is never used: this server
    // administers the whole VPN server.
    auto hubPassword = auth::generatePassword();
    if (!hubPassword) return done.set_value(fail(hubPassword.error()));
    auto made = run("", {"HubCreate " + hub + " /PASSWORD:" + *hubPassword});
    if (!made) return done.set_value(fail(made.error()));
    if (auto st = firstFailure(*made, {{kHubExists}}); !st) return done.set_value(st);
    auto list = run(hub, {"UserList"});
    if (!list) return done.set_value(fail(list.error()));
    if (auto st = firstFailure(*list, {}); !st) return done.set_value(st);
    // Rows "User Name |vln-…" are users an earlier run issued.
    std::vector<std::string> stale;
    std::string_view out = list->output;
    while (!out.empty()) {
      auto nl = out.find('\n');
      std::string_view line = trimSpace(out.substr(0, nl));
      out = nl == std::string_view::npos ? std::string_view{} : out.substr(nl + 1);
      auto bar = line.find('|');
      if (bar == std::string_view::npos || trimSpace(line.substr(0, bar)) != "User Name") continue;
      auto name = trimSpace(line.substr(bar + 1));
      if (name.starts_with("vln-")) stale.push_back("UserDelete " + std::string(name));
    }
    if (stale.empty()) return done.set_value(Status{});
    auto del = run(hub, stale);
    if (!del) return done.set_value(fail(del.error()));
    done.set_value(firstFailure(*del, std::vector<std::vector<int>>(stale.size(), {kObjectNotFound})));
  });
  return f.get();
}

Result<SoftEtherAccount> SoftEtherHubs::issue(const std::string& hub, int64_t player, int64_t expires) {
  auto password = auth::generatePassword();
  if (!password) return fail(password.error());
  SoftEtherAccount acct{userName(player), *password};
  std::promise<Status> done;
  auto f = done.get_future();
  post([&] {
    auto r = run(hub, {"UserCreate " + acct.username + " /GROUP:none /REALNAME:none /NOTE:none",
                       "UserPasswordSet " + acct.username + " /PASSWORD:" + acct.password,
                       "UserExpiresSet " + acct.username + " \"/EXPIRES:" + vpncmdTime(expires) + "\""});
    if (!r) return done.set_value(fail(r.error()));
    // A renewal finds its user there already.
    auto st = firstFailure(*r, {{kUserExists}});
    if (st) {
      std::lock_guard lock(mu_);
      issued_[{hub, acct.username}] = expires;
    }
    done.set_value(st);
  });
  if (auto st = f.get(); !st) return fail(st.error());
  return acct;
}

void SoftEtherHubs::remove(const std::string& hub, int64_t player) {
  std::string user = userName(player);
  post([this, hub, user] {
    {
      std::lock_guard lock(mu_);
      issued_.erase({hub, user});
    }
    auto r = run(hub, {"UserDelete " + user});
    Status st = r ? firstFailure(*r, {{kObjectNotFound}}) : fail(r.error());
    if (!st) log::printf("devserver: softether: remove {} from {}: {}", user, hub, st.error().text());
  });
}

void SoftEtherHubs::removeExpired() {
  std::vector<std::pair<std::string, std::string>> gone;
  {
    std::lock_guard lock(mu_);
    const int64_t t = now();
    for (auto it = issued_.begin(); it != issued_.end();) {
      if (it->second <= t) {
        gone.push_back(it->first);
        it = issued_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& [hub, user] : gone) {
    post([this, hub, user] {
      // Renewed meanwhile: the user stays.
      {
        std::lock_guard lock(mu_);
        if (issued_.contains({hub, user})) return;
      }
      auto r = run(hub, {"UserDelete " + user});
      Status st = r ? firstFailure(*r, {{kObjectNotFound}}) : fail(r.error());
      if (!st) log::printf("devserver: softether: expire {} on {}: {}", user, hub, st.error().text());
    });
  }
}

}  // namespace vln::devserver
