// Network adapters by name, for giving the virtual adapters their address
// and priority.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/platform.h"

namespace vln::vpn {

// The adapter's IPv4 interface index, or "không tìm thấy card mạng <name>".
Result<unsigned> findInterface(const std::string& name, platform::AdapterName which);
// By the adapter's description (the SoftEther adapter).
Result<unsigned> interfaceIndex(const std::string& name);
// By the adapter's friendly name (the overlay's adapter).
Result<unsigned> interfaceIndexByAlias(const std::string& name);

}  // namespace vln::vpn
