// Keeping the web interface in step with the UI bundle the server names:
// fetch the configuration, download and install the bundle through the
// store, then stage it for the next start or, when the server asks for it
// and the user is idle, switch the window to it at once. Every bundle on
// trial is watched: a page that does not report its start within 45 s is
// marked bad and the built-in interface comes back.
#include "app/app.h"
#include "base/log.h"
#include "config/buildinfo.h"
#include "protocol/version.h"

namespace vln::app {

bool validBundleVersion(std::string_view v) {
  if (v.empty() || v.find("..") != std::string_view::npos) return false;
  for (char c : v) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-' ||
              c == '+';
    if (!ok) return false;
  }
  return true;
}

void App::reload() {
  Shell* shell;
  {
    std::lock_guard lock(mu_);
    shell = started_ ? shell_ : nullptr;
  }
  if (shell) shell->Reload();
}

void App::UIReady() {
  {
    std::lock_guard lock(readyMu_);
    ready_ = true;
  }
  if (ui_) ui_->Confirm(ui_->Active());
}

std::string App::UIVersion() { return ui_ ? ui_->Active() : std::string(); }

void App::watchUI() {
  if (!ui_ || ui_->Active().empty() || !ui_->OnTrial()) return;
  const std::string watched = ui_->Active();
  {
    std::lock_guard lock(readyMu_);
    ready_ = false;
  }
  later(std::chrono::seconds(45), [this, watched] {
    {
      std::lock_guard lock(readyMu_);
      if (ready_) return;
    }
    if (ui_->Active() != watched) return;
    log::printf("ui bundle {} did not start, back to the built-in frontend", watched);
    ui_->MarkBad(watched);
    reload();
  });
}

void App::syncUI() {
  ++uiSyncRequests_;
  if (!ui_) return;
  // Every request marks the work first; whoever holds the run lock does it.
  // A request that cannot take the lock leaves it to the holder, which looks
  // at the mark once more after letting go of the lock: a request that came
  // after its last look but before the release is not lost.
  {
    std::lock_guard lock(flagMu_);
    dirty_ = true;
  }
  for (;;) {
    std::unique_lock run(syncMu_, std::try_to_lock);
    if (!run.owns_lock()) return;
    for (;;) {
      {
        std::lock_guard lock(flagMu_);
        if (!dirty_) break;
        dirty_ = false;
      }
      syncUIOnce();
    }
    if (uiSyncBeforeRelease_) uiSyncBeforeRelease_();
    run.unlock();
    std::lock_guard lock(flagMu_);
    if (!dirty_) return;
  }
}

void App::syncUIOnce() {
  ++uiSyncRuns_;
  auto [ctx, cancel] = with_timeout(life_, std::chrono::seconds(600));
  CancelGuard guard(cancel);
  auto body = api_.Raw(ctx, "GET", "/ui", std::nullopt);
  if (!body) {
    log::printf("ui config: {}", body.error().text());
    return;
  }
  auto cfg = protocol::decode<protocol::UIConfig>(*body);
  if (!cfg) return;
  {
    std::lock_guard lock(mu_);
    nowAfter_.clear();
  }
  if (!cfg->Bundle) {
    if (!ui_->Active().empty() || !ui_->Pending().empty()) (void)ui_->Stage("");
    return;
  }
  const protocol::UIBundle& b = *cfg->Bundle;
  if (!version::Parse(b.Version) || !validBundleVersion(b.Version)) return;
  if (!uibundle::Fits(buildinfo::Version, b.MinApp) || ui_->IsBad(b.Version)) return;
  if (b.Version == ui_->Active()) {
    (void)ui_->Stage(b.Version);
    return;
  }
  if (!ui_->Installed(b.Version, b.SHA256)) {
    const auto zip = ui_->ZipPath(b.Version);
    if (auto st = updater::Download(ctx, b.URL, zip, b.SHA256, {}, *http_); !st) {
      log::printf("ui bundle {}: {}", b.Version, st.error().text());
      return;
    }
    auto st = ui_->Install(zip, b.Version, b.SHA256);
    std::error_code ec;
    std::filesystem::remove(zip, ec);
    if (!st) {
      log::printf("ui bundle {}: {}", b.Version, st.error().text());
      // A fault in the bundle itself: never fetched again. A local fault
      // (disk full) is tried again on the next run.
      if (errors::is(st.error(), uibundle::ErrInvalidBundle)) ui_->MarkBad(b.Version);
      return;
    }
    log::printf("ui bundle {} installed", b.Version);
  }
  if (b.Policy == "now") {
    bool idle;
    {
      std::lock_guard lock(mu_);
      idle = idleLocked();
      nowAfter_ = b.Version;
    }
    if (idle) {
      switchUINow();
      return;
    }
  }
  (void)ui_->Stage(b.Version);
  emit("ui:staged", b.Version);
}

void App::switchUINow() {
  std::string v;
  {
    std::lock_guard lock(mu_);
    if (nowAfter_.empty() || !idleLocked()) return;
    v = std::move(nowAfter_);
    nowAfter_.clear();
  }
  if (!ui_) return;
  if (auto st = ui_->Activate(v); !st) {
    log::printf("ui bundle {}: {}", v, st.error().text());
    return;
  }
  log::printf("ui bundle {} active, reloading", v);
  watchUI();
  reload();
}

}  // namespace vln::app
