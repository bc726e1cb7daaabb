// Files the clients download by digest: program updates, game patch files
// and UI bundles, kept in "<data>/files/<sha256>" and served at
// "/files/<sha256>". Publishing copies a file in and points the settings
// (or the game manifest) at it; the running server reads those at every
// request, so a file published from the command line is offered at once.
#include <fstream>

#include "base/crypto.h"
#include "base/files.h"
#include "community.h"
#include "uibundle/archive.h"

namespace vln::devserver {

namespace {

bool hexDigest(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

Result<Community::Stored> Community::storeFile(const std::filesystem::path& src) {
  auto data = files::readFile(src);
  if (!data) return fail(data.error());
  return storeBytes(*data);
}

Result<Community::Stored> Community::storeBytes(std::string_view data) {
  Stored s{crypto::sha256Hex(data), static_cast<int64_t>(data.size())};
  const auto dir = opts_.dataDir / "files";
  if (auto st = files::makeDirs(dir); !st) return fail(st.error());
  if (auto st = files::writeAtomic(dir / s.sha256, data); !st) return fail(st.error());
  return s;
}

Status Community::publishClient(const std::filesystem::path& file, const std::string& version,
                                const std::string& minVersion, const std::string& notes) {
  auto s = storeFile(file);
  if (!s) return fail(s.error());
  std::lock_guard lock(mu_);
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"client.latest_version", version},
           {"client.min_version", minVersion},
           {"client.url", "/files/" + s->sha256},
           {"client.sha256", s->sha256},
           {"client.size", std::to_string(s->size)},
           {"client.notes", notes}}) {
    if (auto r = setSettingLocked(k, v); !r) return r;
  }
  return {};
}

Status Community::publishUI(const std::filesystem::path& zip, const std::string& policy) {
  // Only what the client would install: the archive must open (signature
  // with the key this build carries, manifest checks).
  auto bundle = uibundle::Bundle::Open(zip);
  if (!bundle) return fail(bundle.error());
  const auto m = (*bundle)->manifest();
  bundle->reset();
  auto s = storeFile(zip);
  if (!s) return fail(s.error());
  std::lock_guard lock(mu_);
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"ui.bundle.version", m.Version},
           {"ui.bundle.min_app", m.MinApp},
           {"ui.bundle.url", "/files/" + s->sha256},
           {"ui.bundle.sha256", s->sha256},
           {"ui.bundle.size", std::to_string(s->size)},
           {"ui.bundle.policy", policy}}) {
    if (auto r = setSettingLocked(k, v); !r) return r;
  }
  return {};
}

Status Community::publishPatch(const std::filesystem::path& file, const std::string& path) {
  if (path.empty() || path.starts_with("/") || path.find("..") != std::string::npos) {
    return fail("đường dẫn tệp vá không hợp lệ: " + path);
  }
  auto s = storeFile(file);
  if (!s) return fail(s.error());
  std::lock_guard lock(mu_);
  auto r = db_->run(
      "INSERT INTO manifest_files (game, path, sha256, size) VALUES ('aoe1', ?, ?, ?) "
      "ON CONFLICT(game, path) DO UPDATE SET sha256 = excluded.sha256, size = excluded.size",
      {path, s->sha256, s->size});
  if (!r) return fail(r.error());
  // Every change of the file list is a new manifest version.
  int64_t next = std::atoll(setting("manifest.aoe1.version", "1").c_str()) + 1;
  return setSettingLocked("manifest.aoe1.version", std::to_string(next));
}

Response Community::download(std::string_view digest) {
  if (!hexDigest(digest)) return Response::error(404, "not_found", "không tìm thấy tệp");
  auto data = files::readFile(opts_.dataDir / "files" / std::string(digest));
  if (!data) return Response::error(404, "not_found", "không tìm thấy tệp");
  Response r;
  r.contentType = "application/octet-stream";
  r.body = std::move(*data);
  return r;
}

}  // namespace vln::devserver
