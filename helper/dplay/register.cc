// The game's DirectPlay registration: the values DirectPlay's launcher reads
// to start it, under HKEY_LOCAL_MACHINE in the 32-bit view (where a 32-bit
// DirectPlay looks on 64-bit Windows). The key is created when missing and
// never removed; writing needs administrator rights.
#include <windows.h>

#include <string>

#include "helper/dplay.h"
#include "platform/windows/winutil.h"

namespace vln::helper::dplay {

namespace {

Error registryError(LSTATUS status) { return Error(platform::win::errorText(static_cast<unsigned long>(status))); }

}  // namespace

Status registerAOE(std::string_view dir, std::string_view exe, std::string_view args) {
  const auto keyName = platform::win::widen(kAoeRegistryKey);
  HKEY key = nullptr;
  // KEY_SET_VALUE | KEY_WOW64_32KEY (0x202).
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName->c_str(), 0, nullptr, 0,
                                   KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return fail(registryError(status));
  Status result;
  for (const RegistryValue& v : aoeRegistryValues(dir, exe, args)) {
    const auto name = platform::win::widen(v.name);
    const auto value = platform::win::widen(v.value);
    if (!value) {
      result = fail(v.name + ": the text is not valid UTF-8 or holds a zero byte");
      break;
    }
    status = RegSetValueExW(key, name->c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                            static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
      result = fail(registryError(status));
      break;
    }
  }
  RegCloseKey(key);
  return result;
}

}  // namespace vln::helper::dplay
