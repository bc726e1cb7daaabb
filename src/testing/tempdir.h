// A private temporary folder for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace vln::testing {

// Where the tests' temporary folders go: VLN_TEST_TEMP when it is set (the
// full-disk tests run with it on a small volume of their own, see
// fsizelimit.h), else the system's temporary folder. (Wine sets TEMP and TMP
// from its registry, so they cannot carry this.)
inline std::filesystem::path testTempBase() {
#ifdef _WIN32
  if (const wchar_t* v = ::_wgetenv(L"VLN_TEST_TEMP"); v && *v) return std::filesystem::path(v);
#else
  if (const char* v = std::getenv("VLN_TEST_TEMP"); v && *v) return std::filesystem::path(v);
#endif
  return std::filesystem::temp_directory_path();
}

class TempDir {
 public:
  // A new folder of a random name in the system's temporary folder:
  // create_directory makes it only when no such folder exists, so two tests
  // (or two runs) never share one.
  TempDir() {
    auto base = testTempBase();
    std::random_device seed;
    std::mt19937_64 rng((static_cast<uint64_t>(seed()) << 32) ^ seed());
    const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::string name = "vln-test-";
      for (int i = 0; i < 10; ++i) name += digits[rng() % 36];
      std::error_code ec;
      if (std::filesystem::create_directory(base / name, ec)) path_ = base / name;
    }
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vln::testing
