// The overlay mesh provider: a key pair per process, the engine's
// configuration from the channel credential, the engine's life, the wait
// for the lighthouse and what the rest of the client asks about peers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "vpn/nebula/endpoints.h"
#include "vpn/nebula/engine.h"
#include "vpn/network.h"

namespace vln::vpn::nebula {

// Name of the virtual adapter the engine creates.
inline constexpr const char* kAdapterName = "LangVelmora";

class Nebula : public Network, public TunnelWarmer {
 public:
  struct Deps {
    std::shared_ptr<Engine> engine;  // default: the nebula program (process_engine.h)
    Resolver resolver;               // default: the system's
    Clock* clock = nullptr;          // default: the real clock
    // Makes sure the engine can run; default: preparePlatform().
    std::function<vln::Status(const Context&)> prepare;
    // Gives the engine's adapter, by its name, the first place among the
    // machine's routes; default: setMetric().
    std::function<vln::Status(const Context&, const std::string&)> prioritize;
  };

  // A fresh key pair; no engine runs. Without a random source the process
  // cannot work safely and ends.
  Nebula();
  explicit Nebula(Deps deps);
  ~Nebula() override;

  // The public key, standard Base64 with padding (44 characters).
  std::string PublicKey() const;

  vln::Status Connect(const Context& ctx, protocol::VPNCredential cred, const Progress& progress) override;
  vln::Status Disconnect(const Context& ctx) override;
  vln::Status Prepare(const Context& ctx, const Progress& progress) override;
  Status State(const Context& ctx) override;
  void WarmUp(const std::string& ip) override;

  // True when the peer is reached only through a relay at this moment.
  bool Relayed(const std::string& ip);

 private:
  bool lighthouseUpLocked();
  void stopLocked();

  Deps deps_;
  std::mutex mu_;
  // Taken by State, Relayed and WarmUp before they try mu_: the engine
  // answers their questions over its admin connection, which takes a
  // while, so two of them often overlap (the page's polling, the network
  // loop). One waits for the other instead of finding mu_ held and
  // answering as if a connection were being made; only Connect and
  // Disconnect hold mu_ without it.
  std::mutex readMu_;
  std::array<uint8_t, 32> pub_{};
  std::string keyPEM_;
  std::unique_ptr<Instance> ctrl_;
  std::optional<protocol::VPNCredential> cur_;
  std::string lh_;
};

// Gives the adapter the highest routing priority: netsh on Windows; on
// Linux nothing is needed (the overlay's routes are specific).
vln::Status setMetric(const Context& ctx, const std::string& adapter);

// The engine's PEM form of an X25519 private key.
std::string privateKeyPEM(const std::array<uint8_t, 32>& key);

}  // namespace vln::vpn::nebula
