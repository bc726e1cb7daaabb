#include <windows.h>

#include <string>

#include "platform/thread.h"

namespace vln::platform {

void nameThread(const char* name) {
  // SetThreadDescription exists from Windows 10 1607 on; older systems
  // simply keep their threads unnamed.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                  : nullptr;
  }();
  if (!set) return;
  std::wstring wide(name, name + std::char_traits<char>::length(name));
  (void)set(GetCurrentThread(), wide.c_str());
}

}  // namespace vln::platform
