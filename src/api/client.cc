#include "api/client.h"

#include <curl/curl.h>

#include <charconv>

#include "base/errorf.h"
#include "base/quote.h"
#include "config/buildinfo.h"

namespace vln::api {

namespace {

constexpr size_t kMaxBody = 4 << 20;

std::string apiRoot(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/v1";
}

// A URL libcurl cannot parse is the caller's error, not a failed connection.
// Only the form is judged here: a scheme this libcurl was built without
// (the Windows build speaks HTTP(S) alone) is refused by the transfer, as on
// every other build, so the error does not depend on the build.
Status checkURL(const std::string& url) {
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return fail(fmt::format("parse {}: {}", quote(url), curl_url_strerror(rc)));
  return {};
}

template <class T>
std::function<Status(const Json&)> into(T& out) {
  return [&out](const Json& j) { return protocol::fromJson(j, out); };
}

}  // namespace

http::Options Client::defaultHTTPOptions() {
  http::Options o;
  o.timeout = std::chrono::seconds(30);
  o.followRedirects = true;  // like a standard HTTP client: at most 10
  return o;
}

Client::Client() : HTTP(defaultHTTPOptions()) {}

void Client::Headers(http::Headers& h) const {
  http::setHeader(h, "X-Client-Version", buildinfo::Version);
  http::setHeader(h, "X-Client-Platform", buildinfo::Platform);
  http::setHeader(h, "X-Client-Channel", buildinfo::Channel);
  if (GameManifest) http::setHeader(h, "X-Game-Manifest", std::to_string(GameManifest()));
  if (InstallID) {
    if (std::string id = InstallID(); !id.empty()) http::setHeader(h, "X-Client-Install", id);
  }
  if (Token) {
    if (std::string t = Token(); !t.empty()) http::setHeader(h, "Authorization", "Bearer " + t);
  }
}

Status Client::send(const Context& ctx, const std::string& method, const std::string& path,
                    const std::optional<Json>& body, std::string& answer) const {
  http::Request req;
  req.method = method;
  if (body) req.body = dumpJson(*body);
  req.url = apiRoot(BaseURL ? BaseURL() : std::string()) + path;
  if (auto st = checkURL(req.url); !st) return st;
  http::setHeader(req.headers, "Content-Type", "application/json");
  Headers(req.headers);

  long status = 0;
  bool answered = false;
  std::string data;
  Status sent = HTTP.perform(
      ctx, req,
      [&](const http::ResponseHead& h) {
        status = h.status;
        answered = true;
        return true;
      },
      [&](const char* p, size_t n) {
        data.append(p, std::min(n, kMaxBody - data.size()));
        return data.size() < kMaxBody;
      });
  // Before an answer arrived, the server was not reached; after it, a
  // broken or over-long body is used as far as it was read.
  if (!sent && !answered) return fail(errors::errorf("không kết nối được máy chủ: {}", sent.error()));

  if (status < 300) {
    answer = std::move(data);
    return {};
  }
  APIError api;
  api.Status = static_cast<int>(status);
  if (auto j = parseJson(data)) (void)protocol::fromJson(*j, api.Response);
  std::string text = api.Response.Message.empty() ? fmt::format("lỗi máy chủ (HTTP {})", status) : api.Response.Message;
  return fail(Error::with_detail(std::move(text), std::move(api)));
}

Status Client::Do(const Context& ctx, const std::string& method, const std::string& path,
                  const std::optional<Json>& body, const std::function<Status(const Json&)>& result) const {
  std::string answer;
  if (auto st = send(ctx, method, path, body, answer); !st) return st;
  if (!result || answer.empty()) return {};
  auto j = parseJson(answer);
  if (!j) return fail(j.error());
  return result(*j);
}

template <class T>
Result<T> Client::call(const Context& ctx, const std::string& method, const std::string& path,
                       const std::optional<Json>& body) const {
  T out;
  if (auto st = Do(ctx, method, path, body, into(out)); !st) return fail(st.error());
  return out;
}

Result<protocol::AuthResponse> Client::Login(const Context& ctx, const protocol::LoginRequest& req) const {
  return call<protocol::AuthResponse>(ctx, "POST", "/auth/login", protocol::toJson(req));
}

Status Client::Logout(const Context& ctx) const { return Do(ctx, "POST", "/auth/logout", std::nullopt, {}); }

Result<protocol::Bootstrap> Client::Bootstrap(const Context& ctx) const {
  return call<protocol::Bootstrap>(ctx, "GET", "/bootstrap", std::nullopt);
}

Result<protocol::UpdateInfo> Client::CheckUpdate(const Context& ctx) const {
  return call<protocol::UpdateInfo>(ctx, "GET",
                                    fmt::format("/client/update?version={}&channel={}&platform={}", buildinfo::Version,
                                                buildinfo::Channel, buildinfo::Platform),
                                    std::nullopt);
}

Result<protocol::GameManifest> Client::GameManifestFor(const Context& ctx, const std::string& game) const {
  return call<protocol::GameManifest>(ctx, "GET", "/game/manifest?game=" + game, std::nullopt);
}

Result<protocol::JoinChannelResponse> Client::Join(const Context& ctx, int64_t channelID,
                                                   const protocol::JoinChannelRequest& req) const {
  return call<protocol::JoinChannelResponse>(ctx, "POST", fmt::format("/channels/{}/join", channelID),
                                             protocol::toJson(req));
}

Status Client::Leave(const Context& ctx) const { return Do(ctx, "POST", "/channels/leave", std::nullopt, {}); }

Result<protocol::RoomsUpdate> Client::Rooms(const Context& ctx, int64_t channelID) const {
  return call<protocol::RoomsUpdate>(ctx, "GET", fmt::format("/channels/{}/rooms", channelID), std::nullopt);
}

Result<protocol::RoomLaunch> Client::CreateRoom(const Context& ctx, const protocol::CreateRoomRequest& req) const {
  return call<protocol::RoomLaunch>(ctx, "POST", "/rooms", protocol::toJson(req));
}

Result<protocol::RoomLaunch> Client::JoinRoom(const Context& ctx, int64_t roomID,
                                              const protocol::JoinRoomRequest& req) const {
  return call<protocol::RoomLaunch>(ctx, "POST", fmt::format("/rooms/{}/join", roomID), protocol::toJson(req));
}

Status Client::LeaveRoom(const Context& ctx) const { return Do(ctx, "POST", "/rooms/leave", std::nullopt, {}); }

Status Client::RoomNet(const Context& ctx, int64_t roomID, const protocol::NetReport& report) const {
  return Do(ctx, "POST", fmt::format("/rooms/{}/net", roomID), protocol::toJson(report), {});
}

Status Client::SetRoomStatus(const Context& ctx, int64_t roomID, const protocol::RoomStatusRequest& req) const {
  return Do(ctx, "POST", fmt::format("/rooms/{}/status", roomID), protocol::toJson(req), {});
}

Result<protocol::ChatHistory> Client::ChatHistory(const Context& ctx, const std::string& scope, int64_t after) const {
  auto path = chatPath(scope);
  if (!path) return fail(path.error());
  return call<protocol::ChatHistory>(ctx, "GET", fmt::format("{}?after={}", *path, after), std::nullopt);
}

Result<protocol::ChatMessage> Client::SendChat(const Context& ctx, const std::string& scope,
                                               const protocol::ChatSendRequest& req) const {
  auto path = chatPath(scope);
  if (!path) return fail(path.error());
  return call<protocol::ChatMessage>(ctx, "POST", *path, protocol::toJson(req));
}

Status Client::DeleteChat(const Context& ctx, int64_t messageID) const {
  return Do(ctx, "DELETE", fmt::format("/admin/chat/{}", messageID), std::nullopt, {});
}

Result<std::string> Client::Raw(const Context& ctx, const std::string& method, const std::string& path,
                                const std::optional<Json>& body) const {
  std::string answer;
  if (auto st = send(ctx, method, path, body, answer); !st) return fail(st.error());
  if (answer.empty()) return std::string("null");
  // Handed on as it came, but only when it is JSON at all.
  if (auto j = parseJson(answer); !j) return fail(j.error());
  return answer;
}

Result<std::string> chatPath(const std::string& scope) {
  if (scope == "global") return std::string("/chat/global");
  if (scope.rfind("room:", 0) == 0) {
    std::string id = scope.substr(5);
    // Signed 64-bit decimal; a leading "+" is accepted as by the usual
    // integer parsers, and the text goes into the path unchanged.
    std::string_view digits = id;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    bool whole = !digits.empty() && ec == std::errc() && p == digits.data() + digits.size();
    if (whole && !(id[0] == '+' && digits.front() == '-')) return "/rooms/" + id + "/chat";
  }
  return fail(fmt::format("kênh chat không hợp lệ: {}", quote(scope)));
}

std::optional<UpdateRequired> IsUpdateRequired(const Error& err) {
  const APIError* api = errors::as<APIError>(err);
  if (!api || api->Response.Code != "update_required") return std::nullopt;
  return UpdateRequired{api->Response.Update};
}

}  // namespace vln::api
