#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errorf.h"
#include "game/game.h"

namespace vln::game {

namespace {

struct HashKey {
  std::string path;
  int64_t size = 0;
  int64_t mod = 0;  // modification time in the system's own units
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

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool hasExt(std::string_view name, std::string_view ext) {
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && equalFold(name.substr(dot), ext);
}

// Size and modification time as the cache keys them, in the system's own
// units: the listing and statFile must agree.
#ifdef _WIN32
int64_t join32(DWORD high, DWORD low) { return (int64_t(high) << 32) | low; }
#else
int64_t modTime(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }
#endif

// A file of a game folder with what the hash cache keys on.
struct Listed {
  std::string name;  // sub + "\" + file name, or the file name
  HashKey key;
  std::error_code err;  // size and time could not be read
};

// Files (not folders) in dir/sub whose extension equals ext ignoring case,
// in the listing's order, each with its size and time: on Windows straight
// from the listing, on Linux with one stat relative to the open folder (no
// walk of the whole path per file). A folder that cannot be listed has no
// files.
std::vector<Listed> listFiles(const std::string& dir, const std::string& sub, const std::string& ext) {
  fs::path folder = sub.empty() ? toPath(dir) : joinRelative(dir, sub);
  std::string base = fromPath(folder);
  std::vector<Listed> out;
  auto add = [&](std::string_view file) -> Listed& {
    Listed& l = out.emplace_back();
    l.name = sub.empty() ? std::string(file) : sub + "\\" + std::string(file);
    l.key.path = base + static_cast<char>(fs::path::preferred_separator) + std::string(file);
    return l;
  };
#ifdef _WIN32
  // The listing's size and time are those NTFS keeps in the folder, which
  // may lag while another program holds the file open for writing; the
  // game's files are only written by our patcher, through a rename.
  WIN32_FIND_DATAW fd{};
  HANDLE h = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return {};
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string file = fromPath(fs::path(fd.cFileName));
    if (!hasExt(file, ext)) continue;
    Listed& l = add(file);
    l.key.size = join32(fd.nFileSizeHigh, fd.nFileSizeLow);
    l.key.mod = join32(fd.ftLastWriteTime.dwHighDateTime, fd.ftLastWriteTime.dwLowDateTime);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
#else
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return {};
  }
  while (const dirent* de = ::readdir(d)) {
    if (de->d_type == DT_DIR || !hasExt(de->d_name, ext)) continue;
    struct stat st {};
    if (::fstatat(fd, de->d_name, &st, 0) != 0) {
      if (errno == ENOENT) continue;  // gone since the listing, or a dangling link
      add(de->d_name).err = {errno, std::generic_category()};
      continue;
    }
    if (S_ISDIR(st.st_mode)) continue;
    Listed& l = add(de->d_name);
    l.key.size = st.st_size;
    l.key.mod = modTime(st);
  }
  ::closedir(d);
#endif
  return out;
}

// Reads and hashes one file whose key was not in the cache, then keeps it.
Result<std::string> hashAndKeep(const fs::path& p, const HashKey& key) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    // The stream hides why; ask the system once more for the reason.
    std::error_code why = std::make_error_code(static_cast<std::errc>(errno ? errno : EACCES));
    return fail(fileError("open", key.path, why));
  }
  ++reads;
  auto hex = crypto::sha256Stream(in);
  if (!hex) return fail(errors::errorf("read {}: {}", key.path, hex.error()));
  std::lock_guard lock(cacheMu);
  cache[key] = *hex;
  return *hex;
}

}  // namespace

// Size and modification time with one question to the system, in the same
// units as the listing above.
std::error_code statFile(const fs::path& p, int64_t& size, int64_t& mod) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::make_error_code(std::errc::no_such_file_or_directory);
    return {static_cast<int>(err), std::system_category()};
  }
  if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::make_error_code(std::errc::is_a_directory);
  size = join32(a.nFileSizeHigh, a.nFileSizeLow);
  mod = join32(a.ftLastWriteTime.dwHighDateTime, a.ftLastWriteTime.dwLowDateTime);
#else
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {errno, std::generic_category()};
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  size = st.st_size;
  mod = modTime(st);
#endif
  return {};
}

int64_t fileReads() { return reads.load(); }

std::vector<std::string> filesWithExt(const std::string& dir, const std::string& sub, const std::string& ext) {
  std::vector<std::string> names;
  for (auto& l : listFiles(dir, sub, ext)) names.push_back(std::move(l.name));
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> fileHash(const std::string& path) {
  fs::path p = toPath(path);
  HashKey key{path};
  if (std::error_code ec = statFile(p, key.size, key.mod)) return fail(fileError("stat", path, ec));
  {
    std::lock_guard lock(cacheMu);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  return hashAndKeep(p, key);
}

Result<std::string> Fingerprint(const std::string& dir, const std::string& exe) {
  struct Entry {
    Listed file;
    std::string low;  // lower-cased name: the sort key and the digest line's name
    std::optional<Result<std::string>> hex;
  };
  std::vector<Entry> entries;
  auto take = [&](std::vector<Listed> files) {
    for (auto& f : files) {
      std::string low = lower(f.name);
      entries.push_back({std::move(f), std::move(low), std::nullopt});
    }
  };
  take(listFiles(dir, "", ".dll"));
  for (const char* sub : {"data", "data2"}) take(listFiles(dir, sub, ".drs"));
  // Byte order of the lower-cased backslash form: "data2\" sorts before
  // "data\" because '2' comes before '\'. Players' clients must agree on it.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.low, a.file.name) < std::tie(b.low, b.file.name);
  });

  // The program file comes first; when it is not there, it is passed over.
  {
    Listed program;
    program.name = exe;
    program.key.path = fromPath(joinRelative(dir, exe));
    program.err = statFile(toPath(program.key.path), program.key.size, program.key.mod);
    if (program.err != std::errc::no_such_file_or_directory) {
      std::string low = lower(exe);
      entries.insert(entries.begin(), Entry{std::move(program), std::move(low), std::nullopt});
    }
  }
  if (entries.empty()) return fail(fmt::format("không tìm thấy file game trong {}", dir));

  std::vector<Entry*> misses;
  {
    std::lock_guard lock(cacheMu);
    for (auto& e : entries) {
      if (e.file.err) {
        e.hex = fail(fileError("stat", e.file.key.path, e.file.err));
      } else if (auto it = cache.find(e.file.key); it != cache.end()) {
        e.hex = it->second;
      } else {
        misses.push_back(&e);
      }
    }
  }
  // Files not seen before are read on up to four threads: hashing is bound
  // by the processor, and the player waits for it when joining a room after
  // the game was patched or first chosen.
  if (!misses.empty()) {
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i = next++; i < misses.size(); i = next++) {
        Entry& e = *misses[i];
        e.hex = hashAndKeep(toPath(e.file.key.path), e.file.key);
      }
    };
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t helpers = std::min<size_t>({misses.size(), cores, 4}) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i) {
      // Without a thread to spare the calling one reads them all.
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    }
    work();
    for (auto& t : threads) t.join();
  }

  // The first failure in list order stops the fingerprint.
  crypto::Sha256 digest;
  std::string line;
  for (const auto& e : entries) {
    if (!*e.hex) return fail(e.hex->error());
    line = e.low;
    std::replace(line.begin(), line.end(), '\\', '/');
    line += '=';
    line += **e.hex;
    line += '\n';
    digest.update(line);
  }
  return digest.finishHex().substr(0, 16);
}

}  // namespace vln::game
