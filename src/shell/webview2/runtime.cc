#include "shell/webview2/runtime.h"

#include <array>
#include <charconv>
#include <optional>
#include <system_error>

#include "base/log.h"
#include "platform/windows/winutil.h"

namespace vln::shell {

namespace {

using platform::win::narrow;

constexpr const char* kMinimumVersion = "86.0.616.0";

// The four numbers of "138.0.3351.48".
std::optional<std::array<unsigned, 4>> parseVersion(std::string_view v) {
  std::array<unsigned, 4> parts{};
  for (size_t i = 0; i < 4; ++i) {
    const char* begin = v.data();
    const char* end = v.data() + v.size();
    auto [next, ec] = std::from_chars(begin, end, parts[i]);
    if (ec != std::errc() || next == begin) return std::nullopt;
    v.remove_prefix(static_cast<size_t>(next - begin));
    if (i < 3) {
      if (v.empty() || v.front() != '.') return std::nullopt;
      v.remove_prefix(1);
    }
  }
  if (!v.empty()) return std::nullopt;
  return parts;
}

// The value "EBWebView" of one key, or empty.
std::wstring registeredFolder(const RuntimeKey& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_QUERY_VALUE | key.view, &h) != ERROR_SUCCESS) return {};
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    const LONG rc = RegQueryValueExW(h, L"EBWebView", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes);
    if (rc == ERROR_MORE_DATA) {
      value.resize(bytes / sizeof(wchar_t) + 1);
      continue;
    }
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return value;
  }
}

std::string describe(const RuntimeKey& key) {
  const char* root = key.root == HKEY_LOCAL_MACHINE ? "HKLM" : key.root == HKEY_CURRENT_USER ? "HKCU" : "HKEY";
  return std::string(root) + "\\" + narrow(key.path);
}

}  // namespace

bool versionLess(const std::string& a, const std::string& b) {
  auto x = parseVersion(a), y = parseVersion(b);
  return x && y && *x < *y;
}

std::vector<RuntimeKey> runtimeKeys() {
  // The stable WebView2 Runtime first; Edge's preview builds carry a
  // runtime too and serve when it is missing, as with Microsoft's loader.
  static constexpr const wchar_t* kChannels[] = {
      L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // WebView2 Runtime (stable)
      L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // beta
      L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // dev
      L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // canary
  };
  std::vector<RuntimeKey> keys;
  for (const wchar_t* channel : kChannels) {
    const std::wstring path = std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + channel;
    // The updater is a 32-bit program: its machine-wide keys live in the
    // 32-bit view of the registry.
    keys.push_back({HKEY_LOCAL_MACHINE, path, KEY_WOW64_32KEY});
    keys.push_back({HKEY_CURRENT_USER, path, 0});
  }
  return keys;
}

std::optional<Runtime> usableRuntime(const std::filesystem::path& folder) {
  Runtime r;
  r.folder = folder;
  r.version = narrow(folder.filename().wstring());
  if (!parseVersion(r.version) || versionLess(r.version, kMinimumVersion)) return std::nullopt;
  r.library = folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(r.library, ec)) return std::nullopt;
  return r;
}

Result<Runtime> findRuntime(const std::vector<RuntimeKey>& keys) {
  std::string looked;
  for (const RuntimeKey& key : keys) {
    const std::wstring registered = registeredFolder(key);
    if (registered.empty()) continue;
    const std::filesystem::path folder(registered);
    std::optional<Runtime> best = usableRuntime(folder);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_directory(ec)) continue;
      std::optional<Runtime> r = usableRuntime(it->path());
      if (r && (!best || versionLess(best->version, r->version))) best = std::move(r);
    }
    if (best) return *best;
    if (!looked.empty()) looked += "; ";
    looked += describe(key) + " names " + narrow(registered);
  }
  if (looked.empty()) return fail("no WebView2 runtime is registered");
  return fail("no usable WebView2 runtime (" + looked + ")");
}

HRESULT createEnvironment(const Runtime& runtime, const std::wstring& userDataFolder,
                          wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // The runtime's own folder first when its library loads what sits beside it.
  HMODULE lib = LoadLibraryExW(runtime.library.c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!lib) {
    const DWORD err = GetLastError();
    log::printf("window: cannot load {}: {}", narrow(runtime.library.wstring()), platform::win::errorText(err));
    return HRESULT_FROM_WIN32(err);
  }
  // The entry point Microsoft's loader calls: whether to look for a running
  // browser process to share (always yes), the kind of runtime (0: an
  // installed one), the user data folder, the options (none: the runtime's
  // defaults) and the completion handler.
  using Create = HRESULT(STDMETHODCALLTYPE*)(bool, int, PCWSTR, IUnknown*,
                                             wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  auto create = reinterpret_cast<Create>(
      reinterpret_cast<void*>(GetProcAddress(lib, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) {
    log::printf("window: {} has no environment entry point", narrow(runtime.library.wstring()));
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  return create(true, 0, userDataFolder.c_str(), nullptr, done);
}

}  // namespace vln::shell
