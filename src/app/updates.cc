// The glue between the server's update offers and the user: force, offer,
// stage silently, or drop an older staged file; tell the page; carry out
// the update when the user asks for it.
#include "app/app.h"
#include "base/log.h"

namespace vln::app {

void App::offerUpdate(const std::optional<protocol::UpdateInfo>& info) {
  if (info) {
    std::string staged = updater_->Staged();
    if (!staged.empty() && !(info->Available && info->LatestVersion == staged)) {
      log::printf("staged update {} no longer offered (now {}), dropped", staged, info->LatestVersion);
      updater_->DropStaged();
    }
  }
  if (!info) return;
  if (info->Mandatory) {
    requireUpdate(*info);
    return;
  }
  if (!info->Available) return;
  if (info->Policy == "silent") {
    if (updater_->Staged() == info->LatestVersion) return;
    protocol::UpdateInfo offer = *info;
    Context life = life_;
    tasks_.go([this, offer, life] {
      auto [ctx, cancel] = with_timeout(life, std::chrono::minutes(30));
      CancelGuard guard(cancel);
      if (auto st = updater_->Stage(ctx, offer); !st) {
        log::printf("silent update {}: {}", offer.LatestVersion, st.error().text());
        return;
      }
      log::printf("silent update {} staged", offer.LatestVersion);
      emit("update:staged", offer.LatestVersion);
    });
    return;
  }
  {
    std::lock_guard lock(mu_);
    pendingUpdate_ = *info;
  }
  emit("update:available", protocol::toJson(*info));
}

void App::requireUpdate(const protocol::UpdateInfo& info) {
  bool held;
  {
    std::lock_guard lock(mu_);
    pendingUpdate_ = info;
    updateAfter_ = gameRunning_;
    held = gameRunning_;
  }
  // During a game the prompt waits until the game has ended.
  if (held) return;
  emit("update:required", protocol::toJson(info));
}

Result<bool> App::stagedStillOffered(const std::string& version) {
  auto [ctx, cancel] = with_timeout(life_, std::chrono::seconds(4));
  CancelGuard guard(cancel);
  auto info = api_.CheckUpdate(ctx);
  if (!info) return fail(info.error());
  return info->Available && info->LatestVersion == version;
}

void App::recheckUpdate() {
  auto [ctx, cancel] = with_timeout(life_, std::chrono::seconds(15));
  CancelGuard guard(cancel);
  auto info = api_.CheckUpdate(ctx);
  if (!info) {
    log::printf("update check: {}", info.error().text());
    return;
  }
  offerUpdate(*info);
}

vln::Status App::ApplyUpdate() {
  std::optional<protocol::UpdateInfo> offer;
  {
    std::lock_guard lock(mu_);
    if (updating_) return fail("đang tải bản cập nhật");
    updating_ = true;
    offer = pendingUpdate_;
  }
  struct Done {
    App* app;
    ~Done() {
      std::lock_guard lock(app->mu_);
      app->updating_ = false;
    }
  } done{this};

  if (!offer) {
    auto [ctx, cancel] = with_timeout(appContext(), std::chrono::seconds(10));
    CancelGuard guard(cancel);
    auto info = api_.CheckUpdate(ctx);
    if (!info) return fail(wrap(info.error()));
    offer = *info;
  }
  auto [ctx, cancel] = with_timeout(life_, std::chrono::minutes(30));
  CancelGuard guard(cancel);
  // The virtual network goes down before anything else, also when the
  // download then fails.
  leave(ctx);
  return updater_->Apply(
      ctx,
      [this](int64_t done, int64_t total) {
        Json p = Json::object();
        p["done"] = done;
        p["total"] = total;
        emit("update:progress", p);
      },
      *offer);
}

}  // namespace vln::app
