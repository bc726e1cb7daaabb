// Adapter lookup with the first buffer size given, so tests can make the
// system ask for a bigger one.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "platform/platform.h"

namespace vln::platform::win {

// adapterIndex, asking GetAdaptersAddresses with firstSize bytes first.
Result<std::optional<unsigned>> adapterIndexWith(const std::string& name, AdapterName which, unsigned long firstSize);

}  // namespace vln::platform::win
