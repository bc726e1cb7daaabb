// The DirectPlay operations the lobby helper needs, as an interface of ours.
// The Windows implementation (dplay/) drives the COM objects of dplayx.dll;
// the command layer and its tests see only this interface, so the command
// flows build and run on any system.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vln::helper {

// A GUID in its in-memory layout (Data1-Data3 as numbers, Data4 as bytes).
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  bool operator==(const Guid&) const = default;
  bool isZero() const { return *this == Guid{}; }
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hex, the registry's
// form.
std::string guidString(const Guid& g);

// Public DirectPlay identifiers.
inline constexpr Guid kClsidDirectPlay{0xD1EB6D20, 0x8923, 0x11D0, {0x9D, 0x97, 0x00, 0xA0, 0xC9, 0x0A, 0x43, 0xCB}};
inline constexpr Guid kIidDirectPlay4A{0x0AB1C531, 0x4745, 0x11D1, {0xA7, 0xA1, 0x00, 0x00, 0xF8, 0x03, 0xAB, 0xFC}};
inline constexpr Guid kSpTcpIp{0x36E95EE0, 0x8577, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0x53, 0x4E, 0x82}};
inline constexpr Guid kAidInet{0xC4A54DA0, 0xE0AF, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};
// Age of Empires (with Rise of Rome): the application the helper registers
// and launches.
inline constexpr Guid kAoeApplication{0x8701C5C1, 0x337B, 0x11D2, {0x83, 0x9B, 0x00, 0x60, 0x97, 0x07, 0xF5, 0x08}};

// DirectPlay result codes the helper tells apart.
inline constexpr uint32_t kClassNotRegistered = 0x80040154;  // REGDB_E_CLASSNOTREG
inline constexpr uint32_t kNoSessions = 0x887700DC;          // DPERR_NOSESSIONS
inline constexpr uint32_t kBufferTooSmall = 0x8877001E;      // DPERR_BUFFERTOOSMALL
inline constexpr uint32_t kNoMessages = 0x887700BE;          // DPERR_NOMESSAGES

inline bool failed(uint32_t hr) { return (hr & 0x80000000u) != 0; }

// The code of a DirectPlay or COM failure, kept as the detail of its error.
struct HResult {
  uint32_t code = 0;
};

// The error for a failure code: the two codes a player can act on have
// texts of their own, every other one "DirectPlay lỗi 0x%08X".
Error hresultError(uint32_t code);
// The code behind an error made by hresultError, if any.
std::optional<uint32_t> hresultOf(const Error& err);

// Where DirectPlay finds the game: HKEY_LOCAL_MACHINE, 32-bit view.
inline constexpr char kAoeRegistryKey[] = "SOFTWARE\\Microsoft\\DirectPlay\\Applications\\Age of Empires Expansion";

struct RegistryValue {
  std::string name;
  std::string value;
};
// The five values that register the game: "Guid", "File", "Path" (the
// folder without trailing backslashes), "CommandLine" (possibly empty; a
// missing value crashes Wine's launcher) and "CurrentDirectory" (= "Path").
std::vector<RegistryValue> aoeRegistryValues(std::string_view dir, std::string_view exe, std::string_view args);

// One enumerated session; the name is the session description's byte
// string, without code-page conversion.
struct Session {
  Guid instance;
  std::string name;
  uint32_t players = 0;
  uint32_t maxPlayers = 0;
};

// One launch: what Run hands to DirectPlay besides the address.
struct LaunchSettings {
  Guid application;
  bool host = false;
  Guid instance;  // zero for a host
  std::string sessionName;
  std::string playerName;
  uint32_t maxPlayers = 0;
};

// A lobby message the game sent to its lobby.
struct LobbyMessage {
  uint32_t flags = 0;
  std::string data;
};

// A DirectPlay object connected to an address. Destroying it releases the
// object (Close).
class Enumerator {
 public:
  virtual ~Enumerator() = default;
  // The sessions of the application seen within the time-out; none is an
  // empty list, not an error.
  virtual Result<std::vector<Session>> Sessions(const Guid& application, uint32_t timeoutMs) = 0;
};

// The lobby object. Destroying it releases it.
class Lobby {
 public:
  virtual ~Lobby() = default;
  // The TCP/IP address of a host (empty: any host, the host side's own).
  virtual Result<std::string> TCPAddress(std::string_view host) = 0;
  // Starts the application inside the session; the application id.
  virtual Result<uint32_t> Run(const LaunchSettings& settings, std::string_view address) = 0;
  // The next lobby message of the application; nullopt when none waits.
  virtual Result<std::optional<LobbyMessage>> Receive(uint32_t appId) = 0;
};

// Stops a hosted test session and releases its object.
using CloseFunc = std::function<void()>;

class DirectPlay {
 public:
  virtual ~DirectPlay() = default;
  virtual Status Init() = 0;
  virtual Result<std::unique_ptr<Lobby>> NewLobby() = 0;
  virtual Result<std::unique_ptr<Enumerator>> NewEnumerator(std::string_view address) = 0;
  virtual Result<CloseFunc> HostTestSession(std::string_view address, const Guid& application,
                                            std::string_view sessionName) = 0;
  // Registers the game under the application GUID in the registry.
  virtual Status RegisterAOE(std::string_view dir, std::string_view exe, std::string_view args) = 0;

  // One enumeration with an enumerator of its own.
  Result<std::vector<Session>> EnumSessions(std::string_view address, const Guid& application, uint32_t timeoutMs);
};

}  // namespace vln::helper
