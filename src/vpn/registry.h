// The providers by the name a credential's "provider" carries. Built once
// with the three providers and read-only afterwards.
#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "vpn/network.h"

namespace vln::vpn {

class Registry {
 public:
  // The three providers; each object stays owned by the caller.
  Registry(Network* nebula, Network* softether, Network* noop);

  // The provider registered under name (exact, case-sensitive), else the
  // error that tells the player to update.
  Result<Network*> For(const std::string& name) const;

 private:
  std::map<std::string, Network*, std::less<>> byName_;
};

}  // namespace vln::vpn
