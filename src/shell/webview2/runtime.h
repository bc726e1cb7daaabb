// Finding the installed WebView2 runtime and starting it, without
// Microsoft's loader DLL: the runtime's installer records the folder of its
// current version in the registry, and that folder holds the client
// library whose exported entry point creates an environment.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "shell/webview2/webview2.h"

namespace vln::shell {

struct Runtime {
  std::string version;             // "138.0.3351.48"
  std::filesystem::path folder;    // the version folder
  std::filesystem::path library;   // folder\EBWebView\x64\EmbeddedBrowserWebView.dll
};

// One registry key whose value "EBWebView" names a runtime's version
// folder.
struct RuntimeKey {
  HKEY root;
  std::wstring path;
  REGSAM view = 0;  // KEY_WOW64_32KEY for the installer's 32-bit view
};

// Where the runtimes register, in the order we prefer them: the stable
// WebView2 Runtime, then Edge's beta, dev and canary builds (which carry
// the same runtime), each machine-wide before per-user.
std::vector<RuntimeKey> runtimeKeys();

// A version folder's runtime when it is usable: its name is a version of
// four numbers, at least 86.0.616.0 (the first runtime with the interfaces
// we use), and it holds the client library.
std::optional<Runtime> usableRuntime(const std::filesystem::path& folder);

// The runtime to use: for the first key that names a folder, the newest
// usable version among that folder and its siblings (an update may have
// left the registered one incomplete, or a newer one installed beside it).
// Fails, saying what was looked at, when no key gives a usable runtime.
Result<Runtime> findRuntime(const std::vector<RuntimeKey>& keys = runtimeKeys());

// Calls the runtime's environment creation with the user data folder; the
// handler is called later, from this thread's message loop. The library is
// never unloaded: the web view lives as long as the process.
HRESULT createEnvironment(const Runtime& runtime, const std::wstring& userDataFolder,
                          wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// Compares two dotted versions of four numbers; false when either is not one.
bool versionLess(const std::string& a, const std::string& b);

}  // namespace vln::shell
