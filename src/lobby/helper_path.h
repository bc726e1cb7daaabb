// The lobby helper program on disk. The client carries vln-lobby.exe among
// its embedded files ("bin/vln-lobby.exe") and writes it, once per helper
// version, into the "bin" folder of the settings folder, named after its
// content ("vln-lobby-<first 8 hex digits of its SHA-256>.exe"): a client
// with another helper writes a second file beside the first, and a running
// game's helper is never overwritten. Old files are never removed.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace vln::lobby {

// The helper this build carries ("bin/vln-lobby.exe"); nullopt when the
// build has none.
std::optional<std::string_view> embeddedHelper();

// Where HelperPath looks and writes.
struct HelperSource {
  std::optional<std::string_view> embedded;     // the carried helper
  std::filesystem::path settingsDir;            // its "bin" gets the file
  std::optional<std::filesystem::path> program;  // the client's own program file
};

// The helper's path, writing it first when needed.
Result<std::filesystem::path> helperPathFor(const HelperSource& source);

// helperPathFor with this build's helper, the settings folder and this
// program.
Result<std::filesystem::path> HelperPath();

}  // namespace vln::lobby
