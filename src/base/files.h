// Files are never written in place: the new content goes to name + ".tmp"
// and a rename puts it over the old file, so a reader sees the old or the
// new content and never a half-written one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vln::files {

namespace fs = std::filesystem;

constexpr fs::perms kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;  // 0600
constexpr fs::perms kPrivateDir = fs::perms::owner_all;                             // 0700

// Makes the folder (and its parents) with the given permission. An existing
// folder is left as it is.
Status makeDirs(const fs::path& dir, fs::perms perms = kPrivateDir);

// Writes data to path + ".tmp" with the given permission, then renames it
// over path. The first failing step's error is returned; the ".tmp" file may
// then stay behind.
Status writeAtomic(const fs::path& path, std::string_view data, fs::perms perms = kPrivateFile);

Result<std::string> readFile(const fs::path& path);

// Path of the running program, as the system reports it or with every
// symbolic link resolved.
Result<fs::path> executablePath(bool resolveLinks);

}  // namespace vln::files
