#include "demo/standin.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <memory>

#include "game/game.h"
#include "ingame/ingame.h"
#include "lobby/launch.h"

namespace vln::demo {

namespace {

// The stand-in has no window of its own: the ping box never finds one to
// follow, exactly as with a game that has not opened its window yet.
class NoGameWindow final : public ingame::Presenter {
 public:
  uint64_t GameWindow(const std::string&) override { return 0; }
  bool Visible(uint64_t) override { return false; }
  Status StartOverlay(std::function<uint64_t()>, bool) override { return {}; }
  void SetLines(std::vector<ingame::Line>) override {}
  void CloseOverlay() override {}
  Status Send(uint64_t, const std::string&) override { return fail("không có cửa sổ game"); }
};

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
  const char byte = 1;
  // Only write(2) here: it is safe in a handler.
  [[maybe_unused]] ssize_t n = ::write(stopPipe[1], &byte, 1);
}

bool sameFolder(const std::string& a, const std::string& b) {
  std::error_code ec;
  return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, ec);
}

}  // namespace

std::optional<StandIn> standInFor(const std::string& configuredDir, const std::string& gameDir,
                                  const std::string& helper) {
  if (gameDir.empty() || helper.empty()) return std::nullopt;
  if (sameFolder(configuredDir, gameDir)) return StandIn{gameDir, helper};
  // A real game comes first: the demo then plays it as the client would.
  if (!configuredDir.empty() && game::ValidateDir(configuredDir)) return std::nullopt;
  if (!game::DetectDir().empty()) return std::nullopt;
  return StandIn{gameDir, helper};
}

void useStandIn(app::Deps& deps, const StandIn& s) {
  deps.detectGameDir = [dir = s.gameDir] { return dir; };
  deps.helperPath = [helper = s.helper]() -> Result<std::filesystem::path> { return std::filesystem::path(helper); };
  // No Wine is needed for the stand-in.
  deps.helperReady = [](const std::string&) { return Status{}; };
  deps.runLobby = [helper = s.helper](const Context& ctx, const lobby::EventFunc& onEvent, const lobby::Options& o) {
    auto noted = [&](const lobby::Event& e) {
      lobby::Event said = e;
      if (e.Event == "status") said.Message = std::string(kStandInNote) + ": " + e.Message;
      if (e.Event == "game_started") said.Message = std::string(kStandInNote) + " đang chạy";
      onEvent(said);
    };
    return lobby::runCommand(ctx, noted, {helper, lobby::helperArgs(o)});
  };
  deps.presenter = std::make_unique<NoGameWindow>();
}

void atStopRequest(std::function<void()> stop) {
  if (::pipe(stopPipe) != 0) return;
  std::thread([stop = std::move(stop)] {
    char byte;
    while (::read(stopPipe[0], &byte, 1) < 0) {
    }
    stop();
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace vln::demo
