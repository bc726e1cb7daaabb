// From the page's first call to a logged-in lobby and back: start-up facts,
// resuming a remembered session, login, logout, the bootstrap record, the
// generic server call of page modules and the openers of outside pages.
#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "base/encoding.h"
#include "base/log.h"
#include "base/quote.h"
#include "config/buildinfo.h"

namespace vln::app {

namespace {

constexpr auto kPageCallLimit = std::chrono::seconds(20);

// Server paths that page modules may reach through Call, as whole
// segments: "/users/" needs a segment after "users", the others match the
// path itself or anything below it.
struct CallPrefix {
  std::vector<std::string_view> segments;
  bool needsMore;
};
const CallPrefix kCallPrefixes[] = {{{"friends"}, false},   {{"users"}, true},      {{"chat", "dm"}, true},
                                    {{"leaderboard"}, false}, {{"matches"}, true},    {{"reports"}, false},
                                    {{"ui"}, false},        {{"ads", "seen"}, false}};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the page may send this path. The server (or a proxy before it)
// decodes and normalises paths, so the check looks at what the server will
// see: the path part before "?" percent-decoded, split into segments. A
// dot, slash or backslash that arrives encoded, a "." or ".." segment, an
// empty segment or a fragment is refused outright rather than interpreted.
bool callPathAllowed(const std::string& path) {
  if (!path.starts_with("/") || path.find_first_of("#\\") != std::string::npos) return false;
  if (path.find("..") != std::string::npos) return false;
  std::string_view raw = std::string_view(path).substr(0, path.find('?'));
  std::string decoded;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return false;
      int hi = hexDigit(raw[i + 1]), lo = hexDigit(raw[i + 2]);
      if (hi < 0 || lo < 0) return false;
      char d = static_cast<char>(hi * 16 + lo);
      if (d == '.' || d == '/' || d == '\\' || d == '%' || static_cast<unsigned char>(d) < 0x20) return false;
      decoded += d;
      i += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return false;
    decoded += c;
  }
  std::vector<std::string_view> segs;
  std::string_view rest = std::string_view(decoded).substr(1);
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg.empty() || seg == "." || seg == "..") {
      // Only a single trailing slash may leave an empty last segment.
      if (!(seg.empty() && slash == std::string_view::npos && !segs.empty())) return false;
    } else {
      segs.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  for (const auto& p : kCallPrefixes) {
    if (segs.size() < p.segments.size() + (p.needsMore ? 1 : 0)) continue;
    if (std::equal(p.segments.begin(), p.segments.end(), segs.begin())) return true;
  }
  return false;
}

// http and https addresses with a host are the only ones handed to the
// system: anything else (file:, a UNC path, a custom scheme) would open a
// local file or start a program of the desktop's choosing.
bool webAddress(const std::string& url) {
  std::string lower = url;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  std::string_view rest;
  if (lower.starts_with("https://")) {
    rest = std::string_view(url).substr(8);
  } else if (lower.starts_with("http://")) {
    rest = std::string_view(url).substr(7);
  } else {
    return false;
  }
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host.find_first_of("\\ \t\r\n") != std::string_view::npos) return false;
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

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
    if (!token_.empty()) {
      info.Session = SessionState{};
      if (joined_) info.Session->Joined = forPage(*joined_);
    }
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
  // and in the settings, so a later Refresh can succeed without a login,
  // and tries it again in the background: a player who starts the program
  // while the server is away reaches the lobby when it is back.
  else if (!boot) retryResume(token, std::chrono::seconds(1));
  return boot;
}

void App::retryResume(const std::string& token, Duration pause, bool chained) {
  if (!chained) {
    std::lock_guard lock(mu_);
    if (resumeRetrying_) return;
    resumeRetrying_ = true;
  }
  log::printf("session: the server did not take the saved session; trying again in {} s",
              std::chrono::duration_cast<std::chrono::seconds>(pause).count());
  later(pause, [this, token, pause] {
    auto done = [this] {
      std::lock_guard lock(mu_);
      resumeRetrying_ = false;
    };
    bool same;
    {
      std::lock_guard lock(mu_);
      // A login, a logout or a page's own Refresh settled it meanwhile.
      same = token_ == token && !boot_;
    }
    if (!same) return done();
    auto boot = Refresh();  // on success the realtime client starts and tells the page
    if (boot) {
      log::line("session: the saved session is back");
      return done();
    }
    if (refusedSession(boot.error())) {
      done();
      if (currentToken() != token) return;
      log::printf("session: the server ended the saved session: {}", boot.error().text());
      clearSession();
      emit("kicked", protocol::toJson(protocol::Notice{}));
      return;
    }
    retryResume(token, std::min<Duration>(pause * 2, std::chrono::seconds(30)), true);
  });
}

Result<protocol::Bootstrap> App::Login(const std::string& username, const std::string& password, bool remember) {
  auto [ctx, cancel] = with_timeout(appContext(), kPageCallLimit);
  CancelGuard guard(cancel);
  protocol::LoginRequest req;
  req.Username = std::string(trimSpace(username));
  req.Password = password;
  auto auth = api_.Login(ctx, req);
  if (!auth) return fail(wrap(auth.error()));
  // An answer without a token is no login, whatever its status: the saved
  // session must not be replaced by nothing.
  if (auth->Token.empty()) {
    log::line("login: the server's answer carries no token");
    return fail("máy chủ trả lời không đúng, chưa đăng nhập được; vui lòng thử lại sau");
  }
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
  if (!callPathAllowed(path)) return fail("đường dẫn không được phép: " + path);
  auto [ctx, cancel] = with_timeout(appContext(), kPageCallLimit);
  CancelGuard guard(cancel);
  std::optional<Json> payload;
  if (!body.is_null()) payload = body;
  // Without redirects: an answer may not send the page's request (with the
  // session token) to a path or host the list above does not allow.
  auto raw = pageApi_.Raw(ctx, m, path, payload);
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

void App::OpenURL(const std::string& url) {
  if (!webAddress(url)) {
    log::printf("open url: refused {}", quote(url));
    return;
  }
  openInBrowser(url);
}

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
