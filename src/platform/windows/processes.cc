#include <windows.h>
#include <tlhelp32.h>

#include "platform/platform.h"
#include "platform/windows/winutil.h"

namespace vln::platform {

std::vector<std::string> processNames() {
  std::vector<std::string> names;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return names;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
    // szExeFile holds at most MAX_PATH (260) UTF-16 units with its NUL.
    entry.szExeFile[MAX_PATH - 1] = L'\0';
    names.push_back(win::narrow(entry.szExeFile));
  }
  CloseHandle(snap);
  return names;
}

}  // namespace vln::platform
