#include "uibundle/archive.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <set>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errorf.h"
#include "base/files.h"
#include "base/log.h"
#include "base/quote.h"
#include "platform/platform.h"
#include "protocol/version.h"
#include "uibundle/key.h"

namespace vln::uibundle {

Json toJson(const Manifest& m) {
  Json j = Json::object();
  j["version"] = m.Version;
  j["min_app"] = m.MinApp;
  j["created_at"] = timeToJson(m.CreatedAt);
  Json files = Json::object();
  for (const auto& [path, digest] : m.Files) files[path] = digest;
  j["files"] = files;
  return j;
}

Status fromJson(const Json& j, Manifest& m) {
  if (!j.is_object()) return fail("manifest: expected an object, not " + jsonTypeName(j));
  auto text = [&](const char* key, std::string& out) -> Status {
    if (!j.contains(key) || j[key].is_null()) return {};
    if (!j[key].is_string()) return fail(fmt::format("manifest: {} must be a string, not {}", key, jsonTypeName(j[key])));
    out = j[key].get<std::string>();
    return {};
  };
  if (auto st = text("version", m.Version); !st) return st;
  if (auto st = text("min_app", m.MinApp); !st) return st;
  if (j.contains("created_at") && !j["created_at"].is_null()) {
    auto t = timeFromJson(j["created_at"]);
    if (!t) return fail(errors::errorf("manifest: created_at: {}", t.error()));
    m.CreatedAt = *t;
  }
  if (j.contains("files") && !j["files"].is_null()) {
    const Json& files = j["files"];
    if (!files.is_object()) return fail("manifest: files must be an object, not " + jsonTypeName(files));
    for (const auto& [path, digest] : files.items()) {
      if (!digest.is_string()) return fail("manifest: files: digest of " + quote(path) + " must be a string");
      m.Files[path] = digest.get<std::string>();
    }
  }
  return {};
}

const std::string& builtinKey() {
  static const std::string key = [] {
    auto raw = base64Decode(kPublicKeyBase64);
    if (!raw || raw->size() != 32) {
      // A build defect: the key is a build setting, never run-time input.
      log::line("uibundle: bad public key");
      std::fputs("uibundle: bad public key\n", stderr);
      std::abort();
    }
    return *raw;
  }();
  return key;
}

bool validPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos) return false;
  // Canonical slash form with no empty, "." or ".." segment: cleaning
  // such a path gives it back unchanged.
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string_view seg = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

namespace {

std::string zipErrorText(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

// Reads an open entry into sink, at most limit bytes (+1 when probe is
// set, to tell "exactly limit" from "more"). The entry is closed here.
template <class Sink>
Result<uint64_t> readEntry(zip_file_t* f, uint64_t limit, Sink&& sink) {
  char buf[1 << 16];
  uint64_t total = 0;
  while (total < limit) {
    uint64_t want = std::min<uint64_t>(sizeof(buf), limit - total);
    zip_int64_t n = zip_fread(f, buf, want);
    if (n < 0) {
      std::string text = zip_file_strerror(f);
      zip_fclose(f);
      return fail(text);
    }
    if (n == 0) break;
    if (auto st = sink(buf, static_cast<size_t>(n)); !st) {
      zip_fclose(f);
      return fail(st.error());
    }
    total += static_cast<uint64_t>(n);
  }
  zip_fclose(f);
  return total;
}

Result<zip_file_t*> openEntry(zip_t* z, uint64_t index) {
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (!f) return fail(zip_strerror(z));
  return f;
}

// One entry read whole, refused when it holds more than limit bytes.
Result<std::string> readSmall(zip_t* z, uint64_t index, const std::string& name, uint64_t limit) {
  auto f = openEntry(z, index);
  if (!f) return fail(f.error());
  std::string data;
  auto n = readEntry(*f, limit + 1, [&](const char* p, size_t len) -> Status {
    data.append(p, len);
    return {};
  });
  if (!n) return fail(n.error());
  if (*n > limit) return fail(name + " quá lớn");
  return data;
}

}  // namespace

Result<Manifest> VerifiedManifest(std::string_view bytes, std::string_view signature,
                                  const std::optional<std::string>& publicKey) {
  auto sig = base64Decode(trimSpace(signature));
  const std::string& key = publicKey ? *publicKey : builtinKey();
  if (!sig || !crypto::ed25519Verify(key, bytes, *sig)) return fail("chữ ký gói giao diện không hợp lệ");
  auto parsed = parseJson(bytes);
  if (!parsed) return fail(parsed.error());
  Manifest m;
  if (auto st = fromJson(*parsed, m); !st) return fail(st.error());
  if (!version::Parse(m.Version)) return fail("manifest: version");
  if (!version::Parse(m.MinApp)) return fail("manifest: min_app");
  auto index = m.Files.find("index.html");
  if (m.Files.empty() || m.Files.size() > kMaxFiles || index == m.Files.end() || index->second.empty()) {
    return fail("manifest: files");
  }
  for (const auto& [path, digest] : m.Files) {
    if (!validPath(path)) return fail("manifest: file " + quote(path));
  }
  return m;
}

Bundle::~Bundle() { Close(); }

void Bundle::Close() {
  if (zip_) zip_discard(zip_);
  zip_ = nullptr;
}

Result<std::unique_ptr<Bundle>> Bundle::Open(const fs::path& zipPath, const std::optional<std::string>& publicKey) {
  int code = 0;
  // libzip takes file names as UTF-8 on every system (on Windows it widens
  // them itself); the native form there would be UTF-16.
  const std::u8string u8 = zipPath.u8string();
  zip_t* z = zip_open(std::string(u8.begin(), u8.end()).c_str(), ZIP_RDONLY, &code);
  if (!z) {
    return fail(errors::errorf("không đọc được gói giao diện: {}", Error(zipPath.string() + ": " + zipErrorText(code))));
  }
  std::unique_ptr<Bundle> b(new Bundle());
  b->zip_ = z;

  std::optional<std::string> manifestBytes;
  std::optional<std::string> signature;
  zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw) continue;
    std::string name = raw;
    if (name == "manifest.json") {
      auto data = readSmall(z, i, name, kMaxManifest);
      if (!data) return fail(data.error());
      manifestBytes = std::move(*data);
    } else if (name == "manifest.sig") {
      auto data = readSmall(z, i, name, kMaxSignature);
      if (!data) return fail(data.error());
      signature = std::move(*data);
    } else if (name.starts_with("files/") && !name.ends_with("/")) {
      zip_stat_t st;
      zip_stat_init(&st);
      uint64_t size = 0;
      if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) size = st.size;
      b->entries_[name.substr(6)] = Entry{static_cast<uint64_t>(i), size};
    }
  }
  if (!manifestBytes || !signature) return fail("gói giao diện thiếu manifest hoặc chữ ký");
  auto verified = VerifiedManifest(*manifestBytes, *signature, publicKey);
  if (!verified) return fail(verified.error());
  b->manifest_ = std::move(*verified);
  b->manifestBytes_ = std::move(*manifestBytes);
  b->signature_ = std::move(*signature);
  const Manifest& m = b->manifest_;
  uint64_t declared = 0;
  for (const auto& [path, digest] : m.Files) {
    auto entry = b->entries_.find(path);
    if (!validPath(path) || entry == b->entries_.end()) return fail("manifest: file " + quote(path));
    // Unsigned and saturating: a forged 2^64 - 1 cannot wrap around.
    uint64_t size = entry->second.size;
    declared = size > UINT64_MAX - declared ? UINT64_MAX : declared + size;
  }
  if (b->entries_.size() != m.Files.size() || declared > kMaxTotal) {
    return fail("gói giao diện có file lạ hoặc quá lớn");
  }
  return b;
}

Status Bundle::readFile(const std::string& path, const std::function<Status(const char*, size_t)>& sink) {
  const Entry& e = entries_.at(path);
  auto f = openEntry(zip_, e.index);
  if (!f) return fail(f.error());
  const uint64_t limit = std::min(e.size, kMaxTotal);
  auto n = readEntry(*f, limit + 1, [&](const char* p, size_t len) -> Status { return sink(p, len); });
  if (!n) return fail(n.error());
  if (*n > limit) return fail(fmt::format("{} holds more than the {} bytes it declares", path, e.size));
  return {};
}

Status Bundle::Verify() {
  for (const auto& [path, want] : manifest_.Files) {
    crypto::Sha256 h;
    auto st = readFile(path, [&](const char* p, size_t len) -> Status {
      h.update(p, len);
      return {};
    });
    if (!st) return fail(errors::errorf("file {} hỏng: {}", path, st.error()));
    if (h.finishHex() != want) return fail(fmt::format("file {} không khớp chữ ký", path));
  }
  return {};
}

Status Bundle::Extract(const fs::path& dest) {
  const fs::path part = fs::path(dest) += ".part";
  std::error_code ec;
  fs::remove_all(part, ec);
  auto removePart = [&] {
    std::error_code ignored;
    fs::remove_all(part, ignored);
  };
  std::set<fs::path> folders = {part};
  for (const auto& [path, want] : manifest_.Files) {
    fs::path target = part / fs::path(path).make_preferred();
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("mkdir " + target.parent_path().string() + ": " + ec.message());
    // Folders 0755 whatever the umask tightened.
    for (fs::path d = target.parent_path(); d.native().size() >= part.native().size(); d = d.parent_path()) {
      fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec, ec);
      if (d == part) break;
    }
    // Readable by all, writable by the user alone, whatever the umask.
    auto created = platform::createFile(target, fs::perms(0644));
    if (!created) return fail(created.error());
    std::FILE* out = *created;
    crypto::Sha256 h;
    auto n = readFile(path, [&](const char* p, size_t len) -> Status {
      h.update(p, len);
      if (std::fwrite(p, 1, len, out) != len) return fail("write " + target.string() + ": " + std::strerror(errno));
      return {};
    });
    // Each file reaches the disk before the folder takes the version's
    // name: after a power loss an installed version is whole.
    Status synced = n ? files::syncFile(out, target) : Status{};
    int closed = std::fclose(out);
    if (!n) {
      removePart();
      return fail(n.error());
    }
    if (!synced) {
      removePart();
      return fail(synced.error());
    }
    folders.insert(target.parent_path());
    if (closed != 0) {
      removePart();
      return fail("close " + target.string() + ": " + std::strerror(errno));
    }
    if (h.finishHex() != want) {
      removePart();
      return fail(fmt::format("file {} không khớp chữ ký", path));
    }
  }
  for (const auto& folder : folders) (void)files::syncDir(folder);
  fs::remove_all(dest, ec);
  fs::rename(part, dest, ec);
  if (ec) return fail("rename " + part.string() + " " + dest.string() + ": " + ec.message());
  platform::traceFileOp("rename", part, dest);
  return files::syncDir(dest.parent_path());
}

}  // namespace vln::uibundle
