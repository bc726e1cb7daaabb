// What the provider asks of the overlay engine: load a configuration,
// create an instance on an adapter, start it, ask about tunnels, open one
// ahead of use, stop it and wait for it. The real engine is a child process
// driven through its admin server (process_engine.h); tests use scripted
// engines.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vln::vpn::nebula {

// One established tunnel as the engine reports it.
struct HostInfo {
  std::vector<std::string> vpnIps;           // the peer's virtual addresses
  std::optional<std::string> currentRemote;  // underlay address in use; none when only relayed
  std::vector<std::string> relaysToMe;       // relays in use towards this node

  bool relayedOnly() const { return !relaysToMe.empty() && !currentRemote; }
};

class Instance {
 public:
  virtual ~Instance() = default;
  // Brings the node up; an error when it cannot run.
  virtual vln::Status start(const Context& ctx) = 0;
  // The instance runs ("started").
  virtual bool started() = 0;
  // The established tunnel to the virtual address, if any.
  virtual std::optional<HostInfo> hostInfo(const std::string& vpnIp) = 0;
  // Every established tunnel, the lighthouse's included.
  virtual std::vector<HostInfo> listHosts() = 0;
  // Starts a handshake towards the virtual address when none exists.
  virtual void createTunnel(const std::string& vpnIp) = 0;
  // Asks the node to stop; does not wait.
  virtual void stop() = 0;
  // Waits until the node's own tasks have ended, at most `limit`; true
  // when they have.
  virtual bool wait(Duration limit) = 0;
};

// A loaded configuration, ready to create an instance from.
class Config {
 public:
  virtual ~Config() = default;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual Result<std::unique_ptr<Config>> load(const std::string& document) = 0;
  virtual Result<std::unique_ptr<Instance>> create(const Context& ctx, std::unique_ptr<Config> config) = 0;
};

}  // namespace vln::vpn::nebula
