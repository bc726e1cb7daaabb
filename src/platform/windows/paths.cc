// Where the user's settings live and where the running program is.
#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "platform/platform.h"
#include "platform/windows/winutil.h"

namespace vln::platform {

std::filesystem::path userConfigDir() {
  PWSTR folder = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  std::wstring dir;
  if (SUCCEEDED(hr) && folder != nullptr) dir = folder;
  // The shell allocates the string even on some failures.
  CoTaskMemFree(folder);
  // Without a shell profile (a service account, a stripped-down system) the
  // environment still names the folder.
  if (dir.empty()) dir = win::environmentValue(L"APPDATA");
  return std::filesystem::path(dir);
}

Result<std::filesystem::path> programPath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buf.size());
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), size);
    if (n == 0) return fail("GetModuleFileNameW: " + win::errorText(GetLastError()));
    // A full buffer means the name was cut short (long paths reach 32767).
    if (n < size) return std::filesystem::path(std::wstring(buf.data(), n));
    if (buf.size() >= 65536) return fail("GetModuleFileNameW: program path too long");
    buf.resize(buf.size() * 2);
  }
}

}  // namespace vln::platform
