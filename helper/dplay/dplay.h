// DirectPlay of Windows behind the helper's DirectPlay interface: the lobby
// object of dplayx.dll (loaded from the system folder only) and the
// IDirectPlay4A object made through COM. Every call happens on the thread
// that called Init, which initialises COM apartment-threaded on it.
#pragma once

#include <memory>

#include "helper/dplay.h"

namespace vln::helper::dplay {

std::unique_ptr<DirectPlay> New();

}  // namespace vln::helper::dplay
