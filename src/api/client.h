// The REST client: every request to the community server's interface under
// "<base>/api/v1" goes through one Client, which adds the headers the server
// recognises the client by, sends JSON and turns answers into records or
// into errors whose text the page shows as it comes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "api/http.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "protocol/records.h"

namespace vln::api {

// A request the server refused (status 300 and above). The error's text is
// Message, else "lỗi máy chủ (HTTP <status>)".
struct APIError {
  int Status = 0;
  protocol::ErrorResponse Response;
};

class Client {
 public:
  // Sources of the values every request carries, read at each request.
  std::function<std::string()> BaseURL;
  std::function<std::string()> Token;
  std::function<int64_t()> GameManifest;  // may be empty: no header
  std::function<std::string()> InstallID;  // may be empty: no header
  http::Client HTTP;

  // An HTTP client with an overall limit of 30 seconds per request.
  static http::Options defaultHTTPOptions();

  Client();

  // The identification headers (replacing earlier values).
  void Headers(http::Headers& h) const;

  // The one request operation. body: sent as JSON when given. result: given
  // the success body when it is not empty; its error is returned.
  Status Do(const Context& ctx, const std::string& method, const std::string& path, const std::optional<Json>& body,
            const std::function<Status(const Json&)>& result) const;

  Result<protocol::AuthResponse> Login(const Context& ctx, const protocol::LoginRequest& req) const;
  Status Logout(const Context& ctx) const;
  Result<protocol::Bootstrap> Bootstrap(const Context& ctx) const;
  Result<protocol::UpdateInfo> CheckUpdate(const Context& ctx) const;
  Result<protocol::GameManifest> GameManifestFor(const Context& ctx, const std::string& game) const;
  Result<protocol::JoinChannelResponse> Join(const Context& ctx, int64_t channelID,
                                             const protocol::JoinChannelRequest& req) const;
  Status Leave(const Context& ctx) const;
  Result<protocol::RoomsUpdate> Rooms(const Context& ctx, int64_t channelID) const;
  Result<protocol::RoomLaunch> CreateRoom(const Context& ctx, const protocol::CreateRoomRequest& req) const;
  Result<protocol::RoomLaunch> JoinRoom(const Context& ctx, int64_t roomID, const protocol::JoinRoomRequest& req) const;
  Status LeaveRoom(const Context& ctx) const;
  Status RoomNet(const Context& ctx, int64_t roomID, const protocol::NetReport& report) const;
  Status SetRoomStatus(const Context& ctx, int64_t roomID, const protocol::RoomStatusRequest& req) const;
  Result<protocol::ChatHistory> ChatHistory(const Context& ctx, const std::string& scope, int64_t after) const;
  Result<protocol::ChatMessage> SendChat(const Context& ctx, const std::string& scope,
                                         const protocol::ChatSendRequest& req) const;
  Status DeleteChat(const Context& ctx, int64_t messageID) const;
  // Any request; the answer body unparsed ("null" for an empty success body).
  Result<std::string> Raw(const Context& ctx, const std::string& method, const std::string& path,
                          const std::optional<Json>& body) const;

 private:
  // Sends the request; on success answer holds the body (at most 4 MiB).
  Status send(const Context& ctx, const std::string& method, const std::string& path, const std::optional<Json>& body,
              std::string& answer) const;
  template <class T>
  Result<T> call(const Context& ctx, const std::string& method, const std::string& path,
                 const std::optional<Json>& body) const;
};

// "/chat/global" for "global", "/rooms/<id>/chat" for "room:<id>", else
// "kênh chat không hợp lệ: <quoted scope>".
Result<std::string> chatPath(const std::string& scope);

// The update record of an "update_required" refusal anywhere in err's chain.
struct UpdateRequired {
  std::optional<protocol::UpdateInfo> Update;
};
std::optional<UpdateRequired> IsUpdateRequired(const Error& err);

}  // namespace vln::api
