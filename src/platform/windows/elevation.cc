#include <windows.h>

#include "platform/platform.h"

namespace vln::platform {

// Network settings (adapter metric, firewall rules) need the elevated
// administrator token; an administrator without elevation under UAC has a
// filtered token and reports false here, as it should.
bool isElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD len = 0;
  const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &len);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

}  // namespace vln::platform
