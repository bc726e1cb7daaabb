// The Windows registry, for the game installation's keys and the
// compatibility layers of the game's program file. Windows only: under
// Linux the game's registry is a Wine prefix's, reached through Wine.
#pragma once

#include <string>

#include "base/error.h"

namespace vln::platform {

enum class Hive { LocalMachine, CurrentUser };

// A REG_SZ (or REG_EXPAND_SZ, unexpanded) value. The key is opened for
// reading values only, in the view its path names: "SOFTWARE\WOW6432Node\..."
// is the 32-bit programs' view.
Result<std::string> registryString(Hive hive, const std::string& key, const std::string& name);
// Creates or opens the key with the right to set values and writes a REG_SZ.
Status setRegistryString(Hive hive, const std::string& key, const std::string& name, const std::string& value);
// Deletes one value; a value (or key) that does not exist is no error.
Status deleteRegistryValue(Hive hive, const std::string& key, const std::string& name);

}  // namespace vln::platform
