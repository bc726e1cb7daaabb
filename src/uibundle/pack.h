// The producing side of UI bundles: the packer tool, the dev server and the
// tests make signed archives with it. The client never calls it.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "uibundle/archive.h"

namespace vln::uibundle {

struct PackOptions {
  std::string version;
  std::string minApp;
  Time createdAt;
  std::string privateKey;  // Ed25519 seed, 32 bytes
};

// The files below dir (relative slash paths) with their content, sorted.
Result<std::vector<std::pair<std::string, std::string>>> readTree(const fs::path& dir);

// A manifest listing the given files.
Manifest manifestFor(const std::vector<std::pair<std::string, std::string>>& files, const PackOptions& opts);

// "manifest.sig" content for exact manifest bytes: Base64 and a line end.
Result<std::string> signatureFor(const std::string& manifestBytes, const std::string& privateKey);

// A zip archive holding exactly these entries in this order (deflated).
Status writeZip(const fs::path& out, const std::vector<std::pair<std::string, std::string>>& entries);

// A complete signed bundle of the files below dir.
Status Pack(const fs::path& dir, const fs::path& out, const PackOptions& opts);

}  // namespace vln::uibundle
