#include "platform/windows/winutil.h"

#include <windows.h>

#include <climits>

namespace vln::platform::win {

std::optional<std::wstring> widen(std::string_view s) {
  if (s.empty()) return std::wstring();
  if (s.size() > static_cast<size_t>(INT_MAX) || s.find('\0') != std::string_view::npos) return std::nullopt;
  const int len = static_cast<int>(s.size());
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), len, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), len, w.data(), n) != n) return std::nullopt;
  return w;
}

std::string narrow(std::wstring_view s) {
  if (s.empty() || s.size() > static_cast<size_t>(INT_MAX)) return std::string();
  const int len = static_cast<int>(s.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

std::wstring systemMessage(DWORD code, DWORD lang) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, lang, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text;
  if (n > 0 && buf != nullptr) text.assign(buf, n);
  if (buf != nullptr) LocalFree(buf);
  // Messages end with ".\r\n"; the code we append reads better without.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string errorText(unsigned long code) {
  // Our log is English; a Windows without English message resources
  // answers in its own language instead.
  std::wstring msg = systemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (msg.empty()) msg = systemMessage(code, 0);
  std::string tail = "error " + std::to_string(code);
  if (msg.empty()) return tail;
  return narrow(msg) + " (" + tail + ")";
}

std::wstring environmentValue(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  while (n > 0) {
    std::wstring value(n, L'\0');
    DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    if (got < n) {
      value.resize(got);
      return value;
    }
    n = got;  // grew between the two calls; got is the new size with the NUL
  }
  return std::wstring();
}

}  // namespace vln::platform::win
