// Linux: players run the game under Wine, so its window and chat box belong
// to Wine's window system, out of reach of this native program. The box and
// the chat typing of ingame/windows run inside the game's Wine prefix
// instead, as "vln-lobby overlay" (the 32-bit lobby helper the client
// already carries and starts there), driven with the line protocol of
// ingame/remote.h over the program's standard input and output.
//
// The program starts at the first call that needs it and again after it
// died; every answer has a time limit (the network loop must not hang on
// Wine), after which the program is killed and the call fails. Without
// Wine every call is refused, and the log says so once.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "game/wine.h"
#include "ingame/ingame.h"
#include "ingame/remote.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace vln::ingame {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const Error ErrNotAvailable = errors::New("ping overlay: not available on this platform");

void logUnavailableOnce() {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) log::line(ErrNotAvailable.text());
}

std::string seconds(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

// One run of the program in Wine. Its output is read on a thread of its
// own into a queue of lines, so an answer is awaited with a time limit.
class Program {
 public:
  enum class Failure { None, Gone, Slow };

  static Result<std::unique_ptr<Program>> start(const std::string& prefix, const std::filesystem::path& exe) {
    // The same start as the lobby run's: the prefix that holds the game.
    auto p = platform::Process::start("env", {"WINEPREFIX=" + prefix, "wine", exe.string(), "overlay"},
                                      platform::Process::ErrorOutput::Null, platform::Process::Input::Pipe);
    if (!p) return fail(p.error());
    return std::unique_ptr<Program>(new Program(std::move(*p), prefix));
  }

  ~Program() { stop(0ms); }

  const std::string& prefix() const { return prefix_; }

  // True once the program's output has ended: it is gone.
  bool ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }

  // Writes one command and returns the answer line. A program that is gone,
  // or gives no answer within the limit (then killed), is a failure.
  Result<std::string> exchange(const std::string& command, std::chrono::milliseconds within, Failure& why) {
    why = Failure::None;
    if (auto st = proc_->write(command + "\n"); !st) {
      why = Failure::Gone;
      return fail(errors::wrap(st.error(), "ping overlay program"));
    }
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, within, [&] { return !lines_.empty() || ended_; })) {
      lock.unlock();
      proc_->kill();
      why = Failure::Slow;
      return fail("ping overlay program: no answer within " + seconds(within));
    }
    if (lines_.empty()) {
      why = Failure::Gone;
      return fail("ping overlay program ended");
    }
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  // Ends the program: the end of its input closes the box and ends it;
  // one that has not ended within the limit is killed. What it started in
  // our process group goes too, so nothing of ours is left.
  void stop(std::chrono::milliseconds within) {
    if (stopped_) return;
    stopped_ = true;
    proc_->closeInput();
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, within, [&] { return ended_; });
    }
    proc_->kill();
    reader_.join();
    (void)proc_->wait();
  }

 private:
  Program(std::unique_ptr<platform::Process> p, std::string prefix) : proc_(std::move(p)), prefix_(std::move(prefix)) {
    reader_ = std::thread([this] {
      platform::nameThread("vln-presenter");
      read();
    });
  }

  void read() {
    std::string pending;
    char buf[4096];
    for (;;) {
      auto n = proc_->read(buf, sizeof buf);
      if (!n || *n == 0) break;
      pending.append(buf, *n);
      std::lock_guard lock(mu_);
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        lines_.push_back(pending.substr(0, nl));
      }
      cv_.notify_all();
    }
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  std::unique_ptr<platform::Process> proc_;
  std::string prefix_;
  std::mutex mu_;  // guards lines_ and ended_
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  bool stopped_ = false;
  std::thread reader_;
};

class WinePresenter final : public Presenter {
 public:
  explicit WinePresenter(WineHost host) : host_(std::move(host)) {}

  ~WinePresenter() override {
    std::lock_guard lock(mu_);
    stopProgram();
  }

  uint64_t GameWindow(const std::string& exePath) override {
    std::lock_guard lock(mu_);
    // The path as Wine names it in the prefix the program runs in.
    auto a = call([&](const std::string& prefix) { return "find " + game::wine::windowsPath(prefix, exePath); });
    if (!a) return 0;
    return remote::parseWindow(*a).value_or(0);
  }

  bool Visible(uint64_t window) override {
    std::lock_guard lock(mu_);
    auto a = call([&](const std::string&) { return "visible " + std::to_string(window); });
    return a && *a == "1";
  }

  Status StartOverlay(std::function<uint64_t()> find, bool requireForeground) override {
    std::lock_guard lock(mu_);
    if (box_) return {};
    auto a = call([&](const std::string&) { return std::string(requireForeground ? "start 1" : "start 0"); });
    if (!a) return fail(a.error());
    box_ = true;
    find_ = std::move(find);
    requireForeground_ = requireForeground;
    followed_ = 0;
    return {};
  }

  void SetLines(std::vector<Line> lines) override {
    std::lock_guard lock(mu_);
    if (lines.size() > kMaxLines) lines.resize(kMaxLines);
    lines_ = std::move(lines);
    if (!box_) return;
    // The box follows the window that find names now; the program keeps
    // following it between these calls (one a second from the network
    // loop).
    const uint64_t w = find_ ? find_() : 0;
    if (w != followed_) {
      if (!call([&](const std::string&) { return "follow " + std::to_string(w); })) return;
      followed_ = w;
    }
    (void)call([&](const std::string&) { return "lines " + remote::encodeLines(lines_); });
  }

  void CloseOverlay() override {
    std::lock_guard lock(mu_);
    box_ = false;
    find_ = nullptr;
    followed_ = 0;
    lines_.clear();
    stopProgram();
  }

  Status Send(uint64_t window, const std::string& line) override {
    std::lock_guard lock(mu_);
    // Folded here already: the command is one line of printable ASCII.
    auto a = call([&](const std::string&) { return "send " + std::to_string(window) + " " + chatText(line); });
    if (!a) return fail(a.error());
    return {};
  }

 private:
  using CommandOf = std::function<std::string(const std::string& prefix)>;

  // One command and its answer's value; the program started (again) when
  // needed. A program that died since the last call is replaced once.
  Result<std::string> call(const CommandOf& command) {
    bool fresh = false;
    if (auto st = ensureProgram(fresh); !st) return fail(st.error());
    Program::Failure why;
    auto line = prog_->exchange(command(prog_->prefix()), fresh ? startWithin() : host_.answerWithin, why);
    if (!line && why == Program::Failure::Gone && !fresh) {
      stopProgram();
      if (auto st = ensureProgram(fresh); !st) return fail(st.error());
      line = prog_->exchange(command(prog_->prefix()), startWithin(), why);
    }
    if (!line) {
      log::printf("ping overlay: {}", line.error().text());
      stopProgram();
      // A new program that never answered counts as a failed start.
      if (fresh) holdOff(line.error());
      return fail(line.error());
    }
    return remote::parseAnswer(*line);
  }

  // Wine's first answer includes its own start in the prefix.
  std::chrono::milliseconds startWithin() const { return host_.answerWithin * 3; }

  Status ensureProgram(bool& fresh) {
    fresh = false;
    if (!host_.ready || !host_.program || !host_.prefix) {
      logUnavailableOnce();
      return fail(ErrNotAvailable);
    }
    const std::string prefix = host_.prefix();
    if (prog_ && (prog_->ended() || prog_->prefix() != prefix)) stopProgram();
    if (prog_) return {};
    // A start that failed is not tried again every second: each try can
    // cost the network loop the whole answer limit.
    if (SteadyClock::now() < retryAt_) return fail(lastStartError_);
    auto started = startProgram(prefix);
    if (!started) {
      holdOff(started.error());
      return fail(started.error());
    }
    fresh = true;
    return {};
  }

  Status startProgram(const std::string& prefix) {
    if (auto st = host_.ready(); !st) {
      logUnavailableOnce();
      return fail(ErrNotAvailable);
    }
    auto exe = host_.program();
    if (!exe) return fail(errors::wrap(exe.error(), "ping overlay program"));
    auto p = Program::start(prefix, *exe);
    if (!p) return fail(errors::wrap(p.error(), "ping overlay program"));
    prog_ = std::move(*p);
    if (!box_) return {};
    // A new program after one died: the box comes back as it was.
    std::vector<std::string> replay = {requireForeground_ ? "start 1" : "start 0",
                                       "follow " + std::to_string(followed_), "lines " + remote::encodeLines(lines_)};
    for (const auto& command : replay) {
      Program::Failure why;
      auto line = prog_->exchange(command, startWithin(), why);
      if (line) line = remote::parseAnswer(*line);
      if (!line) {
        stopProgram();
        return fail(line.error());
      }
    }
    return {};
  }

  void holdOff(const Error& why) {
    lastStartError_ = why;
    retryAt_ = SteadyClock::now() + kRetryAfter;
  }

  void stopProgram() {
    if (!prog_) return;
    prog_->stop(host_.answerWithin);
    prog_.reset();
  }

  static constexpr auto kRetryAfter = 30s;

  WineHost host_;
  std::mutex mu_;  // one conversation with the program at a time
  std::unique_ptr<Program> prog_;
  SteadyClock::time_point retryAt_{};
  Error lastStartError_{""};
  // What the box should be, for a program started again.
  bool box_ = false;
  bool requireForeground_ = true;
  std::function<uint64_t()> find_;
  uint64_t followed_ = 0;
  std::vector<Line> lines_;
};

}  // namespace

std::unique_ptr<Presenter> hostPresenter(WineHost wine) { return std::make_unique<WinePresenter>(std::move(wine)); }

}  // namespace vln::ingame
