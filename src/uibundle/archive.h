// The reader of a UI bundle: a zip archive with the page's files under
// "files/", a manifest listing every file with its SHA-256, and an Ed25519
// signature over the manifest's exact bytes. Open proves the signature and
// checks the manifest against the archive; Verify re-hashes every file;
// Extract writes them into a folder that appears whole or not at all.
//
// Chain of trust: built-in public key -> signature -> manifest bytes ->
// per-file digests, each checked again while the file is read.
#pragma once

#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"

struct zip;

namespace vln::uibundle {

namespace fs = std::filesystem;

constexpr uint64_t kMaxManifest = 1 << 20;        // "manifest.json"
constexpr uint64_t kMaxSignature = 1024;          // "manifest.sig"
constexpr size_t kMaxFiles = 500;                 // files in a manifest
constexpr uint64_t kMaxTotal = 60ull << 20;       // declared sizes, and bytes read from one entry

struct Manifest {
  std::string Version;                        // "version"
  std::string MinApp;                         // "min_app"
  Time CreatedAt;                             // "created_at"
  std::map<std::string, std::string> Files;  // "files": path -> lower-case hex SHA-256
};
Json toJson(const Manifest& m);
Status fromJson(const Json& j, Manifest& m);

// The built-in public key (32 raw bytes), fixed at build time. A build
// whose key text does not decode to 32 bytes stops at first use with
// "uibundle: bad public key".
const std::string& builtinKey();

// A manifest path: relative, slash-separated, canonical, no "..".
bool validPath(std::string_view path);

// Proves the signature (Base64 text, as in "manifest.sig") over the
// manifest's exact bytes and reads the manifest, with the checks of its
// own content that Open makes (versions, paths, index.html, counts).
// publicKey: 32 raw bytes; none means the built-in key.
Result<Manifest> VerifiedManifest(std::string_view bytes, std::string_view signature,
                                  const std::optional<std::string>& publicKey = std::nullopt);

class Bundle {
 public:
  ~Bundle();
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  // publicKey: 32 raw bytes; none means the built-in key.
  static Result<std::unique_ptr<Bundle>> Open(const fs::path& zipPath,
                                              const std::optional<std::string>& publicKey = std::nullopt);
  const Manifest& manifest() const { return manifest_; }
  // The signed manifest as it came: its bytes and the signature text. The
  // store keeps both, so an installed bundle can be proved again later.
  const std::string& manifestBytes() const { return manifestBytes_; }
  const std::string& signature() const { return signature_; }
  Status Verify();
  // Writes every file below dest + ".part", checking digests on the way,
  // then replaces dest with it.
  Status Extract(const fs::path& dest);
  void Close();

 private:
  Bundle() = default;
  zip* zip_ = nullptr;
  Manifest manifest_;
  std::string manifestBytes_;
  std::string signature_;
  struct Entry {
    uint64_t index = 0;
    uint64_t size = 0;  // as the archive's directory declares it
  };
  // Reads one listed file into sink: at most its declared size (and never
  // more than kMaxTotal); an entry that holds more is refused, so the bytes
  // written stay within the declared total.
  Status readFile(const std::string& path, const std::function<Status(const char*, size_t)>& sink);
  std::map<std::string, Entry> entries_;  // path without "files/"
};

}  // namespace vln::uibundle
