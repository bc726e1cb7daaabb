// The SoftEther provider: drives an installed SoftEther VPN Client through
// its command-line tool: the client service, the virtual adapter "VLN", one
// connection account per credential, the session, then the adapter's
// address. The account's password never stands on a command line (other
// users of the machine read those in /proc): the one command that carries
// it reaches vpncmd on its standard input, and is masked in what vpncmd
// echoes of it.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "vpn/network.h"

namespace vln::vpn::softether {

inline constexpr const char* kAccount = "AOE-VLN";
inline constexpr const char* kNic = "VLN";
inline constexpr const char* kNicDescription = "VPN Client Adapter - VLN";
inline constexpr const char* kSessionMarker = "Session Established";

// Where locate looks.
struct ToolHost {
  std::filesystem::path programDir;    // "" when unknown
  std::filesystem::path programFiles;  // %ProgramFiles%; "" when unset
  std::string searchPath;              // PATH (Linux: Debian's vpncmd/vpnclient)
  static ToolHost current();
};

struct Tools {
  std::filesystem::path vpncmd, vpnclient, dir;
};

// The tool and the client service program, or the "not found" text.
Result<Tools> locate(const ToolHost& host);

// True when a line of the output, split at "|", has exactly two parts, the
// second (trimmed) equals name and the first, lower-cased, holds "name".
bool hasNicRow(const std::string& output, const std::string& name);

class SoftEther : public Network {
 public:
  struct Deps {
    std::function<Result<Tools>()> locate;  // default: locate(ToolHost::current())
    Clock* clock = nullptr;                 // default: the real clock
    // Gives the adapter its address; default: configureAdapter.
    std::function<vln::Status(const Context&, const std::string&, const std::string&, const std::string&)> configure;
  };
  SoftEther();
  explicit SoftEther(Deps deps);

  vln::Status Connect(const Context& ctx, protocol::VPNCredential cred, const Progress& progress) override;
  vln::Status Disconnect(const Context& ctx) override;
  vln::Status Prepare(const Context& ctx, const Progress& progress) override;
  Status State(const Context& ctx) override;

 private:
  // Runs "vpncmd localhost /client /cmd:<command> args…" (60 s).
  Result<std::string> vpncmd(const Context& ctx, const std::vector<std::string>& command);
  // "AccountPasswordSet AOE-VLN /PASSWORD:… /TYPE:standard", read by
  // "vpncmd localhost /client" from its standard input (60 s).
  Result<std::string> setPassword(const Context& ctx, const std::string& password);

  Deps deps_;
  std::mutex mu_;
  std::filesystem::path dir_;
  std::optional<protocol::VPNCredential> cur_;
};

// Gives the adapter with the given description the static address and the
// highest priority: netsh on Windows; on Linux the client's tap device
// ("vpn_" + the NIC name in lower case) gets the address through `ip`.
vln::Status configureAdapter(const Context& ctx, const std::string& description, const std::string& ip,
                             const std::string& netmask, Clock& clock);

// The prefix length of a dotted netmask ("255.255.255.0" → 24), or nothing.
std::optional<int> prefixLength(const std::string& netmask);

}  // namespace vln::vpn::softether
