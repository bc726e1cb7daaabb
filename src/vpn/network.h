// The contract of a virtual-network provider: what the channel membership
// asks of the overlay mesh, the SoftEther client and the no-op provider.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "protocol/records.h"

namespace vln::vpn {

// One short Vietnamese sentence naming the step under way.
using Progress = std::function<void(const std::string&)>;

// The state a provider reports; the page shows it in the status card.
struct Status {
  bool Connected = false;
  std::string Provider;  // "nebula", "softether", "noop"; "" when none is active
  std::string Hub;       // omit
  std::string IP;        // omit
  std::string Detail;    // omit

  bool operator==(const Status&) const = default;
};

inline Json toJson(const Status& s) {
  Json j = Json::object();
  j["connected"] = s.Connected;
  j["provider"] = s.Provider;
  if (!s.Hub.empty()) j["hub"] = s.Hub;
  if (!s.IP.empty()) j["ip"] = s.IP;
  if (!s.Detail.empty()) j["detail"] = s.Detail;
  return j;
}

class Network {
 public:
  virtual ~Network() = default;
  // Brings the credential's network up; returns when it is usable or has
  // failed. Replaces an earlier connection of the same provider.
  virtual vln::Status Connect(const Context& ctx, protocol::VPNCredential cred, const Progress& progress) = 0;
  // Takes the network down; harmless when nothing is connected.
  virtual vln::Status Disconnect(const Context& ctx) = 0;
  // Makes sure what Connect needs is present; idempotent.
  virtual vln::Status Prepare(const Context& ctx, const Progress& progress) = 0;
  // The provider's Status operation (named State here because Status is
  // also the name of the record it returns).
  virtual Status State(const Context& ctx) = 0;
};

// The optional capability of opening a tunnel to a peer ahead of use; only
// the overlay mesh offers it. Callers ask warmUpOf and call it only then.
class TunnelWarmer {
 public:
  virtual ~TunnelWarmer() = default;
  // Starts a handshake towards the virtual address; never waits.
  virtual void WarmUp(const std::string& ip) = 0;
};

// The provider's WarmUp capability, or nullptr when it has none.
inline TunnelWarmer* warmUpOf(Network* net) { return dynamic_cast<TunnelWarmer*>(net); }

}  // namespace vln::vpn
