// Crashes in the middle of our own file operations, for tests.
//
// A scenario (an update exchange, a bundle install, a settings write, a
// patch) runs in a child process once per file operation it makes through
// base/files (each flush of a file, flush of a folder and rename, as
// files::setTrace reports them; a hard link is one too); the child ends at once (_exit, no clean-up
// of any kind) right after that operation, and once more after the whole
// scenario. For each of those states the check runs in the test's process
// on the folder as the child left it, and a second time as a power loss
// would leave it: every file that is new or changed since the start but
// was never flushed (no "sync" of it, or of the file renamed onto it) has
// lost its bytes and is empty. The check says whether the next start works
// and nothing the user had is lost.
//
// Linux only (fork). The scenario's threads other than the calling one do
// not exist in the child: scenarios do their file work on the calling
// thread (a test server of the parent keeps answering the child over its
// shared listening socket).
#pragma once

namespace vln::testing {
// The reason the crash tests skip on Windows.
inline constexpr const char* kNoFork =
    "the crash harness forks a copy of the running test, which Windows cannot do";
}  // namespace vln::testing

#ifndef _WIN32

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"

namespace vln::testing {

struct CrashPoint {
  int after = 0;        // operations done before the crash (all of them: the end)
  std::string op;       // the last one: "sync", "syncdir", "rename", or "end"
  std::string a, b;     // its paths
  bool unflushedLost = false;  // the power-loss variant
  std::string describe() const {
    std::string s;
    if (op == "end") {
      s = "crash after the scenario's end (" + std::to_string(after) + " operations)";
    } else {
      s = "crash after operation " + std::to_string(after) + " (" + op + " " + a;
      if (!b.empty()) s += " -> " + b;
      s += ")";
    }
    if (unflushedLost) s += ", unflushed bytes lost";
    return s;
  }
};

class CrashSim {
 public:
  using Fn = std::function<void()>;
  using Check = std::function<void(const CrashPoint&)>;

  // root: the folder the scenario works in (every file it touches is below
  // it); prepare: makes the state before the scenario (called before every
  // run, after root was emptied).
  CrashSim(std::filesystem::path root, Fn prepare, Fn scenario)
      : root_(std::move(root)), prepare_(std::move(prepare)), scenario_(std::move(scenario)) {}

  // Runs every crash point; returns how many operations the scenario made.
  int run(const Check& check) {
    std::vector<Event> all = record(-1);
    for (int n = 1; n <= static_cast<int>(all.size()) + 1; ++n) {
      reset();
      auto before = snapshot();
      std::vector<Event> seen = record(n);
      CrashPoint p;
      p.after = static_cast<int>(seen.size());
      if (n <= static_cast<int>(all.size()) && !seen.empty()) {
        p.op = seen.back().op;
        p.a = seen.back().a;
        p.b = seen.back().b;
      } else {
        p.op = "end";
      }
      check(p);
      // The check may have changed the folder (a second start repairs):
      // the power-loss variant starts again from the same crash.
      reset();
      before = snapshot();
      seen = record(n);
      if (loseUnflushed(before, seen)) {
        p.unflushedLost = true;
        check(p);
      }
    }
    return static_cast<int>(all.size());
  }

 private:
  struct Event {
    std::string op, a, b;
  };

  void reset() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    std::filesystem::create_directories(root_);
    prepare_();
  }

  // Runs the scenario in a child that ends right after operation `stopAt`
  // (-1: never), and returns the operations it made, in order.
  std::vector<Event> record(int stopAt) {
    if (stopAt < 0) reset();
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      int wfd = fds[1];
      int count = 0;
      files::setTrace([&](std::string_view op, const std::filesystem::path& a, const std::filesystem::path& b) {
        std::string line = std::string(op) + '\t' + a.string() + '\t' + b.string() + '\n';
        (void)!::write(wfd, line.data(), line.size());
        if (++count == stopAt) ::_exit(0);
      });
      scenario_();
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<Event> events;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      Event e;
      std::istringstream fields(line);
      std::getline(fields, e.op, '\t');
      std::getline(fields, e.a, '\t');
      std::getline(fields, e.b, '\t');
      events.push_back(std::move(e));
    }
    return events;
  }

  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
      if (it->is_regular_file(ec)) {
        std::ifstream f(it->path(), std::ios::binary);
        files[it->path().string()] = std::string(std::istreambuf_iterator<char>(f), {});
      }
    }
    return files;
  }

  // Empties every file that is new or changed and was never flushed; true
  // when there was one. A file that was on disk at the start keeps its
  // bytes through renames and second names (links): a rename moves a name,
  // not data, so a start file renamed over another still has its bytes.
  bool loseUnflushed(const std::map<std::string, std::string>& before, const std::vector<Event>& seen) {
    struct Name {
      bool flushed = false;
      std::string startName;  // the name its bytes had at the start, if any
    };
    std::map<std::string, Name> names;
    for (const auto& entry : before) names[entry.first] = Name{false, entry.first};
    for (const auto& e : seen) {
      if (e.op == "sync") {
        names[e.a].flushed = true;
      } else if (e.op == "rename" || e.op == "link") {
        const bool move = e.op == "rename";
        auto it = names.find(e.a);
        Name n = it != names.end() ? it->second : Name{};
        if (move && it != names.end()) names.erase(it);
        names[e.b] = n;
        if (!move) continue;
        // A folder's rename takes its files along.
        const std::string from = e.a + "/", to = e.b + "/";
        std::vector<std::string> inside;
        for (const auto& entry : names) {
          if (entry.first.starts_with(from)) inside.push_back(entry.first);
        }
        for (const auto& name : inside) {
          auto node = names.extract(name);
          node.key() = to + name.substr(from.size());
          names.insert(std::move(node));
        }
      }
    }
    bool any = false;
    for (const auto& [path, data] : snapshot()) {
      auto old = before.find(path);
      bool changed = old == before.end() || old->second != data;
      if (!changed || data.empty()) continue;
      if (auto n = names.find(path); n != names.end()) {
        if (n->second.flushed) continue;
        auto at = before.find(n->second.startName);
        if (at != before.end() && at->second == data) continue;
      }
      std::ofstream(path, std::ios::binary | std::ios::trunc);
      any = true;
    }
    return any;
  }

  std::filesystem::path root_;
  Fn prepare_, scenario_;
};

}  // namespace vln::testing

#endif
