#include "config/config.h"

#include <cstdlib>
#include <mutex>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/files.h"
#include "config/buildinfo.h"
#include "platform/platform.h"

namespace vln::config {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolder = "LangVelmora";
constexpr const char* kLegacyFolder = "AOE-VLN";
constexpr const char* kFile = "config.json";

Status typeError(const char* key, const char* want, const Json& got) {
  return fail(fmt::format("json: cannot decode \"{}\" of Config: want {}, got {}", key, want, jsonTypeName(got)));
}

void readString(const Json& j, const char* key, std::string& out, Status& first) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_string()) {
    if (first) first = typeError(key, "string", *it);
    return;
  }
  out = it->get<std::string>();
}

void readBool(const Json& j, const char* key, bool& out, Status& first) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_boolean()) {
    if (first) first = typeError(key, "bool", *it);
    return;
  }
  out = it->get<bool>();
}

void readManifests(const Json& j, std::map<std::string, int64_t>& out, Status& first) {
  auto it = j.find("applied_manifest");
  if (it == j.end() || it->is_null()) return;
  if (!it->is_object()) {
    if (first) first = typeError("applied_manifest", "object", *it);
    return;
  }
  for (const auto& [k, v] : it->items()) {
    if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX)) {
      out[k] = v.get<int64_t>();
    } else if (first) {
      first = typeError("applied_manifest", "integer", v);
    }
  }
}

}  // namespace

// The folder of earlier versions becomes the settings folder; when it
// cannot be moved, at least its settings file is copied.
void migrateLegacy(const fs::path& newDir, const fs::path& oldDir,
                   const std::function<bool(const fs::path&, const fs::path&)>& rename) {
  std::error_code ec;
  if (fs::exists(newDir, ec) || ec) return;
  if (!fs::exists(oldDir, ec) || ec) return;
  if (rename(oldDir, newDir)) return;
  auto data = files::readFile(oldDir / kFile);
  if (!data) return;
  if (!files::makeDirs(newDir, files::kPrivateDir)) return;
  (void)files::writeAtomic(newDir / kFile, *data, files::kPrivateFile);
}

Json toJson(const Config& c) {
  Json j = Json::object();
  if (!c.ServerURL.empty()) j["server_url"] = c.ServerURL;
  if (!c.Username.empty()) j["username"] = c.Username;
  if (!c.TokenEnc.empty()) j["token_enc"] = c.TokenEnc;
  if (!c.GameDir.empty()) j["game_dir"] = c.GameDir;
  if (!c.AppliedManifest.empty()) {
    Json m = Json::object();
    for (const auto& [k, v] : c.AppliedManifest) m[k] = v;  // std::map: sorted keys
    j["applied_manifest"] = std::move(m);
  }
  if (!c.InstallID.empty()) j["install_id"] = c.InstallID;
  if (c.HidePingOverlay) j["hide_ping_overlay"] = true;
  if (c.NoPingChat) j["no_ping_chat"] = true;
  return j;
}

Status fromJson(const Json& j, Config& c) {
  if (j.is_null()) return {};
  if (!j.is_object()) return fail("json: cannot decode " + jsonTypeName(j) + " as Config");
  Status first;
  readString(j, "server_url", c.ServerURL, first);
  readString(j, "username", c.Username, first);
  readString(j, "token_enc", c.TokenEnc, first);
  readString(j, "game_dir", c.GameDir, first);
  readManifests(j, c.AppliedManifest, first);
  readString(j, "install_id", c.InstallID, first);
  readBool(j, "hide_ping_overlay", c.HidePingOverlay, first);
  readBool(j, "no_ping_chat", c.NoPingChat, first);
  return first;
}

fs::path dirUnder(const fs::path& base) {
  fs::path root = base.empty() ? fs::path(".") : base;
  fs::path dir = root / kFolder;
  migrateLegacy(dir, root / kLegacyFolder, [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
  });
  return dir;
}

fs::path Dir() {
  static std::once_flag once;
  static fs::path dir;
  std::call_once(once, [] { dir = dirUnder(platform::userConfigDir()); });
  return dir;
}

Result<std::string> Protect(std::string_view plain) {
  if (plain.empty()) return std::string();
  auto blob = platform::protectData(plain);
  if (!blob) return fail(blob.error());
  return base64Encode(*blob);
}

Result<std::string> Unprotect(std::string_view encoded) {
  if (encoded.empty()) return std::string();
  auto blob = base64Decode(encoded);
  if (!blob) return fail(blob.error());
  return platform::unprotectData(*blob);
}

std::unique_ptr<Store> Store::Load() { return LoadFrom(Dir() / kFile); }

std::unique_ptr<Store> Store::LoadFrom(const fs::path& path) {
  std::unique_ptr<Store> s(new Store(path));
  if (auto data = files::readFile(path)) {
    if (auto j = parseJson(*data)) (void)fromJson(*j, s->c_);
  }
  if (s->c_.InstallID.empty()) {
    // 12 random bytes, two lower-case hex digits each. A write error is
    // ignored: the id then lives in memory until the next successful write.
    auto bytes = platform::randomBytes(12);
    std::string id = bytes ? hexEncode(*bytes) : std::string();
    if (!id.empty()) (void)s->Update([&](Config& c) { c.InstallID = id; });
  }
  return s;
}

Config Store::Get() const {
  std::lock_guard lock(mu_);
  return c_;
}

Status Store::Update(const std::function<void(Config&)>& fn) {
  std::lock_guard lock(mu_);
  fn(c_);
  return writeLocked();
}

Status Store::writeLocked() {
  std::string text = dumpJson(toJson(c_), 2);
  if (auto st = files::makeDirs(path_.parent_path(), files::kPrivateDir); !st) return st;
  return files::writeAtomic(path_, text, files::kPrivateFile);
}

std::string Store::ServerURL() const {
  if (const char* env = std::getenv("VLN_SERVER"); env && *env) return env;
  {
    std::lock_guard lock(mu_);
    if (!c_.ServerURL.empty()) return c_.ServerURL;
  }
  return buildinfo::DefaultServer;
}

std::string Store::Token() const {
  std::string enc;
  {
    std::lock_guard lock(mu_);
    enc = c_.TokenEnc;
  }
  auto plain = Unprotect(enc);
  return plain ? *plain : std::string();
}

Status Store::SetToken(const std::string& token) {
  auto enc = Protect(token);
  if (!enc) return fail(enc.error());
  return Update([&](Config& c) { c.TokenEnc = *enc; });
}

int64_t Store::ManifestFor(const std::string& gameKey) const {
  Config c = Get();
  auto it = c.AppliedManifest.find(gameKey + "|" + c.GameDir);
  return it == c.AppliedManifest.end() ? 0 : it->second;
}

Status Store::SetManifest(const std::string& gameKey, int64_t version) {
  return Update([&](Config& c) { c.AppliedManifest[gameKey + "|" + c.GameDir] = version; });
}

}  // namespace vln::config
