// File permission bits in tests: POSIX systems keep them on every file;
// Windows has access control lists instead, and the C runtime's stat only
// makes up bits from the read-only flag. Checks of the bits run where the
// system has them.
#pragma once

#include <filesystem>

#include "platform/platform.h"

namespace vln::testing {

#ifdef _WIN32
inline constexpr bool kFileModes = false;
#else
inline constexpr bool kFileModes = true;
#endif

// The permission bits of a file (rwx for owner, group and others).
inline unsigned modeOf(const std::filesystem::path& p) {
  return static_cast<unsigned>(platform::fileMode(p) & std::filesystem::perms::all);
}

}  // namespace vln::testing
