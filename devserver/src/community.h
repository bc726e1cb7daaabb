// The community itself: accounts, sessions, channels, rooms, chat and the
// realtime fan-out, behind the REST routes under "/api/v1". Durable data
// (accounts, sessions, channels, chat, game messages, settings) lives in
// SQLite; channel presence and rooms live in memory, since they describe
// connected players and mean nothing after a restart.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "db.h"
#include "http.h"
#include "hub.h"
#include "ratelimit.h"
#include "overlay.h"
#include "softether.h"
#include "protocol/records.h"

namespace vln::devserver {

struct SeedAccount {
  std::string username;
  std::string role;
  std::string password;
};

struct Options {
  std::filesystem::path dataDir;
  std::string publicURL;  // where clients reach this server, for download addresses
  // Told once per account created at the first start, with its password.
  std::function<void(const SeedAccount&)> onSeed;
  // Unix seconds for the waits measured in minutes (the automatic match
  // confirmation); the system clock when empty. Tests move it forward.
  std::function<int64_t()> now;
  // Channels get real overlay ("nebula") credentials and lighthouses when
  // set; "noop" credentials otherwise.
  std::optional<OverlayOptions> overlay;
  // Channels configured for SoftEther get "softether" credentials on this
  // VPN server when set ("noop" ones otherwise). An empty administrator
  // password here is taken from the setting "softether.admin_password".
  std::optional<SoftEtherOptions> softether = std::nullopt;
  // The clock of the per-address limits; the system's when null.
  Clock* clock = nullptr;
  // Login attempts per client address, right or wrong: each costs a
  // password check. A burst (a few typos, a café whose machines share one
  // address opening at once), then one every few seconds.
  RateLimit loginLimit{.burst = 20, .every = std::chrono::seconds(3)};
  // Sponsor impression reports per client address; a page sends one at
  // most every 30 seconds.
  RateLimit adsSeenLimit{.burst = 30, .every = std::chrono::seconds(1)};
  // An address's impressions of one sponsor entry count once within this
  // time (the page itself reports an entry at most once a minute).
  std::chrono::milliseconds adsSeenInterval = std::chrono::seconds(60);
  // Called outside the community's lock right before each slow step:
  // "hash" (a password hashed or checked), "sign" (an overlay
  // certificate signed) and "vpn" (a SoftEther user made). Tests hold a step here to show that every other
  // request goes on meanwhile.
  std::function<void(std::string_view step)> onSlowStep = nullptr;
};

struct UserRow {
  int64_t id = 0;
  std::string username;
  std::string displayName;
  std::string role;
  bool banned = false;
  int64_t rating = 0;
  int64_t createdAt = 0;
  int64_t wins = 0;
  int64_t losses = 0;
};

// The answer to a failure of our own (storage): logged, and a plain 500.
Response internalError(const Error& e);
// 429 "rate_limited" with a Retry-After of the wait (whole seconds, at
// least 1), saying what was refused and for how long.
Response rateLimited(std::chrono::milliseconds wait, std::string_view what);
int64_t nowUnix();
// Characters of UTF-8 text (continuation bytes do not count).
size_t characters(std::string_view s);
// ASCII blanks cut off at both ends.
std::string trim(std::string_view s);

class Community {
 public:
  static constexpr size_t kBodyLimit = size_t{1} << 20;
  static constexpr size_t kChatLimit = 300;  // characters, as the page limits them

  static Result<std::unique_ptr<Community>> open(Options opts);

  // Answers one request (path with the "/api/v1" root). Never throws.
  Response handle(const Request& req);

  // The user a token belongs to: 401/403 responses for unknown, expired or
  // banned ones.
  std::expected<UserRow, Response> userForToken(const std::string& token);
  // The reply to one realtime message from a user, if any.
  std::optional<std::string> onRealtime(int64_t userID, std::string_view text);

  Hub& hub() { return hub_; }
  // The overlay's CA and lighthouses, when the server issues them.
  const Overlay* overlay() const { return overlay_.get(); }
  // The SoftEther hubs, when the server issues SoftEther credentials.
  SoftEtherHubs* softether() { return softether_.get(); }

  // Creates an account; a password is generated when none is given. Gives
  // the password.
  Result<std::string> addUser(const std::string& username, bool admin, std::optional<std::string> password);
  Status setBanned(const std::string& username, bool banned);
  Status setSetting(const std::string& key, const std::string& value);

  // Publishing files that clients download by digest (community_files.cc).
  Status publishClient(const std::filesystem::path& file, const std::string& version, const std::string& minVersion,
                       const std::string& notes);
  Status publishUI(const std::filesystem::path& zip, const std::string& policy);
  Status publishPatch(const std::filesystem::path& file, const std::string& path);

 private:
  struct Member {
    int64_t channelID = 0;
    std::string ip;
    // The provider of the credential the member got, and for "softether"
    // the hub its user is on.
    std::string provider;
    std::string hub;
  };
  struct RoomState {
    protocol::Room room;
    std::string passwordHash;  // SHA-256 hex of the room password; empty: none
    std::string gameHash;
    // The last network report of each member (user id), with when it came
    // (Unix seconds): what an administrator reads to see how the players
    // reach each other.
    std::map<int64_t, std::pair<protocol::NetReport, int64_t>> net;
  };

  explicit Community(Options opts, std::unique_ptr<Db> db);
  Status seed();
  Status continueRoomIDs();
  Status seedPage();
  Status startOverlay();
  Status startSoftEther();
  // The overlay's part of a join answer: a certificate signed for the
  // client's key at its address. Called without mu_ (it reads nothing of
  // the community's changing state).
  std::expected<protocol::NebulaConfig, Response> overlayCredential(const std::array<uint8_t, 32>& key,
                                                                    const UserRow& u, const protocol::Channel& ch,
                                                                    const std::string& subnet, const std::string& ip);
  void routes();
  // Wraps a handler that needs a signed-in user.
  using AuthedHandler = std::function<Response(const Request&, const UserRow&, const PathIds&)>;
  Handler authed(AuthedHandler fn);

  // Handlers, each called with mu_ held. The slow ones (password checks,
  // certificate signing) let it go for the slow step and look again at
  // what they read before it once they have it back.
  Response login(const Request& req);
  Response logout(const Request& req, const UserRow& u);
  Response bootstrap(const Request& req, const UserRow& u);
  Response clientUpdate(const Request& req);
  Response gameManifest(const Request& req);
  Response joinChannel(const Request& req, const UserRow& u, int64_t channelID);
  Response leaveChannel(const UserRow& u);
  Response joinAnswer(protocol::Channel ch, const UserRow& u, const std::string& ip, int64_t expires,
                      std::optional<protocol::NebulaConfig> neb, std::optional<SoftEtherAccount> vpnUser);
  Response listRooms(int64_t channelID);
  Response createRoom(const Request& req, const UserRow& u);
  Response joinRoom(const Request& req, const UserRow& u, int64_t roomID);
  Response leaveRoom(const UserRow& u);
  Response roomStatus(const Request& req, const UserRow& u, int64_t roomID);
  Response roomNet(const Request& req, const UserRow& u, int64_t roomID);
  Response chatHistory(const Request& req, const UserRow& u, const std::string& scope);
  Response chatSend(const Request& req, const UserRow& u, const std::string& scope);
  Response chatDelete(const UserRow& u, int64_t messageID);
  Response gameMessage(const Request& req, const UserRow& u);

  // The page's social endpoints (community_social.cc).
  void socialRoutes();
  Response friends(const UserRow& u);
  Response addFriend(const UserRow& u, int64_t other);
  Response removeFriend(const UserRow& u, int64_t other);
  Response searchUsers(const Request& req, const UserRow& u);
  Response profile(const UserRow& u, int64_t other);
  Response dmHistory(const Request& req, const UserRow& u, int64_t other);
  Response dmSend(const Request& req, const UserRow& u, int64_t other);
  Response leaderboard(const Request& req);
  Response report(const Request& req, const UserRow& u);
  Response uiConfig();
  // Browser addresses outside the API: the site's front page and the
  // sponsor click counter "/r/{id}".
  Response website();
  // The front page's sign-up form, posted by a browser.
  Response signup(const Request& req);
  Response adClick(int64_t adID);
  Response adsSeen(const Request& req);
  struct Stored {
    std::string sha256;
    int64_t size = 0;
  };
  Result<Stored> storeFile(const std::filesystem::path& src);
  Result<Stored> storeBytes(std::string_view data);
  Response download(std::string_view digest);
  Status setSettingLocked(const std::string& key, const std::string& value);
  // Administration over HTTP (community_admin.cc).
  void adminRoutes();
  Response adminSetting(const Json& j);
  Response adminBroadcast(const Json& j);
  Response adminRoomNet(int64_t roomID);
  Response adminGameMessages(const Request& req, int64_t roomID);
  static constexpr size_t kGameMessagePage = 500;
  // The feature switches of the bootstrap ("features.<name>" = "0" turns
  // one off).
  std::map<std::string, bool> features();
  // Ranked matches (community_matches.cc).
  void matchRoutes();
  Response myMatches(const UserRow& u);
  Response matchReport(const Request& req, const UserRow& u, int64_t matchID);
  Response matchAction(const UserRow& u, int64_t matchID, const std::string& action);
  // Starts a match for a room whose host began the game.
  void startMatch(RoomState& rs);
  // The match as the viewer sees it (with the viewer's "action").
  Result<Json> matchJson(int64_t matchID, int64_t viewer);
  Result<std::vector<int64_t>> matchPlayers(int64_t matchID);
  void announceMatch(int64_t matchID);
  // Confirms reported matches whose confirmation time has passed.
  void settleMatches();
  Status rate(int64_t matchID);
  Result<Json> recentMatches(int64_t userID, int64_t viewer, int64_t limit);

  // "friend", "incoming", "outgoing" or "" as seen from user a.
  Result<std::string> relation(int64_t a, int64_t b);
  int64_t rankOf(const UserRow& u);

  // Helpers, with mu_ held.
  Response chatHistoryOf(const Request& req, const std::string& scope);
  Result<protocol::ChatMessage> storeChat(const UserRow& u, const std::string& scope, const std::string& text);
  std::expected<UserRow, Response> authenticate(const Request& req);
  std::optional<UserRow> userByID(int64_t id);
  std::string setting(const std::string& key, const std::string& fallback);
  protocol::UpdateInfo updateFor(const std::string& clientVersion);
  std::optional<protocol::GameManifest> manifestFor(const std::string& game);
  Result<std::vector<protocol::Channel>> channels();
  // With the channel's subnet and its configured network ("softether" or
  // empty for the overlay) when asked for.
  std::optional<protocol::Channel> channel(int64_t id, std::string* subnet = nullptr, std::string* vpn = nullptr);
  int64_t online(int64_t channelID) const;
  std::vector<int64_t> channelMembers(int64_t channelID) const;
  protocol::RoomsUpdate roomsOf(int64_t channelID) const;
  void broadcastRooms(int64_t channelID);
  void broadcastOnline();
  // Takes the user out of the room, closing it when the user hosts it.
  void leaveRoomLocked(int64_t userID);
  void leaveChannelLocked(int64_t userID);
  std::vector<int64_t> roomAudience(int64_t roomID) const;

  void slowStep(std::string_view step) const;

  Options opts_;
  std::string dummyHash_;  // checked for unknown names at login
  Router router_;
  Hub hub_;
  // Per client address, each with a lock of its own: a refusal costs no
  // database work.
  RateLimiter loginLimiter_;
  RateLimiter adsSeenLimiter_;
  OncePer adsSeen_;

  std::mutex mu_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<Overlay> overlay_;
  std::unique_ptr<SoftEtherHubs> softether_;
  std::map<int64_t, Member> members_;  // user -> channel presence
  // Addresses held for joins whose certificate is being signed (user ->
  // channel and address), so no other join takes them meanwhile.
  std::map<int64_t, Member> joining_;
  std::map<int64_t, RoomState> rooms_;
  std::map<int64_t, int64_t> userRoom_;  // user -> room
  int64_t nextRoomID_ = 1;
};

}  // namespace vln::devserver
