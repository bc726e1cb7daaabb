// The presenter on Windows: the box and the chat typing of this folder.
#include "ingame/windows/ingame_windows.h"

namespace vln::ingame {

namespace {

HWND handle(uint64_t w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w)); }
uint64_t number(HWND h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

class WindowsPresenter final : public Presenter {
 public:
  ~WindowsPresenter() override { CloseOverlay(); }

  uint64_t GameWindow(const std::string& exePath) override { return number(win::GameWindow(exePath)); }

  bool Visible(uint64_t window) override { return IsWindow(handle(window)) && IsWindowVisible(handle(window)); }

  Status StartOverlay(std::function<uint64_t()> find, bool requireForeground) override {
    std::lock_guard lock(mu_);
    if (overlay_) return {};
    auto o = win::Overlay::start([find = std::move(find)] { return handle(find()); }, requireForeground);
    if (!o) return fail(o.error());
    overlay_ = std::move(*o);
    return {};
  }

  void SetLines(std::vector<Line> lines) override {
    std::lock_guard lock(mu_);
    if (overlay_) overlay_->Set(lines);
  }

  void CloseOverlay() override {
    std::unique_ptr<win::Overlay> o;
    {
      std::lock_guard lock(mu_);
      o = std::move(overlay_);
    }
    if (o) o->Close();
  }

  Status Send(uint64_t window, const std::string& line) override { return win::Send(handle(window), line); }

 private:
  std::mutex mu_;
  std::unique_ptr<win::Overlay> overlay_;
};

}  // namespace

std::unique_ptr<Presenter> hostPresenter(WineHost) { return std::make_unique<WindowsPresenter>(); }

}  // namespace vln::ingame
