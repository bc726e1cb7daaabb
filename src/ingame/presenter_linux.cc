// Linux: players run the game under Wine, so its window and chat box belong
// to Wine's window system, out of reach of this native program. Until the
// Windows presenter runs inside the game's Wine prefix (docs/ingame.md),
// the box and the chat line are not offered here: every call says so, and
// the log says it once.
#include <atomic>

#include "base/log.h"
#include "ingame/ingame.h"

namespace vln::ingame {
namespace {

const Error ErrNotAvailable = errors::New("ping overlay: not available on this platform");

class UnavailablePresenter final : public Presenter {
 public:
  uint64_t GameWindow(const std::string&) override { return 0; }
  bool Visible(uint64_t) override { return false; }
  Status StartOverlay(std::function<uint64_t()>, bool) override {
    logOnce();
    return fail(ErrNotAvailable);
  }
  void SetLines(std::vector<Line>) override {}
  void CloseOverlay() override {}
  Status Send(uint64_t, const std::string&) override {
    logOnce();
    return fail(ErrNotAvailable);
  }

 private:
  static void logOnce() {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) log::line(ErrNotAvailable.text());
  }
};

}  // namespace

std::unique_ptr<Presenter> hostPresenter() { return std::make_unique<UnavailablePresenter>(); }

}  // namespace vln::ingame
