// The JSON records that the client and the community server exchange: REST
// bodies, the realtime envelope and its payloads, and the records the client
// passes on to its page. The dev server links this unit too, so both sides
// write the same keys in the same order.
//
// Field names are the JSON keys in upper camel case, with initialisms kept
// upper case as Go would spell them (ID, URL, IP, SHA256, MOTD, CA, CTA, VPN,
// PingMS). A field whose name equals its record type is declared with the
// qualified type (protocol::User User) so the name keeps one meaning inside
// the struct. Every field has a default member initializer, so a record can
// be built with designated initializers naming only the fields that matter.
//
// Writing (toJson): keys in the order listed here. A field marked "omit" is
// left out when it holds its zero value (empty text, 0, false, empty list or
// map, absent optional or raw value); every other field is always written.
// An empty list without the omit mark is written as null, the way the server
// writes a list it never filled; an empty object of texts or booleans without
// the mark is written as {} so that the page can index into it. A zero time
// without the mark is written as "0001-01-01T00:00:00Z".
//
// Reading (fromJson): the value must be an object, or null, which leaves the
// record at its zero value. Keys match exactly, case included, and unknown
// keys are ignored; a missing key or a null leaves its field at the zero
// value, and a null list reads as empty. A value of the wrong type (text for
// a number, a fraction or an out-of-range number for an integer, a malformed
// time, ...) is an error, but reading goes on with the other fields and the
// first error is returned, so a caller that wants to can keep what did
// decode. A wrong-typed list element or map entry reads as
// that element's zero value in its place. Of several errors, the one whose
// key comes first in the document is returned. Raw values are kept as they
// came but refused beyond 1000 levels of nesting. Nothing here throws.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"

namespace vln::protocol {

// ---- Realtime envelope ----------------------------------------------------

struct WSMessage {
  std::string Type{};
  std::optional<Json> Data{};  // raw, omit; an explicit null that arrived stays a present null

  bool operator==(const WSMessage&) const = default;
};

// ---- Update records -------------------------------------------------------

struct UpdateInfo {
  std::string LatestVersion{};
  std::string MinVersion{};
  bool Mandatory = false;
  bool Available = false;
  std::string Policy{};  // omit
  std::string URL{};     // omit
  std::string SHA256{};  // omit
  int64_t Size = 0;      // omit
  std::string Notes{};   // omit

  bool operator==(const UpdateInfo&) const = default;
};

struct ManifestFile {
  std::string Path{};
  std::string SHA256{};
  int64_t Size = 0;
  std::string URL{};
  std::string Action{};  // omit

  bool operator==(const ManifestFile&) const = default;
};

struct GameManifest {
  std::string Game{};
  int64_t Version = 0;
  std::vector<ManifestFile> Files{};
  std::string LaunchExe{};
  std::vector<std::string> LaunchArgs{};  // omit

  bool operator==(const GameManifest&) const = default;
};

// ---- Errors and session ---------------------------------------------------

struct ErrorResponse {
  std::string Code{};
  std::string Message{};
  std::optional<UpdateInfo> Update{};  // omit
  int64_t RequiredGameManifest = 0;    // omit

  bool operator==(const ErrorResponse&) const = default;
};

struct LoginRequest {
  std::string Username{};
  std::string Password{};

  bool operator==(const LoginRequest&) const = default;
};

struct User {
  int64_t ID = 0;
  std::string Username{};
  std::string DisplayName{};
  std::string Role{};
  Time CreatedAt{};

  bool operator==(const User&) const = default;
};

struct AuthResponse {
  std::string Token{};
  Time ExpiresAt{};
  protocol::User User{};

  bool operator==(const AuthResponse&) const = default;
};

struct Channel {
  int64_t ID = 0;
  std::string Code{};
  std::string Name{};
  std::string Game{};
  int64_t MaxPlayers = 0;
  int64_t Online = 0;
  bool Enabled = false;
  int64_t MinGameManifest = 0;

  bool operator==(const Channel&) const = default;
};

struct Bootstrap {
  Time ServerTime{};
  protocol::User User{};
  std::map<std::string, bool> Features{};
  std::vector<Channel> Channels{};
  UpdateInfo Update{};
  std::optional<protocol::GameManifest> GameManifest{};  // omit
  std::string MOTD{};                                    // omit
  std::map<std::string, std::string> Settings{};         // omit

  bool operator==(const Bootstrap&) const = default;
};

// ---- Channel and network --------------------------------------------------

struct JoinChannelRequest {
  std::string NebulaPublicKey{};  // omit

  bool operator==(const JoinChannelRequest&) const = default;
};

struct NebulaConfig {
  std::string CA{};
  std::string Cert{};
  std::string Lighthouse{};
  std::vector<std::string> Endpoints{};
  std::string Group{};

  bool operator==(const NebulaConfig&) const = default;
};

struct VPNCredential {
  std::string Provider{};
  std::string Server{};
  int64_t Port = 0;
  std::string Hub{};
  std::string Username{};
  std::string Password{};
  Time ExpiresAt{};
  std::string IP{};
  std::string Netmask{};
  std::map<std::string, std::string> Options{};  // omit
  std::optional<NebulaConfig> Nebula{};          // omit

  // A copy fit for the page: the account password stays with the code that
  // connects and never reaches the page.
  VPNCredential withoutPassword() const;

  bool operator==(const VPNCredential&) const = default;
};

struct JoinChannelResponse {
  protocol::Channel Channel{};
  VPNCredential VPN{};

  // The response as the page may see it (VPN password emptied).
  JoinChannelResponse withoutPassword() const;

  bool operator==(const JoinChannelResponse&) const = default;
};

// ---- Rooms ----------------------------------------------------------------

struct RoomMember {
  int64_t UserID = 0;
  std::string Name{};
  std::string IP{};
  bool IsHost = false;
  std::string GameHash{};  // omit
  int64_t Rating = 0;      // omit
  std::string Net{};       // omit
  int64_t PingMS = 0;      // omit

  bool operator==(const RoomMember&) const = default;
};

struct Room {
  int64_t ID = 0;
  int64_t ChannelID = 0;
  std::string Name{};
  std::string Game{};
  int64_t HostID = 0;
  std::string HostName{};
  std::string HostIP{};
  int64_t MaxPlayers = 0;
  bool HasPassword = false;
  std::string Status{};
  std::vector<RoomMember> Members{};
  Time CreatedAt{};
  int64_t MatchID = 0;  // omit

  bool operator==(const Room&) const = default;
};

struct RoomsUpdate {
  int64_t ChannelID = 0;
  std::vector<protocol::Room> Rooms{};

  bool operator==(const RoomsUpdate&) const = default;
};

struct RoomLaunch {
  std::string Mode{};
  protocol::Room Room{};
  std::string SessionName{};
  std::string HostIP{};
  std::string PlayerName{};
  int64_t MaxPlayers = 0;

  // Only "host" makes this client the host; any other mode, the empty one
  // included, makes it a joining member.
  bool isHost() const { return Mode == "host"; }

  bool operator==(const RoomLaunch&) const = default;
};

struct CreateRoomRequest {
  std::string Name{};
  int64_t MaxPlayers = 0;
  std::string Password{};  // omit
  std::string HostIP{};    // omit
  std::string GameHash{};  // omit

  bool operator==(const CreateRoomRequest&) const = default;
};

struct JoinRoomRequest {
  std::string Password{};  // omit
  std::string GameHash{};  // omit

  bool operator==(const JoinRoomRequest&) const = default;
};

struct RoomStatusRequest {
  std::string Status{};

  bool operator==(const RoomStatusRequest&) const = default;
};

struct RoomClosed {
  int64_t RoomID = 0;
  std::string Reason{};

  bool operator==(const RoomClosed&) const = default;
};

struct GameMessage {
  int64_t RoomID = 0;
  uint32_t Flags = 0;
  std::string Data{};  // message bytes in standard Base64

  bool operator==(const GameMessage&) const = default;
};

// ---- Network quality ------------------------------------------------------

struct PeerNet {
  int64_t UserID = 0;
  int64_t PingMS = 0;
  int64_t Loss = 0;
  bool Relayed = false;  // omit
  std::string Level{};

  bool operator==(const PeerNet&) const = default;
};

struct NetReport {
  std::string Level{};
  int64_t PingMS = 0;
  int64_t Loss = 0;
  std::vector<PeerNet> Peers{};

  bool operator==(const NetReport&) const = default;
};

// ---- Chat -----------------------------------------------------------------

struct ChatMessage {
  int64_t ID = 0;
  std::string Scope{};
  int64_t UserID = 0;
  std::string Name{};
  std::string Role{};  // omit
  std::string Text{};
  Time CreatedAt{};

  bool operator==(const ChatMessage&) const = default;
};

struct ChatHistory {
  std::string Scope{};
  std::vector<ChatMessage> Messages{};

  bool operator==(const ChatHistory&) const = default;
};

struct ChatDeleted {
  std::string Scope{};
  int64_t ID = 0;

  bool operator==(const ChatDeleted&) const = default;
};

struct ChatSendRequest {
  std::string Text{};

  bool operator==(const ChatSendRequest&) const = default;
};

struct Notice {
  std::string Level{};
  std::string Message{};

  bool operator==(const Notice&) const = default;
};

// ---- Page configuration ---------------------------------------------------

struct UIBundle {
  std::string Version{};
  std::string MinApp{};
  std::string URL{};
  std::string SHA256{};
  int64_t Size = 0;
  std::string Policy{};

  bool operator==(const UIBundle&) const = default;
};

struct UIAd {
  int64_t ID = 0;
  std::string Placement{};
  std::string Kind{};
  std::string Title{};                  // omit
  std::string Body{};                   // omit
  std::string Image{};                  // omit
  std::string CTA{};                    // omit
  bool HasLink = false;
  std::vector<std::string> Items{};     // omit
  int64_t Weight = 0;
  Time StartsAt{};                      // omit
  Time EndsAt{};                        // omit
  int64_t DailyCap = 0;                 // omit
  std::vector<std::string> Channels{};  // omit

  bool operator==(const UIAd&) const = default;
};

struct UIConfig {
  std::string Version{};
  std::vector<UIAd> Ads{};
  std::optional<Json> Layout{};      // raw, omit
  std::map<std::string, std::string> Config{};
  std::optional<UIBundle> Bundle{};  // omit

  bool operator==(const UIConfig&) const = default;
};

// ---- Writing and reading --------------------------------------------------

#define VLN_PROTOCOL_RECORD(T) \
  Json toJson(const T& v);     \
  Status fromJson(const Json& j, T& out);

VLN_PROTOCOL_RECORD(WSMessage)
VLN_PROTOCOL_RECORD(ErrorResponse)
VLN_PROTOCOL_RECORD(LoginRequest)
VLN_PROTOCOL_RECORD(AuthResponse)
VLN_PROTOCOL_RECORD(User)
VLN_PROTOCOL_RECORD(Bootstrap)
VLN_PROTOCOL_RECORD(Channel)
VLN_PROTOCOL_RECORD(UpdateInfo)
VLN_PROTOCOL_RECORD(GameManifest)
VLN_PROTOCOL_RECORD(ManifestFile)
VLN_PROTOCOL_RECORD(JoinChannelRequest)
VLN_PROTOCOL_RECORD(JoinChannelResponse)
VLN_PROTOCOL_RECORD(VPNCredential)
VLN_PROTOCOL_RECORD(NebulaConfig)
VLN_PROTOCOL_RECORD(Room)
VLN_PROTOCOL_RECORD(RoomMember)
VLN_PROTOCOL_RECORD(RoomsUpdate)
VLN_PROTOCOL_RECORD(RoomLaunch)
VLN_PROTOCOL_RECORD(CreateRoomRequest)
VLN_PROTOCOL_RECORD(JoinRoomRequest)
VLN_PROTOCOL_RECORD(RoomStatusRequest)
VLN_PROTOCOL_RECORD(RoomClosed)
VLN_PROTOCOL_RECORD(GameMessage)
VLN_PROTOCOL_RECORD(NetReport)
VLN_PROTOCOL_RECORD(PeerNet)
VLN_PROTOCOL_RECORD(ChatMessage)
VLN_PROTOCOL_RECORD(ChatHistory)
VLN_PROTOCOL_RECORD(ChatDeleted)
VLN_PROTOCOL_RECORD(ChatSendRequest)
VLN_PROTOCOL_RECORD(Notice)
VLN_PROTOCOL_RECORD(UIConfig)
VLN_PROTOCOL_RECORD(UIBundle)
VLN_PROTOCOL_RECORD(UIAd)

#undef VLN_PROTOCOL_RECORD

// A type that this unit knows how to write and read.
template <class T>
concept Record = std::default_initializable<T> && requires(const T& v, const Json& j, T& out) {
  { toJson(v) } -> std::same_as<Json>;
  { fromJson(j, out) } -> std::same_as<Status>;
};

// Compact JSON text of a record.
template <Record T>
std::string encode(const T& v) {
  return dumpJson(toJson(v));
}

// Parses text and reads it as T. On any error (bad JSON, wrong types) the
// error is returned; use fromJson directly to keep a partly read record.
template <Record T>
Result<T> decode(std::string_view text) {
  auto j = parseJson(text);
  if (!j) return fail(j.error());
  T out;
  if (auto st = fromJson(*j, out); !st) return fail(st.error());
  return out;
}

// An envelope of the given type without "data".
WSMessage NewWS(std::string type);
// An envelope carrying a JSON value as its "data".
WSMessage NewWS(std::string type, Json data);
// An envelope carrying a record as its "data".
template <Record T>
WSMessage NewWS(std::string type, const T& value) {
  return NewWS(std::move(type), toJson(value));
}

}  // namespace vln::protocol
