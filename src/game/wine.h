// Wine prefixes seen from Linux: their folders, their drives and their
// registry files. Used by the Linux side of the game unit and its tests.
#pragma once

#include <optional>
#include <string>

namespace vln::game::wine {

// $WINEPREFIX, else ~/.wine.
std::string defaultPrefix();
// The prefix that holds path (the part before "/drive_c"), else the default.
std::string prefixOf(const std::string& path);
// "C:\Games\AOE" as the Linux path inside the prefix ("" for a drive the
// prefix does not have).
std::string unixPath(const std::string& prefix, const std::string& winPath);
// A Linux path as Wine names it: C: inside the prefix's drive_c, else Z:.
std::string windowsPath(const std::string& prefix, const std::string& path);
// A string value from one of the prefix's registry files (system.reg holds
// HKEY_LOCAL_MACHINE, user.reg HKEY_CURRENT_USER); key without the hive.
std::optional<std::string> regString(const std::string& file, const std::string& key, const std::string& name);

}  // namespace vln::game::wine
