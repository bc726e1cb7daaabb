// The process environment in tests: set, remove and restore variables the
// way the product and the programs it starts see them.
//
// POSIX: setenv/unsetenv. Windows: _wputenv_s, which changes the C
// runtime's copy (what std::getenv reads) and the system's copy (what
// GetEnvironmentVariableW reads and children inherit) together; values are
// UTF-8 and widened, so a folder name with Vietnamese letters arrives whole
// at the wide calls.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/winutil.h"
#endif

namespace vln::testing {

// The separator of the folders in PATH.
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

inline std::optional<std::string> getEnv(const std::string& name) {
#ifdef _WIN32
  auto wide = platform::win::widen(name);
  if (!wide) return std::nullopt;
  DWORD n = GetEnvironmentVariableW(wide->c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  return platform::win::narrow(platform::win::environmentValue(wide->c_str()));
#else
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
#endif
}

inline void setEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  // An empty value would remove the variable on Windows.
  if (value.empty()) {
    SetEnvironmentVariableW(platform::win::widen(name).value_or(L"").c_str(), L"");
    return;
  }
  _wputenv_s(platform::win::widen(name).value_or(L"").c_str(), platform::win::widen(value).value_or(L"").c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void setEnv(const std::string& name, const std::filesystem::path& value) {
#ifdef _WIN32
  _wputenv_s(platform::win::widen(name).value_or(L"").c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unsetEnv(const std::string& name) {
#ifdef _WIN32
  // An empty value removes the variable from both copies.
  _wputenv_s(platform::win::widen(name).value_or(L"").c_str(), L"");
#else
  ::unsetenv(name.c_str());
#endif
}

// Holds a variable at a value (or removed) for a scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)), old_(getEnv(name_)) {
    if (value) {
      setEnv(name_, *value);
    } else {
      unsetEnv(name_);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setEnv(name_, *old_);
    } else {
      unsetEnv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// PATH with `dir` first, for the scope: fake tools there shadow the real
// ones.
class ScopedPathFirst {
 public:
  explicit ScopedPathFirst(const std::filesystem::path& dir)
      : path_("PATH", (dir.string() + kPathListSeparator + getEnv("PATH").value_or(""))) {}

 private:
  ScopedEnv path_;
};

}  // namespace vln::testing
