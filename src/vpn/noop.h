// The provider of a development set-up: joins nothing and says so.
#pragma once

#include <atomic>

#include "vpn/network.h"

namespace vln::vpn {

class Noop : public Network {
 public:
  vln::Status Connect(const Context& ctx, protocol::VPNCredential cred, const Progress& progress) override;
  vln::Status Disconnect(const Context& ctx) override;
  vln::Status Prepare(const Context& ctx, const Progress& progress) override;
  Status State(const Context& ctx) override;

 private:
  // Set and read by different tasks (join, leave, status polling).
  std::atomic<bool> connected_{false};
};

}  // namespace vln::vpn
