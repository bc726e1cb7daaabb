// Files are never written in place: the new content goes to name + ".tmp"
// and a rename puts it over the old file, so a reader sees the old or the
// new content and never a half-written one.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace vln::files {

namespace fs = std::filesystem;

constexpr fs::perms kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;  // 0600
constexpr fs::perms kPrivateDir = fs::perms::owner_all;                             // 0700

// Makes the folder (and its parents) with the given permission. An existing
// folder is left as it is.
Status makeDirs(const fs::path& dir, fs::perms perms = kPrivateDir);

// The steps that make a new file durable, named so that a test can watch
// their order: the content reaches the disk before the rename that
// publishes it, and the folder's names after it. Without that, a power
// loss can leave a renamed-in file empty while a file written after it
// survives.
Status syncFile(std::FILE* f, const fs::path& path);
Status syncDir(const fs::path& dir);
// One atomic rename over an existing target (never remove, then rename).
std::error_code replace(const fs::path& from, const fs::path& to);
// A second name `to` for the existing file `from` (a hard link): the same
// bytes under both names, whichever is removed or replaced later.
std::error_code link(const fs::path& from, const fs::path& to);

// Receives each of the steps above as it happens ("sync" path, "syncdir"
// folder, "rename" from and to, "link" from and to) in the thread that does it; for tests.
using Trace = std::function<void(std::string_view op, const fs::path& a, const fs::path& b)>;  // platform::FileTrace
void setTrace(Trace trace);

// Writes data to path + ".tmp" with the given permission, flushes it to
// disk, renames it over path and flushes the folder. The first failing
// step's error is returned; the ".tmp" file may then stay behind.
Status writeAtomic(const fs::path& path, std::string_view data, fs::perms perms = kPrivateFile);

Result<std::string> readFile(const fs::path& path);

// Path of the running program, as the system reports it or with every
// symbolic link resolved.
Result<fs::path> executablePath(bool resolveLinks);

}  // namespace vln::files
