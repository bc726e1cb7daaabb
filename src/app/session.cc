// From the page's first call to a logged-in lobby and back: start-up facts,
// resuming a remembered session, login, logout, the bootstrap record, the
// generic server call of page modules and the openers of outside pages.
#include <algorithm>
#include <cctype>

#include "app/app.h"
#include "base/encoding.h"
#include "base/log.h"
#include "config/buildinfo.h"

namespace vln::app {

namespace {

constexpr auto kPageCallLimit = std::chrono::seconds(20);

// Server paths that page modules may reach through Call.
constexpr const char* kCallPrefixes[] = {"/friends", "/users/", "/chat/dm/", "/leaderboard",
                                         "/matches/", "/reports",  "/ui",       "/ads/seen"};

bool refusedSession(const Error& err) {
  auto apiErr = errors::as<api::APIError>(err);
  return apiErr && (apiErr->Response.Code == "unauthorized" || apiErr->Response.Code == "banned");
}

}  // namespace

InitInfo App::Init() {
  InitInfo info;
  config::Config c = cfg_->Get();
  if (c.GameDir.empty()) {
    if (std::string found = detectGameDir_(); !found.empty()) {
      (void)cfg_->Update([&](config::Config& cc) { cc.GameDir = found; });
      c.GameDir = found;
    }
  }
  info.Version = buildinfo::Version;
  info.Server = cfg_->ServerURL();
  info.Username = c.Username;
  info.HasToken = !c.TokenEnc.empty();
  info.GameDir = c.GameDir;
  info.Elevated = elevated_();
  info.Staged = updater_->Staged();
  if (ui_) info.UIVersion = ui_->Active();
  {
    std::lock_guard lock(mu_);
    if (!token_.empty()) info.Session = SessionState{joined_};
  }
  if (auto st = validateGameDir_(c.GameDir); !st) {
    info.GameDirErr = st.error().text();
  } else {
    info.GameDirOK = true;
  }
  auto [ctx, cancel] = with_timeout(appContext(), std::chrono::seconds(10));
  CancelGuard guard(cancel);
  auto update = api_.CheckUpdate(ctx);
  if (!update) {
    info.UpdateErr = update.error().text();
  } else {
    info.Update = *update;
    offerUpdate(*update);
  }
  return info;
}

Result<protocol::Bootstrap> App::ResumeSession() {
  std::string token = cfg_->Token();
  if (token.empty()) return fail("no saved session");
  {
    std::lock_guard lock(mu_);
    token_ = token;
  }
  auto boot = Refresh();
  if (!boot && refusedSession(boot.error())) clearSession();
  // Any other failure (server down, server error) keeps the token in memory
  // and in the settings, so a later Refresh can succeed without a login.
  return boot;
}

Result<protocol::Bootstrap> App::Login(const std::string& username, const std::string& password, bool remember) {
  auto [ctx, cancel] = with_timeout(appContext(), kPageCallLimit);
  CancelGuard guard(cancel);
  protocol::LoginRequest req;
  req.Username = std::string(trimSpace(username));
  req.Password = password;
  auto auth = api_.Login(ctx, req);
  if (!auth) return fail(wrap(auth.error()));
  {
    std::lock_guard lock(mu_);
    token_ = auth->Token;
  }
  (void)cfg_->Update([&](config::Config& c) { c.Username = auth->User.Username; });
  (void)cfg_->SetToken(remember ? auth->Token : std::string());
  return Refresh();
}

Result<protocol::Bootstrap> App::Refresh() {
  auto [ctx, cancel] = with_timeout(appContext(), kPageCallLimit);
  CancelGuard guard(cancel);
  auto boot = api_.Bootstrap(ctx);
  if (!boot) return fail(wrap(boot.error()));
  {
    std::lock_guard lock(mu_);
    boot_ = *boot;
  }
  offerUpdate(boot->Update);
  startRealtime();
  return boot;
}

vln::Status App::Logout() {
  auto [ctx, cancel] = with_timeout(appContext(), std::chrono::seconds(15));
  CancelGuard guard(cancel);
  leave(ctx);
  (void)api_.Logout(ctx);
  clearSession();
  return {};
}

int64_t App::MyUserID() {
  std::lock_guard lock(mu_);
  return boot_ ? boot_->User.ID : 0;
}

void App::clearSession() {
  stopRealtime();
  {
    std::lock_guard lock(mu_);
    token_.clear();
    boot_.reset();
  }
  (void)cfg_->SetToken("");
}

Result<Json> App::Call(const std::string& method, const std::string& path, const Json& body) {
  std::string m = method;
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char ch) { return std::toupper(ch); });
  if (m != "GET" && m != "POST" && m != "DELETE") return fail("phương thức không hợp lệ");
  bool allowed = std::any_of(std::begin(kCallPrefixes), std::end(kCallPrefixes),
                             [&](const char* prefix) { return path.starts_with(prefix); });
  if (!allowed || path.find("..") != std::string::npos) return fail("đường dẫn không được phép: " + path);
  auto [ctx, cancel] = with_timeout(appContext(), kPageCallLimit);
  CancelGuard guard(cancel);
  std::optional<Json> payload;
  if (!body.is_null()) payload = body;
  auto raw = api_.Raw(ctx, m, path, payload);
  if (!raw) return fail(wrap(raw.error()));
  auto parsed = parseJson(*raw);
  if (!parsed) return fail("máy chủ trả về dữ liệu không hợp lệ: " + parsed.error().text());
  return *parsed;
}

std::string App::serverBase() const {
  std::string base = cfg_->ServerURL();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

void App::openInBrowser(const std::string& url) {
  Shell* shell;
  {
    std::lock_guard lock(mu_);
    shell = started_ ? shell_ : nullptr;
  }
  if (shell) shell->OpenURL(url);
}

void App::OpenURL(const std::string& url) { openInBrowser(url); }

void App::OpenAd(int64_t id, int64_t item) {
  std::string url = serverBase() + "/r/" + std::to_string(id);
  if (item >= 0) url += "?i=" + std::to_string(item);
  openInBrowser(url);
}

void App::OpenWebsite() { openInBrowser(serverBase() + "/"); }

vln::Status App::OpenCommunity(const std::string& key) {
  if (key == "support") {
    openInBrowser(serverBase() + "/#support");
    return {};
  }
  if (key == "facebook") {
    std::string url;
    {
      std::lock_guard lock(mu_);
      if (boot_) {
        if (auto it = boot_->Settings.find("facebook_url"); it != boot_->Settings.end()) url = it->second;
      }
    }
    if (!url.starts_with("https://")) return fail("chưa có link nhóm Facebook");
    openInBrowser(url);
    return {};
  }
  return fail("unknown page");
}

}  // namespace vln::app
