// The game on disk as the page and the channel join see it: the folder
// choice, the fingerprint, the system check and fix, and patching the
// folder to the server's manifest.
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "base/errorf.h"
#include "base/log.h"
#include "game/game.h"
#ifndef _WIN32
#include "game/wine.h"
#endif
#include "platform/platform.h"

namespace vln::app {

namespace {

using namespace std::chrono_literals;

}  // namespace

std::string App::launchExe() {
  std::lock_guard lock(mu_);
  if (boot_ && boot_->GameManifest && !boot_->GameManifest->LaunchExe.empty()) return boot_->GameManifest->LaunchExe;
  return game::kDefaultExe;
}

std::vector<std::string> App::helperPaths() {
  std::vector<std::string> paths;
  if (auto helper = helperPath_()) paths.push_back(game::fromPath(*helper));
  if (auto self = platform::programPath()) paths.push_back(game::fromPath(*self));
  return paths;
}

Result<std::string> App::ChooseGameDir() {
  std::string start = game::existingDir(cfg_->Get().GameDir);
#ifndef _WIN32
  // A Linux player who has not chosen yet starts where Wine installs games
  // (the prefix's drive_c), else in the home folder. GTK's own default is
  // its "Recent" list: empty for most players, and a path typed there is
  // not opened.
  if (start.empty() && tools_ == game::Tools::Wine) {
    const char* home = std::getenv("HOME");
    for (std::string dir : {game::wine::defaultPrefix() + "/drive_c", std::string(home ? home : "")}) {
      std::error_code ec;
      if (!dir.empty() && std::filesystem::is_directory(dir, ec)) {
        start = dir;
        break;
      }
    }
  }
#endif
  Shell* shell;
  {
    std::lock_guard lock(mu_);
    shell = started_ ? shell_ : nullptr;
  }
  if (!shell) return fail("cửa sổ chưa sẵn sàng");
  auto chosen = shell->ChooseFolder("Chọn thư mục cài Age of Empires (có Empiresx.exe)", start);
  if (!chosen) return fail(chosen.error());
  if (chosen->empty()) return std::string();
  if (auto st = validateGameDir_(*chosen); !st) return fail(st.error());
  if (auto st = cfg_->Update([&](config::Config& c) { c.GameDir = *chosen; }); !st) return fail(st.error());
  return *chosen;
}

std::string App::gameHash() {
  std::string dir = cfg_->Get().GameDir;
  auto h = game::Fingerprint(dir, launchExe());
  if (!h) {
    log::printf("game fingerprint: {}", h.error().text());
    return "";
  }
  return *h;
}

std::string App::GameFingerprint() { return gameHash(); }

bool App::firewallOK(const Context& ctx) {
  // Linux has no Windows firewall in front of the game.
  if (tools_ != game::Tools::Windows) return true;
  return game::FirewallOK(ctx, cfg_->Get().GameDir, launchExe(), helperPaths());
}

vln::Status App::addFirewallRules(const Context& ctx) {
  if (tools_ != game::Tools::Windows) return {};
  return game::AddFirewallRules(ctx, cfg_->Get().GameDir, launchExe(), helperPaths());
}

std::vector<game::Check> App::SystemCheck() {
  auto [ctx, cancel] = with_timeout(appContext(), 120s);
  CancelGuard guard(cancel);
  const bool windows = tools_ == game::Tools::Windows;
  const std::string dir = cfg_->Get().GameDir;
  std::vector<game::Check> rows;

  const bool elevated = elevated_();
  rows.push_back({"admin", "Chạy với quyền Administrator", elevated,
                  elevated ? "" : (windows ? "Hãy chuột phải → Run as administrator"
                                           : "Chưa chạy bằng root và không có quyền CAP_NET_ADMIN"),
                  false});

  auto valid = validateGameDir_(dir);
  rows.push_back({"gamedir", "Thư mục game", bool(valid), valid ? dir : valid.error().text(), false});

  const std::string exe = launchExe();
  if (valid) {
    auto signs = game::ThirdPartyMods(dir, exe);
    rows.push_back({"cleangame", "Bản game sạch", signs.empty(),
                    signs.empty() ? "Bản game gốc"
                                  : "Đây là bản game đã bị nền tảng khác (EgoPlay) sửa, game sẽ hiện thông tin của "
                                    "họ. Hãy dùng bản AOE gốc. Dấu hiệu: " + fmt::format("{}", fmt::join(signs, ", ")),
                    false});
  }

  if (windows) {
    auto dp = game::DirectPlayEnabled(ctx);
    bool on = dp && *dp;
    rows.push_back({"directplay", "DirectPlay của Windows", on,
                    !dp ? dp.error().text() : (on ? "Đã bật" : "Chưa bật"), !on});
  } else {
    auto dp = game::wineDirectPlay(dir);
    rows.push_back({"directplay", "DirectPlay của Windows", dp.ok, dp.detail, false});
  }

  if (valid) {
    if (windows) {
      auto fw = game::CheckFirewall(ctx, dir, exe, helperPaths());
      rows.push_back({"firewall", "Tường lửa cho phép game", fw.ok, fw.detail, !fw.ok});
    } else {
      rows.push_back({"firewall", "Tường lửa cho phép game", true,
                      "Linux không có tường lửa Windows; game chạy trong Wine không cần quy tắc tường lửa", false});
    }
  }

  auto prepared = prepareNetwork_(ctx);
  rows.push_back({"vpn", "Thành phần mạng LAN ảo", bool(prepared), prepared ? "Sẵn sàng" : prepared.error().text(),
                  false});
  return rows;
}

vln::Status App::FixSystem() {
  auto [ctx, cancel] = with_timeout(appContext(), 900s);
  CancelGuard guard(cancel);
  if (!elevated_()) return fail("cần chạy Zera Velmora bằng quyền Administrator");
  const std::string dir = cfg_->Get().GameDir;
  if (tools_ == game::Tools::Windows) {
    auto dp = game::DirectPlayEnabled(ctx);
    if (!dp || !*dp) {
      progress("Đang bật DirectPlay (có thể mất vài phút)…");
      if (auto st = game::EnableDirectPlay(ctx); !st) return fail(errors::errorf("không bật được DirectPlay: {}", st.error()));
    }
    if (validateGameDir_(dir)) {
      progress("Đang thêm quy tắc tường lửa cho game…");
      if (auto st = game::AddFirewallRules(ctx, dir, launchExe(), helperPaths()); !st) {
        return fail(errors::errorf("không thêm được quy tắc tường lửa: {}", st.error()));
      }
    }
  } else {
    // Under Wine DirectPlay comes with the game's prefix; the client can
    // only say what is missing there.
    if (auto dp = game::wineDirectPlay(dir); !dp.ok) return fail("không bật được DirectPlay: " + dp.detail);
  }
  progress("Đã sửa xong");
  return {};
}

vln::Status App::syncGamePatch(const Context& ctx) {
  const std::string dir = cfg_->Get().GameDir;
  auto manifest = api_.GameManifestFor(ctx, game::kGameKey);
  if (!manifest) return fail(wrap(manifest.error()));
  std::map<std::string, std::string> settings;
  {
    std::lock_guard lock(mu_);
    if (boot_) {
      boot_->GameManifest = *manifest;
      settings = boot_->Settings;
    }
  }
  auto pending = game::PendingFiles(dir, *manifest);
  if (!pending) return fail(pending.error());
  if (!pending->empty()) {
    auto st = game::ApplyManifest(ctx, dir, *manifest, [this](const std::string& text) { progress(text); });
    if (!st) return fail(errors::errorf("cập nhật game thất bại: {}", st.error()));
  }
  if (cfg_->ManifestFor(game::kGameKey) != manifest->Version) (void)cfg_->SetManifest(game::kGameKey, manifest->Version);
  if (auto it = settings.find(std::string(game::kGameKey) + ".compat_layers"); it != settings.end()) {
    std::string exe = manifest->LaunchExe.empty() ? game::kDefaultExe : manifest->LaunchExe;
    if (auto st = game::SetCompatLayers(game::fromPath(game::joinRelative(dir, exe)), it->second); !st) {
      log::printf("compat layers: {}", st.error().text());
    }
  }
  return {};
}

}  // namespace vln::app
