// The client's few persistent settings: one JSON file ("config.json") in the
// per-user settings folder, written through at every change, the session
// token kept only in protected form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace vln::config {

// Zero values (empty text, empty map, false) stay out of the file. The two
// ping switches are stored negated so that a missing key means "on".
struct Config {
  std::string ServerURL;                          // "server_url", set by hand only
  std::string Username;                           // "username"
  std::string TokenEnc;                           // "token_enc": Protect()ed, Base64
  std::string GameDir;                            // "game_dir"
  std::map<std::string, int64_t> AppliedManifest;  // "applied_manifest": "aoe1|<game dir>" -> version
  std::string InstallID;                          // "install_id": 24 lower-case hex digits
  bool HidePingOverlay = false;                   // "hide_ping_overlay"
  bool NoPingChat = false;                        // "no_ping_chat"

  bool operator==(const Config&) const = default;
};

Json toJson(const Config& c);
// Keeps every field that decodes; returns the first error.
Status fromJson(const Json& j, Config& c);

// The settings folder: the user's configuration folder (or "." when the
// system names none) + "LangVelmora". The first call in a process moves the
// folder of earlier versions ("AOE-VLN") into place.
std::filesystem::path Dir();
// The same, below a given configuration folder, with the legacy migration
// done every time (Dir() does it once).
std::filesystem::path dirUnder(const std::filesystem::path& base);

// The migration itself: with only oldDir present, rename it to newDir; when
// the rename fails, copy its "config.json" into a new newDir. Errors are
// ignored. `rename` answers whether it moved the folder.
void migrateLegacy(const std::filesystem::path& newDir, const std::filesystem::path& oldDir,
                   const std::function<bool(const std::filesystem::path&, const std::filesystem::path&)>& rename);

// Token protection bound to the current user: protected bytes in standard
// Base64. The empty text stays empty.
Result<std::string> Protect(std::string_view plain);
Result<std::string> Unprotect(std::string_view encoded);

class Store {
 public:
  // The store of "config.json" in Dir(). Never fails: an unreadable or
  // broken file gives what could be read, and a missing install id is made
  // and written at once.
  static std::unique_ptr<Store> Load();
  static std::unique_ptr<Store> LoadFrom(const std::filesystem::path& path);

  // A copy; changing it does not touch the store.
  Config Get() const;
  // Runs fn on the record in memory and writes the whole record, both under
  // the store's lock. The change stays in memory when the write fails.
  Status Update(const std::function<void(Config&)>& fn);

  // VLN_SERVER when set and not empty, else the file's server_url, else the
  // build's default server. Returned unchanged.
  std::string ServerURL() const;

  // The remembered token; "" when none or when it cannot be unprotected.
  std::string Token() const;
  Status SetToken(const std::string& token);

  // Applied game manifest version for the configured game folder; 0 when none.
  int64_t ManifestFor(const std::string& gameKey) const;
  Status SetManifest(const std::string& gameKey, int64_t version);

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit Store(std::filesystem::path path) : path_(std::move(path)) {}
  Status writeLocked();

  mutable std::mutex mu_;
  std::filesystem::path path_;
  Config c_;
};

}  // namespace vln::config
