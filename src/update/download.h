// The verified download: every file the server names together with its
// SHA-256 (program updates, game patch files, UI bundles) arrives through
// Download, which streams it beside its destination and moves it into place
// only when the digest matches. No caller ever finds a partial or altered
// file under the final name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "api/http.h"
#include "base/context.h"
#include "base/error.h"

namespace vln::updater {

// Bytes received so far and the declared total (-1 when none is declared).
using Progress = std::function<void(int64_t done, int64_t total)>;

// The HTTP client downloads use by default: redirects followed (at most
// 10), no time limit of its own (the caller's context limits it).
const http::Client& downloadClient();

// The file is created with the permission bits `mode` (a program file needs
// its execute bits before it is moved in: nothing may run it half-made).
// Its content is on disk before it takes the final name, and that name is
// on disk before Download returns.
Status Download(const Context& ctx, const std::string& url, const std::filesystem::path& dest,
                const std::string& sha256, const Progress& progress = {},
                const http::Client& client = downloadClient(),
                std::filesystem::perms mode = std::filesystem::perms(0644));

// 64 lower-case hex digits, or the open or read error.
Result<std::string> FileSHA256(const std::filesystem::path& path);

}  // namespace vln::updater
