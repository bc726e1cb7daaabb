// Bringing the game folder to the server's manifest: find what differs,
// keep a one-time backup of what is replaced or deleted, download and
// verify the new files, delete what the manifest says.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "base/errorf.h"
#include "base/files.h"
#include "game/game.h"
#include "platform/platform.h"
#include "update/download.h"

namespace vln::game {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Names Windows keeps for devices in every folder ("nul.txt" is the NUL
// device too).
bool deviceName(const std::string& element) {
  std::string base = lower(element.substr(0, element.find('.')));
  while (!base.empty() && (base.back() == ' ')) base.pop_back();
  static const std::array<const char*, 4> plain = {"con", "prn", "aux", "nul"};
  if (std::find(plain.begin(), plain.end(), base) != plain.end()) return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' && base[3] <= '9';
}

// The manifest comes from the network, so its paths are read by the
// strictest of the two systems' rules: both "/" and "\" separate, and
// anything that is not a plain relative name under the folder is refused
// (absolute, UNC and device paths, drive-relative "C:x", alternate streams,
// NUL bytes, ".." that climbs out, the folder itself).
Result<fs::path> safeRelative(const std::string& p) {
  auto invalid = [&] { return fail(fmt::format("đường dẫn không hợp lệ trong bản vá: {}", p)); };
  if (p.empty() || p.find('\0') != std::string::npos || p.find(':') != std::string::npos) return invalid();
  if (p.front() == '/' || p.front() == '\\') return invalid();
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find_first_of("/\\", start);
    if (end == std::string::npos) end = p.size();
    std::string el = p.substr(start, end - start);
    start = end + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      if (parts.empty()) return invalid();
      parts.pop_back();
      continue;
    }
    if (deviceName(el)) return invalid();
    parts.push_back(std::move(el));
  }
  if (parts.empty()) return invalid();
  fs::path out;
  for (const auto& el : parts) out /= toPath(el);
  return out;
}

}  // namespace

Result<fs::path> safeJoin(const std::string& dir, const std::string& p) {
  auto rel = safeRelative(p);
  if (!rel) return fail(rel.error());
  return toPath(dir) / *rel;
}

Status copyFile(const fs::path& src, const fs::path& dst) {
  std::FILE* in = nullptr;
#ifdef _WIN32
  in = _wfopen(src.c_str(), L"rb");
#else
  in = std::fopen(src.c_str(), "rb");
#endif
  if (!in) return fail("open " + fromPath(src) + ": cannot read the file");
  fs::path tmp = dst;
  tmp += ".tmp";
  auto out = platform::createFile(tmp, fs::perms(0644));
  if (!out) {
    std::fclose(in);
    return fail(out.error());
  }
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), in);
    if (n > 0 && std::fwrite(buf.data(), 1, n, *out) != n) ok = false;
    if (n < buf.size() || !ok) break;
  }
  ok = ok && !std::ferror(in);
  std::fclose(in);
  ok = (std::fflush(*out) == 0) && ok;
  // The copy reaches the disk before the rename publishes it.
  Status synced = ok ? files::syncFile(*out, tmp) : Status{};
  ok = (std::fclose(*out) == 0) && ok;
  std::error_code ec;
  if (!ok || !synced) {
    fs::remove(tmp, ec);
    if (!synced) return fail(synced.error());
    return fail("copy " + fromPath(src) + " to " + fromPath(dst) + ": write failed");
  }
  if (std::error_code rc = files::replace(tmp, dst)) {
    fs::remove(tmp, ec);
    return fail("rename " + fromPath(tmp) + ": " + rc.message());
  }
  (void)files::syncDir(dst.parent_path());
  return {};
}

Result<std::vector<protocol::ManifestFile>> PendingFiles(const std::string& dir, const protocol::GameManifest& m) {
  std::vector<protocol::ManifestFile> pending;
  for (const auto& f : m.Files) {
    auto target = safeJoin(dir, f.Path);
    if (!target) return fail(target.error());
    std::error_code ec;
    if (f.Action == "delete") {
      (void)fs::symlink_status(*target, ec);
      if (!ec) pending.push_back(f);
      continue;
    }
    auto sum = updater::FileSHA256(*target);
    if (!sum || lower(*sum) != lower(f.SHA256)) pending.push_back(f);
  }
  return pending;
}

Status ApplyManifest(const Context& ctx, const std::string& dir, const protocol::GameManifest& m,
                     const std::function<void(const std::string&)>& progress) {
  auto pending = PendingFiles(dir, m);
  if (!pending) return fail(pending.error());
  const size_t n = pending->size();
  for (size_t i = 0; i < n; ++i) {
    const auto& f = (*pending)[i];
    auto rel = safeRelative(f.Path);
    if (!rel) return fail(rel.error());
    fs::path target = toPath(dir) / *rel;
    if (progress) progress(fmt::format("Cập nhật game ({}/{}): {}", i + 1, n, f.Path));
    std::error_code ec;
    if (fs::exists(target, ec)) {
      // The first original is kept: a backup once written is never replaced.
      fs::path backup = toPath(dir) / ".vln-backup" / *rel;
      if (!fs::exists(backup, ec)) {
        fs::create_directories(backup.parent_path(), ec);
        if (!ec) fs::permissions(backup.parent_path(), fs::perms(0755), ec);
        (void)copyFile(target, backup);
      }
    }
    if (f.Action == "delete") {
      fs::remove(target, ec);
      if (ec && ec != std::errc::no_such_file_or_directory) {
        return fail(Error::with_detail(fmt::format("remove {}: {}", fromPath(target), ec.message()), ec));
      }
      continue;
    }
    if (auto st = updater::Download(ctx, f.URL, target, f.SHA256); !st) return st;
  }
  return {};
}

}  // namespace vln::game
