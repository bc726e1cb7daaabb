// The helper's System on Windows: Toolhelp snapshots, process handles and
// the system clocks.
#pragma once

#include <memory>

#include "helper/system.h"

namespace vln::helper {

std::unique_ptr<System> windowsSystem();

}  // namespace vln::helper
