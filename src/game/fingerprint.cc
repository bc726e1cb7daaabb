#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <tuple>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "base/crypto.h"
#include "base/errorf.h"
#include "game/game.h"

namespace vln::game {

namespace {

struct HashKey {
  std::string path;
  int64_t size;
  int64_t mod;  // modification time in the system's own units
  bool operator<(const HashKey& o) const { return std::tie(path, size, mod) < std::tie(o.path, o.size, o.mod); }
};

// Lives for the process: a file keeps its digest as long as its size and
// time stay; a changed file gets a new key and the stale one stays.
std::mutex cacheMu;
std::map<HashKey, std::string> cache;
std::atomic<int64_t> reads{0};

Error fileError(const std::string& op, const std::string& path, const std::error_code& ec) {
  return Error::with_detail(fmt::format("{} {}: {}", op, path, ec.message()), ec);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Size and modification time with one question to the system (the warm
// fingerprint is little else than this, 200 times).
std::error_code statFile(const fs::path& p, int64_t& size, int64_t& mod) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::make_error_code(std::errc::no_such_file_or_directory);
    return {static_cast<int>(err), std::system_category()};
  }
  if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::make_error_code(std::errc::is_a_directory);
  size = (int64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  mod = (int64_t(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
#else
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {errno, std::generic_category()};
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  size = st.st_size;
  mod = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
  return {};
}

int64_t fileReads() { return reads.load(); }

Result<std::string> fileHash(const std::string& path) {
  fs::path p = toPath(path);
  int64_t size = 0, mod = 0;
  if (std::error_code ec = statFile(p, size, mod)) return fail(fileError("stat", path, ec));
  HashKey key{path, size, mod};
  {
    std::lock_guard lock(cacheMu);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    // The stream hides why; ask the system once more for the reason.
    std::error_code why = std::make_error_code(static_cast<std::errc>(errno ? errno : EACCES));
    return fail(fileError("open", path, why));
  }
  ++reads;
  auto hex = crypto::sha256Stream(in);
  if (!hex) return fail(errors::errorf("read {}: {}", path, hex.error()));
  std::lock_guard lock(cacheMu);
  cache[key] = *hex;
  return *hex;
}

Result<std::string> Fingerprint(const std::string& dir, const std::string& exe) {
  std::vector<std::string> names = filesWithExt(dir, "", ".dll");
  for (const char* sub : {"data", "data2"}) {
    auto more = filesWithExt(dir, sub, ".drs");
    names.insert(names.end(), more.begin(), more.end());
  }
  // Byte order of the lower-cased backslash form: "data2\" sorts before
  // "data\" because '2' comes before '\'. Players' clients must agree on it.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  names.insert(names.begin(), exe);

  crypto::Sha256 digest;
  int lines = 0;
  for (const auto& name : names) {
    fs::path full = joinRelative(dir, name);
    // A file that is not there is skipped (fileHash says so by its error).
    auto h = fileHash(fromPath(full));
    if (!h) {
      const auto* code = errors_as<std::error_code>(h.error());
      if (code && *code == std::errc::no_such_file_or_directory) continue;
      return fail(h.error());
    }
    std::string line = name;
    std::replace(line.begin(), line.end(), '\\', '/');
    digest.update(lower(line) + "=" + *h + "\n");
    ++lines;
  }
  if (lines == 0) return fail(fmt::format("không tìm thấy file game trong {}", dir));
  return digest.finishHex().substr(0, 16);
}

}  // namespace vln::game
