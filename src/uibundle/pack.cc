#include "uibundle/pack.h"

#include <zip.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/files.h"

namespace vln::uibundle {

Result<std::vector<std::pair<std::string, std::string>>> readTree(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto data = files::readFile(it->path());
    if (!data) return fail(data.error());
    files.emplace_back(fs::relative(it->path(), dir).generic_string(), std::move(*data));
  }
  if (ec) return fail("read " + dir.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());
  return files;
}

Manifest manifestFor(const std::vector<std::pair<std::string, std::string>>& files, const PackOptions& opts) {
  Manifest m;
  m.Version = opts.version;
  m.MinApp = opts.minApp;
  m.CreatedAt = opts.createdAt;
  for (const auto& [path, data] : files) m.Files[path] = crypto::sha256Hex(data);
  return m;
}

Result<std::string> signatureFor(const std::string& manifestBytes, const std::string& privateKey) {
  auto sig = crypto::ed25519Sign(privateKey, manifestBytes);
  if (!sig) return fail(sig.error());
  return base64Encode(*sig) + "\n";
}

Status writeZip(const fs::path& out, const std::vector<std::pair<std::string, std::string>>& entries) {
  int code = 0;
  // libzip takes file names as UTF-8 on every system (on Windows it widens
  // them itself); the native form there would be UTF-16.
  const std::u8string u8 = out.u8string();
  zip_t* z = zip_open(std::string(u8.begin(), u8.end()).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) return fail("create " + out.string() + ": zip error " + std::to_string(code));
  for (const auto& [name, data] : entries) {
    // The buffers outlive zip_close, which is when libzip reads them.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      if (src) zip_source_free(src);
      std::string text = zip_strerror(z);
      zip_discard(z);
      return fail("add " + name + ": " + text);
    }
  }
  if (zip_close(z) != 0) {
    std::string text = zip_strerror(z);
    zip_discard(z);
    return fail("write " + out.string() + ": " + text);
  }
  return {};
}

Status Pack(const fs::path& dir, const fs::path& out, const PackOptions& opts) {
  auto files = readTree(dir);
  if (!files) return fail(files.error());
  std::string manifest = dumpJson(toJson(manifestFor(*files, opts)), 2);
  auto sig = signatureFor(manifest, opts.privateKey);
  if (!sig) return fail(sig.error());
  std::vector<std::pair<std::string, std::string>> entries;
  entries.emplace_back("manifest.json", manifest);
  entries.emplace_back("manifest.sig", *sig);
  for (auto& [path, data] : *files) entries.emplace_back("files/" + path, std::move(data));
  return writeZip(out, entries);
}

}  // namespace vln::uibundle
