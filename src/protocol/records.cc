#include "protocol/records.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/errorf.h"

namespace vln::protocol {
namespace {

// ---- Reading --------------------------------------------------------------

// A value as an error text names it: numbers with their text, so that "1.5"
// or "-1" for an integer reads differently from a plain type mismatch.
std::string describe(const Json& v) {
  if (v.is_number()) return "number " + dumpJson(v);
  return jsonTypeName(v);
}

// Where a value is read: the record and key for error texts, and the slot
// that keeps the first error met in this field.
struct Site {
  std::string_view record;
  std::string_view key;
  std::optional<Error>* first;

  void keep(Error e) const {
    if (!*first) *first = std::move(e);
  }
  void mismatch(std::string_view want, const Json& got) const {
    keep(errors::errorf("json: cannot decode \"{}\" of {}: want {}, got {}", key, record, want, describe(got)));
  }
  void take(Status st) const {
    if (!st) keep(std::move(st).error());
  }
};

// A read leaves `out` at its zero value on null and on a mismatch (the
// callers start from zero values); only raw values keep a null.

void read(const Site& s, const Json& v, std::string& out) {
  if (v.is_null()) return;
  if (const auto* p = v.get_ptr<const Json::string_t*>()) {
    out = *p;
    return;
  }
  s.mismatch("string", v);
}

void read(const Site& s, const Json& v, bool& out) {
  if (v.is_null()) return;
  if (const auto* p = v.get_ptr<const Json::boolean_t*>()) {
    out = *p;
    return;
  }
  s.mismatch("boolean", v);
}

// Integers take only integral JSON numbers in range: the parser keeps
// fractions and exponents (1.5, 1e3) and numbers beyond 64 bits as floats,
// and those are refused rather than rounded.
void read(const Site& s, const Json& v, int64_t& out) {
  if (v.is_null()) return;
  // Exact type tests: the library's get_ptr hands out the signed slot for an
  // unsigned value too, which would wrap 2^63 into a negative number.
  if (v.type() == Json::value_t::number_integer) {
    out = v.get<Json::number_integer_t>();
    return;
  }
  if (v.type() == Json::value_t::number_unsigned) {
    auto u = v.get<Json::number_unsigned_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(u);
      return;
    }
  }
  s.mismatch("64-bit integer", v);
}

void read(const Site& s, const Json& v, uint32_t& out) {
  if (v.is_null()) return;
  if (v.type() == Json::value_t::number_unsigned) {
    auto u = v.get<Json::number_unsigned_t>();
    if (u <= std::numeric_limits<uint32_t>::max()) {
      out = static_cast<uint32_t>(u);
      return;
    }
  }
  if (v.type() == Json::value_t::number_integer) {
    auto i = v.get<Json::number_integer_t>();
    if (i >= 0 && i <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
      out = static_cast<uint32_t>(i);
      return;
    }
  }
  s.mismatch("unsigned 32-bit integer", v);
}

void read(const Site& s, const Json& v, Time& out) {
  if (v.is_null()) return;
  if (!v.is_string()) {
    s.mismatch("RFC 3339 time text", v);
    return;
  }
  auto t = timeFromJson(v);
  if (!t) {
    s.keep(errors::errorf("json: cannot decode \"{}\" of {}: {}", s.key, s.record, t.error()));
    return;
  }
  out = *t;
}

// Raw values are carried, not read, yet copying and writing them back are
// recursive in the JSON library. A payload nested deeper than any the server
// sends is refused so that a hostile one cannot exhaust the stack.
constexpr std::size_t kMaxRawDepth = 1000;

bool deeperThan(const Json& root, std::size_t limit) {
  std::vector<std::pair<const Json*, std::size_t>> todo{{&root, 1}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (depth > limit) return true;
    for (const Json& child : *v) todo.emplace_back(&child, depth + 1);
  }
  return false;
}

// Raw values are kept as they came, an explicit null included.
void read(const Site& s, const Json& v, std::optional<Json>& out) {
  if (deeperThan(v, kMaxRawDepth)) {
    s.keep(errors::errorf("json: cannot decode \"{}\" of {}: nested deeper than {} levels", s.key, s.record, kMaxRawDepth));
    return;
  }
  out = v;
}

template <Record T>
void read(const Site& s, const Json& v, T& out) {
  if (v.is_null()) return;
  if (!v.is_object()) {
    s.mismatch("object", v);
    return;
  }
  s.take(fromJson(v, out));
}

template <Record T>
void read(const Site& s, const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  if (!v.is_object()) {
    s.mismatch("object", v);
    return;
  }
  s.take(fromJson(v, out.emplace()));
}

// A wrong-typed element stays in its place as a zero value, so positions
// match the sender's list.
template <class T>
void read(const Site& s, const Json& v, std::vector<T>& out) {
  out.clear();
  if (v.is_null()) return;
  if (!v.is_array()) {
    s.mismatch("array", v);
    return;
  }
  out.reserve(v.size());
  for (const Json& e : v) {
    T item{};
    read(s, e, item);
    out.push_back(std::move(item));
  }
}

template <class V>
void read(const Site& s, const Json& v, std::map<std::string, V>& out) {
  out.clear();
  if (v.is_null()) return;
  if (!v.is_object()) {
    s.mismatch("object", v);
    return;
  }
  for (const auto& [key, e] : v.items()) {
    V item{};
    read(s, e, item);
    out.insert_or_assign(key, std::move(item));
  }
}

// Reads the fields of one record from one JSON object. When several fields
// are wrong, the error of the one that comes first in the document is kept,
// as a reader walking the text would meet it first.
class Reader {
 public:
  Reader(const Json& j, std::string_view record) : record_(record) {
    if (j.is_object()) {
      obj_ = &j.get_ref<const Json::object_t&>();
    } else if (!j.is_null()) {
      first_ = errors::errorf("json: cannot decode {}: want object, got {}", record, describe(j));
    }
  }

  template <class T>
  void field(std::string_view key, T& out) {
    if (obj_ == nullptr) return;
    auto it = std::find_if(obj_->begin(), obj_->end(), [key](const auto& kv) { return kv.first == key; });
    if (it == obj_->end()) return;
    std::optional<Error> err;
    read(Site{record_, key, &err}, it->second, out);
    if (!err) return;
    auto pos = static_cast<std::size_t>(it - obj_->begin());
    if (!first_ || pos < firstPos_) {
      first_ = std::move(err);
      firstPos_ = pos;
    }
  }

  Status status() {
    if (first_) return fail(std::move(*first_));
    return {};
  }

 private:
  std::string_view record_;
  const Json::object_t* obj_ = nullptr;
  std::optional<Error> first_;
  std::size_t firstPos_ = 0;
};

// ---- Writing --------------------------------------------------------------

Json value(const std::string& v) { return v; }
Json value(bool v) { return v; }
Json value(int64_t v) { return v; }
Json value(uint32_t v) { return v; }
Json value(const Time& v) { return timeToJson(v); }
Json value(const Json& v) { return v; }

template <Record T>
Json value(const T& v) {
  return toJson(v);
}

template <class T>
Json value(const std::optional<T>& v) {
  return value(*v);
}

// An empty list is written as null, as the server writes a list it never
// filled; readers take null for an empty list.
template <class T>
Json value(const std::vector<T>& v) {
  if (v.empty()) return nullptr;
  Json a = Json::array();
  auto& arr = a.get_ref<Json::array_t&>();
  arr.reserve(v.size());
  for (const T& e : v) arr.push_back(value(e));
  return a;
}

// Objects are written as {} when empty (sorted keys otherwise, like the
// server), so the page can look keys up without a null check.
template <class V>
Json value(const std::map<std::string, V>& v) {
  Json o = Json::object();
  auto& obj = o.get_ref<Json::object_t&>();
  for (const auto& [key, e] : v) obj.Container::emplace_back(key, value(e));
  return o;
}

bool isZero(const std::string& v) { return v.empty(); }
bool isZero(bool v) { return !v; }
bool isZero(int64_t v) { return v == 0; }
bool isZero(const Time& v) { return v.isZero(); }
template <class T>
bool isZero(const std::optional<T>& v) {
  return !v.has_value();
}
template <class T>
bool isZero(const std::vector<T>& v) {
  return v.empty();
}
template <class V>
bool isZero(const std::map<std::string, V>& v) {
  return v.empty();
}

// Builds one record's object in key order. Keys are unique per record, so
// they are appended without the lookup that operator[] does.
class Writer {
 public:
  template <class T>
  Writer& put(const char* key, const T& v) {
    obj().Container::emplace_back(key, value(v));
    return *this;
  }
  template <class T>
  Writer& omitEmpty(const char* key, const T& v) {
    if (!isZero(v)) put(key, v);
    return *this;
  }
  Json done() { return std::move(j_); }

 private:
  Json::object_t& obj() { return j_.get_ref<Json::object_t&>(); }
  Json j_ = Json::object();
};

}  // namespace

// ---- Realtime envelope ----------------------------------------------------

Json toJson(const WSMessage& v) { return Writer().put("type", v.Type).omitEmpty("data", v.Data).done(); }

Status fromJson(const Json& j, WSMessage& out) {
  out = {};
  Reader r(j, "WSMessage");
  r.field("type", out.Type);
  r.field("data", out.Data);
  return r.status();
}

WSMessage NewWS(std::string type) { return WSMessage{.Type = std::move(type), .Data = std::nullopt}; }

WSMessage NewWS(std::string type, Json data) { return WSMessage{.Type = std::move(type), .Data = std::move(data)}; }

// ---- Update records -------------------------------------------------------

Json toJson(const UpdateInfo& v) {
  return Writer()
      .put("latest_version", v.LatestVersion)
      .put("min_version", v.MinVersion)
      .put("mandatory", v.Mandatory)
      .put("available", v.Available)
      .omitEmpty("policy", v.Policy)
      .omitEmpty("url", v.URL)
      .omitEmpty("sha256", v.SHA256)
      .omitEmpty("size", v.Size)
      .omitEmpty("notes", v.Notes)
      .done();
}

Status fromJson(const Json& j, UpdateInfo& out) {
  out = {};
  Reader r(j, "UpdateInfo");
  r.field("latest_version", out.LatestVersion);
  r.field("min_version", out.MinVersion);
  r.field("mandatory", out.Mandatory);
  r.field("available", out.Available);
  r.field("policy", out.Policy);
  r.field("url", out.URL);
  r.field("sha256", out.SHA256);
  r.field("size", out.Size);
  r.field("notes", out.Notes);
  return r.status();
}

Json toJson(const ManifestFile& v) {
  return Writer()
      .put("path", v.Path)
      .put("sha256", v.SHA256)
      .put("size", v.Size)
      .put("url", v.URL)
      .omitEmpty("action", v.Action)
      .done();
}

Status fromJson(const Json& j, ManifestFile& out) {
  out = {};
  Reader r(j, "ManifestFile");
  r.field("path", out.Path);
  r.field("sha256", out.SHA256);
  r.field("size", out.Size);
  r.field("url", out.URL);
  r.field("action", out.Action);
  return r.status();
}

Json toJson(const GameManifest& v) {
  return Writer()
      .put("game", v.Game)
      .put("version", v.Version)
      .put("files", v.Files)
      .put("launch_exe", v.LaunchExe)
      .omitEmpty("launch_args", v.LaunchArgs)
      .done();
}

Status fromJson(const Json& j, GameManifest& out) {
  out = {};
  Reader r(j, "GameManifest");
  r.field("game", out.Game);
  r.field("version", out.Version);
  r.field("files", out.Files);
  r.field("launch_exe", out.LaunchExe);
  r.field("launch_args", out.LaunchArgs);
  return r.status();
}

// ---- Errors and session ---------------------------------------------------

Json toJson(const ErrorResponse& v) {
  return Writer()
      .put("code", v.Code)
      .put("message", v.Message)
      .omitEmpty("update", v.Update)
      .omitEmpty("required_game_manifest", v.RequiredGameManifest)
      .done();
}

Status fromJson(const Json& j, ErrorResponse& out) {
  out = {};
  Reader r(j, "ErrorResponse");
  r.field("code", out.Code);
  r.field("message", out.Message);
  r.field("update", out.Update);
  r.field("required_game_manifest", out.RequiredGameManifest);
  return r.status();
}

Json toJson(const LoginRequest& v) { return Writer().put("username", v.Username).put("password", v.Password).done(); }

Status fromJson(const Json& j, LoginRequest& out) {
  out = {};
  Reader r(j, "LoginRequest");
  r.field("username", out.Username);
  r.field("password", out.Password);
  return r.status();
}

Json toJson(const User& v) {
  return Writer()
      .put("id", v.ID)
      .put("username", v.Username)
      .put("display_name", v.DisplayName)
      .put("role", v.Role)
      .put("created_at", v.CreatedAt)
      .done();
}

Status fromJson(const Json& j, User& out) {
  out = {};
  Reader r(j, "User");
  r.field("id", out.ID);
  r.field("username", out.Username);
  r.field("display_name", out.DisplayName);
  r.field("role", out.Role);
  r.field("created_at", out.CreatedAt);
  return r.status();
}

Json toJson(const AuthResponse& v) {
  return Writer().put("token", v.Token).put("expires_at", v.ExpiresAt).put("user", v.User).done();
}

Status fromJson(const Json& j, AuthResponse& out) {
  out = {};
  Reader r(j, "AuthResponse");
  r.field("token", out.Token);
  r.field("expires_at", out.ExpiresAt);
  r.field("user", out.User);
  return r.status();
}

Json toJson(const Channel& v) {
  return Writer()
      .put("id", v.ID)
      .put("code", v.Code)
      .put("name", v.Name)
      .put("game", v.Game)
      .put("max_players", v.MaxPlayers)
      .put("online", v.Online)
      .put("enabled", v.Enabled)
      .put("min_game_manifest", v.MinGameManifest)
      .done();
}

Status fromJson(const Json& j, Channel& out) {
  out = {};
  Reader r(j, "Channel");
  r.field("id", out.ID);
  r.field("code", out.Code);
  r.field("name", out.Name);
  r.field("game", out.Game);
  r.field("max_players", out.MaxPlayers);
  r.field("online", out.Online);
  r.field("enabled", out.Enabled);
  r.field("min_game_manifest", out.MinGameManifest);
  return r.status();
}

Json toJson(const Bootstrap& v) {
  return Writer()
      .put("server_time", v.ServerTime)
      .put("user", v.User)
      .put("features", v.Features)
      .put("channels", v.Channels)
      .put("update", v.Update)
      .omitEmpty("game_manifest", v.GameManifest)
      .omitEmpty("motd", v.MOTD)
      .omitEmpty("settings", v.Settings)
      .done();
}

Status fromJson(const Json& j, Bootstrap& out) {
  out = {};
  Reader r(j, "Bootstrap");
  r.field("server_time", out.ServerTime);
  r.field("user", out.User);
  r.field("features", out.Features);
  r.field("channels", out.Channels);
  r.field("update", out.Update);
  r.field("game_manifest", out.GameManifest);
  r.field("motd", out.MOTD);
  r.field("settings", out.Settings);
  return r.status();
}

// ---- Channel and network --------------------------------------------------

Json toJson(const JoinChannelRequest& v) { return Writer().omitEmpty("nebula_public_key", v.NebulaPublicKey).done(); }

Status fromJson(const Json& j, JoinChannelRequest& out) {
  out = {};
  Reader r(j, "JoinChannelRequest");
  r.field("nebula_public_key", out.NebulaPublicKey);
  return r.status();
}

Json toJson(const NebulaConfig& v) {
  return Writer()
      .put("ca", v.CA)
      .put("cert", v.Cert)
      .put("lighthouse", v.Lighthouse)
      .put("endpoints", v.Endpoints)
      .put("group", v.Group)
      .done();
}

Status fromJson(const Json& j, NebulaConfig& out) {
  out = {};
  Reader r(j, "NebulaConfig");
  r.field("ca", out.CA);
  r.field("cert", out.Cert);
  r.field("lighthouse", out.Lighthouse);
  r.field("endpoints", out.Endpoints);
  r.field("group", out.Group);
  return r.status();
}

VPNCredential VPNCredential::withoutPassword() const {
  VPNCredential c = *this;
  c.Password.clear();
  return c;
}

JoinChannelResponse JoinChannelResponse::withoutPassword() const {
  return JoinChannelResponse{.Channel = Channel, .VPN = VPN.withoutPassword()};
}

Json toJson(const VPNCredential& v) {
  return Writer()
      .put("provider", v.Provider)
      .put("server", v.Server)
      .put("port", v.Port)
      .put("hub", v.Hub)
      .put("username", v.Username)
      .put("password", v.Password)
      .put("expires_at", v.ExpiresAt)
      .put("ip", v.IP)
      .put("netmask", v.Netmask)
      .omitEmpty("options", v.Options)
      .omitEmpty("nebula", v.Nebula)
      .done();
}

Status fromJson(const Json& j, VPNCredential& out) {
  out = {};
  Reader r(j, "VPNCredential");
  r.field("provider", out.Provider);
  r.field("server", out.Server);
  r.field("port", out.Port);
  r.field("hub", out.Hub);
  r.field("username", out.Username);
  r.field("password", out.Password);
  r.field("expires_at", out.ExpiresAt);
  r.field("ip", out.IP);
  r.field("netmask", out.Netmask);
  r.field("options", out.Options);
  r.field("nebula", out.Nebula);
  return r.status();
}

Json toJson(const JoinChannelResponse& v) { return Writer().put("channel", v.Channel).put("vpn", v.VPN).done(); }

Status fromJson(const Json& j, JoinChannelResponse& out) {
  out = {};
  Reader r(j, "JoinChannelResponse");
  r.field("channel", out.Channel);
  r.field("vpn", out.VPN);
  return r.status();
}

// ---- Rooms ----------------------------------------------------------------

Json toJson(const RoomMember& v) {
  return Writer()
      .put("user_id", v.UserID)
      .put("name", v.Name)
      .put("ip", v.IP)
      .put("is_host", v.IsHost)
      .omitEmpty("game_hash", v.GameHash)
      .omitEmpty("rating", v.Rating)
      .omitEmpty("net", v.Net)
      .omitEmpty("ping_ms", v.PingMS)
      .done();
}

Status fromJson(const Json& j, RoomMember& out) {
  out = {};
  Reader r(j, "RoomMember");
  r.field("user_id", out.UserID);
  r.field("name", out.Name);
  r.field("ip", out.IP);
  r.field("is_host", out.IsHost);
  r.field("game_hash", out.GameHash);
  r.field("rating", out.Rating);
  r.field("net", out.Net);
  r.field("ping_ms", out.PingMS);
  return r.status();
}

Json toJson(const Room& v) {
  return Writer()
      .put("id", v.ID)
      .put("channel_id", v.ChannelID)
      .put("name", v.Name)
      .put("game", v.Game)
      .put("host_id", v.HostID)
      .put("host_name", v.HostName)
      .put("host_ip", v.HostIP)
      .put("max_players", v.MaxPlayers)
      .put("has_password", v.HasPassword)
      .put("status", v.Status)
      .put("members", v.Members)
      .put("created_at", v.CreatedAt)
      .omitEmpty("match_id", v.MatchID)
      .done();
}

Status fromJson(const Json& j, Room& out) {
  out = {};
  Reader r(j, "Room");
  r.field("id", out.ID);
  r.field("channel_id", out.ChannelID);
  r.field("name", out.Name);
  r.field("game", out.Game);
  r.field("host_id", out.HostID);
  r.field("host_name", out.HostName);
  r.field("host_ip", out.HostIP);
  r.field("max_players", out.MaxPlayers);
  r.field("has_password", out.HasPassword);
  r.field("status", out.Status);
  r.field("members", out.Members);
  r.field("created_at", out.CreatedAt);
  r.field("match_id", out.MatchID);
  return r.status();
}

Json toJson(const RoomsUpdate& v) { return Writer().put("channel_id", v.ChannelID).put("rooms", v.Rooms).done(); }

Status fromJson(const Json& j, RoomsUpdate& out) {
  out = {};
  Reader r(j, "RoomsUpdate");
  r.field("channel_id", out.ChannelID);
  r.field("rooms", out.Rooms);
  return r.status();
}

Json toJson(const RoomLaunch& v) {
  return Writer()
      .put("mode", v.Mode)
      .put("room", v.Room)
      .put("session_name", v.SessionName)
      .put("host_ip", v.HostIP)
      .put("player_name", v.PlayerName)
      .put("max_players", v.MaxPlayers)
      .done();
}

Status fromJson(const Json& j, RoomLaunch& out) {
  out = {};
  Reader r(j, "RoomLaunch");
  r.field("mode", out.Mode);
  r.field("room", out.Room);
  r.field("session_name", out.SessionName);
  r.field("host_ip", out.HostIP);
  r.field("player_name", out.PlayerName);
  r.field("max_players", out.MaxPlayers);
  return r.status();
}

Json toJson(const CreateRoomRequest& v) {
  return Writer()
      .put("name", v.Name)
      .put("max_players", v.MaxPlayers)
      .omitEmpty("password", v.Password)
      .omitEmpty("host_ip", v.HostIP)
      .omitEmpty("game_hash", v.GameHash)
      .done();
}

Status fromJson(const Json& j, CreateRoomRequest& out) {
  out = {};
  Reader r(j, "CreateRoomRequest");
  r.field("name", out.Name);
  r.field("max_players", out.MaxPlayers);
  r.field("password", out.Password);
  r.field("host_ip", out.HostIP);
  r.field("game_hash", out.GameHash);
  return r.status();
}

Json toJson(const JoinRoomRequest& v) {
  return Writer().omitEmpty("password", v.Password).omitEmpty("game_hash", v.GameHash).done();
}

Status fromJson(const Json& j, JoinRoomRequest& out) {
  out = {};
  Reader r(j, "JoinRoomRequest");
  r.field("password", out.Password);
  r.field("game_hash", out.GameHash);
  return r.status();
}

Json toJson(const RoomStatusRequest& v) { return Writer().put("status", v.Status).done(); }

Status fromJson(const Json& j, RoomStatusRequest& out) {
  out = {};
  Reader r(j, "RoomStatusRequest");
  r.field("status", out.Status);
  return r.status();
}

Json toJson(const RoomClosed& v) { return Writer().put("room_id", v.RoomID).put("reason", v.Reason).done(); }

Status fromJson(const Json& j, RoomClosed& out) {
  out = {};
  Reader r(j, "RoomClosed");
  r.field("room_id", out.RoomID);
  r.field("reason", out.Reason);
  return r.status();
}

Json toJson(const GameMessage& v) {
  return Writer().put("room_id", v.RoomID).put("flags", v.Flags).put("data", v.Data).done();
}

Status fromJson(const Json& j, GameMessage& out) {
  out = {};
  Reader r(j, "GameMessage");
  r.field("room_id", out.RoomID);
  r.field("flags", out.Flags);
  r.field("data", out.Data);
  return r.status();
}

// ---- Network quality ------------------------------------------------------

Json toJson(const PeerNet& v) {
  return Writer()
      .put("user_id", v.UserID)
      .put("ping_ms", v.PingMS)
      .put("loss", v.Loss)
      .omitEmpty("relayed", v.Relayed)
      .put("level", v.Level)
      .done();
}

Status fromJson(const Json& j, PeerNet& out) {
  out = {};
  Reader r(j, "PeerNet");
  r.field("user_id", out.UserID);
  r.field("ping_ms", out.PingMS);
  r.field("loss", out.Loss);
  r.field("relayed", out.Relayed);
  r.field("level", out.Level);
  return r.status();
}

Json toJson(const NetReport& v) {
  return Writer().put("level", v.Level).put("ping_ms", v.PingMS).put("loss", v.Loss).put("peers", v.Peers).done();
}

Status fromJson(const Json& j, NetReport& out) {
  out = {};
  Reader r(j, "NetReport");
  r.field("level", out.Level);
  r.field("ping_ms", out.PingMS);
  r.field("loss", out.Loss);
  r.field("peers", out.Peers);
  return r.status();
}

// ---- Chat -----------------------------------------------------------------

Json toJson(const ChatMessage& v) {
  return Writer()
      .put("id", v.ID)
      .put("scope", v.Scope)
      .put("user_id", v.UserID)
      .put("name", v.Name)
      .omitEmpty("role", v.Role)
      .put("text", v.Text)
      .put("created_at", v.CreatedAt)
      .done();
}

Status fromJson(const Json& j, ChatMessage& out) {
  out = {};
  Reader r(j, "ChatMessage");
  r.field("id", out.ID);
  r.field("scope", out.Scope);
  r.field("user_id", out.UserID);
  r.field("name", out.Name);
  r.field("role", out.Role);
  r.field("text", out.Text);
  r.field("created_at", out.CreatedAt);
  return r.status();
}

Json toJson(const ChatHistory& v) { return Writer().put("scope", v.Scope).put("messages", v.Messages).done(); }

Status fromJson(const Json& j, ChatHistory& out) {
  out = {};
  Reader r(j, "ChatHistory");
  r.field("scope", out.Scope);
  r.field("messages", out.Messages);
  return r.status();
}

Json toJson(const ChatDeleted& v) { return Writer().put("scope", v.Scope).put("id", v.ID).done(); }

Status fromJson(const Json& j, ChatDeleted& out) {
  out = {};
  Reader r(j, "ChatDeleted");
  r.field("scope", out.Scope);
  r.field("id", out.ID);
  return r.status();
}

Json toJson(const ChatSendRequest& v) { return Writer().put("text", v.Text).done(); }

Status fromJson(const Json& j, ChatSendRequest& out) {
  out = {};
  Reader r(j, "ChatSendRequest");
  r.field("text", out.Text);
  return r.status();
}

Json toJson(const Notice& v) { return Writer().put("level", v.Level).put("message", v.Message).done(); }

Status fromJson(const Json& j, Notice& out) {
  out = {};
  Reader r(j, "Notice");
  r.field("level", out.Level);
  r.field("message", out.Message);
  return r.status();
}

// ---- Page configuration ---------------------------------------------------

Json toJson(const UIBundle& v) {
  return Writer()
      .put("version", v.Version)
      .put("min_app", v.MinApp)
      .put("url", v.URL)
      .put("sha256", v.SHA256)
      .put("size", v.Size)
      .put("policy", v.Policy)
      .done();
}

Status fromJson(const Json& j, UIBundle& out) {
  out = {};
  Reader r(j, "UIBundle");
  r.field("version", out.Version);
  r.field("min_app", out.MinApp);
  r.field("url", out.URL);
  r.field("sha256", out.SHA256);
  r.field("size", out.Size);
  r.field("policy", out.Policy);
  return r.status();
}

Json toJson(const UIAd& v) {
  return Writer()
      .put("id", v.ID)
      .put("placement", v.Placement)
      .put("kind", v.Kind)
      .omitEmpty("title", v.Title)
      .omitEmpty("body", v.Body)
      .omitEmpty("image", v.Image)
      .omitEmpty("cta", v.CTA)
      .put("has_link", v.HasLink)
      .omitEmpty("items", v.Items)
      .put("weight", v.Weight)
      .omitEmpty("starts_at", v.StartsAt)
      .omitEmpty("ends_at", v.EndsAt)
      .omitEmpty("daily_cap", v.DailyCap)
      .omitEmpty("channels", v.Channels)
      .done();
}

Status fromJson(const Json& j, UIAd& out) {
  out = {};
  Reader r(j, "UIAd");
  r.field("id", out.ID);
  r.field("placement", out.Placement);
  r.field("kind", out.Kind);
  r.field("title", out.Title);
  r.field("body", out.Body);
  r.field("image", out.Image);
  r.field("cta", out.CTA);
  r.field("has_link", out.HasLink);
  r.field("items", out.Items);
  r.field("weight", out.Weight);
  r.field("starts_at", out.StartsAt);
  r.field("ends_at", out.EndsAt);
  r.field("daily_cap", out.DailyCap);
  r.field("channels", out.Channels);
  return r.status();
}

Json toJson(const UIConfig& v) {
  return Writer()
      .put("version", v.Version)
      .put("ads", v.Ads)
      .omitEmpty("layout", v.Layout)
      .put("config", v.Config)
      .omitEmpty("bundle", v.Bundle)
      .done();
}

Status fromJson(const Json& j, UIConfig& out) {
  out = {};
  Reader r(j, "UIConfig");
  r.field("version", out.Version);
  r.field("ads", out.Ads);
  r.field("layout", out.Layout);
  r.field("config", out.Config);
  r.field("bundle", out.Bundle);
  return r.status();
}

}  // namespace vln::protocol
