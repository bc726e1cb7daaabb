#include "platform/registry.h"

#include <windows.h>

#include "platform/windows/winutil.h"

namespace vln::platform {

namespace {

HKEY root(Hive h) { return h == Hive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Closes the key on every path out.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

Error regError(const char* op, const std::string& key, LSTATUS rc) {
  return Error(std::string(op) + " " + key + ": " + win::errorText(static_cast<unsigned long>(rc)));
}

}  // namespace

Result<std::string> registryString(Hive hive, const std::string& key, const std::string& name) {
  auto wkey = win::widen(key);
  auto wname = win::widen(name);
  if (!wkey || !wname) return fail("registry: invalid name " + key);
  Key k;
  LSTATUS rc = RegOpenKeyExW(root(hive), wkey->c_str(), 0, KEY_QUERY_VALUE, &k.h);
  if (rc != ERROR_SUCCESS) return fail(regError("open", key, rc));
  DWORD type = 0;
  DWORD bytes = 0;
  rc = RegQueryValueExW(k.h, wname->c_str(), nullptr, &type, nullptr, &bytes);
  if (rc != ERROR_SUCCESS) return fail(regError("read", key + "\\" + name, rc));
  if (type != REG_SZ && type != REG_EXPAND_SZ) return fail("read " + key + "\\" + name + ": not a string value");
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  rc = RegQueryValueExW(k.h, wname->c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes);
  if (rc != ERROR_SUCCESS) return fail(regError("read", key + "\\" + name, rc));
  // The stored text may or may not end with its NUL.
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return win::narrow(value);
}

Status setRegistryString(Hive hive, const std::string& key, const std::string& name, const std::string& value) {
  auto wkey = win::widen(key);
  auto wname = win::widen(name);
  auto wvalue = win::widen(value);
  if (!wkey || !wname || !wvalue) return fail("registry: invalid text for " + key);
  Key k;
  LSTATUS rc = RegCreateKeyExW(root(hive), wkey->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                               nullptr, &k.h, nullptr);
  if (rc != ERROR_SUCCESS) return fail(regError("create", key, rc));
  rc = RegSetValueExW(k.h, wname->c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wvalue->c_str()),
                      static_cast<DWORD>((wvalue->size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return fail(regError("write", key + "\\" + name, rc));
  return {};
}

Status deleteRegistryValue(Hive hive, const std::string& key, const std::string& name) {
  auto wkey = win::widen(key);
  auto wname = win::widen(name);
  if (!wkey || !wname) return fail("registry: invalid name " + key);
  Key k;
  LSTATUS rc = RegCreateKeyExW(root(hive), wkey->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                               nullptr, &k.h, nullptr);
  if (rc != ERROR_SUCCESS) return fail(regError("create", key, rc));
  rc = RegDeleteValueW(k.h, wname->c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return fail(regError("delete", key + "\\" + name, rc));
  return {};
}

}  // namespace vln::platform
