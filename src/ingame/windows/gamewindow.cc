#include <cwctype>
#include <filesystem>
#include <optional>

#include "ingame/windows/ingame_windows.h"
#include "platform/windows/winutil.h"

namespace vln::ingame::win {

namespace {

struct FileId {
  DWORD volume;
  DWORD high;
  DWORD low;
  bool operator==(const FileId&) const = default;
};

// The file's identity (volume and file index), when it exists.
std::optional<FileId> fileId(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The path without "." and ".." steps, doubled or trailing separators, with
// backslashes.
std::wstring clean(const std::wstring& path) {
  if (path.empty()) return path;
  std::wstring s = std::filesystem::path(path).lexically_normal().make_preferred().native();
  while (s.size() > 1 && s.back() == L'\\' && !(s.size() == 3 && s[1] == L':')) s.pop_back();
  return s;
}

bool equalFold(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// From the last dot after the last separator; empty without one.
std::wstring extension(const std::wstring& path) {
  size_t sep = path.find_last_of(L"\\/");
  size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || (sep != std::wstring::npos && dot < sep)) return {};
  return path.substr(dot);
}

std::wstring imagePath(DWORD pid) {
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (p == nullptr) return {};
  wchar_t buf[260];
  DWORD n = 260;
  BOOL ok = QueryFullProcessImageNameW(p, 0, buf, &n);
  CloseHandle(p);
  if (!ok) return {};
  return std::wstring(buf, n);
}

struct Walk {
  std::wstring game;
  std::optional<FileId> gameId;
  HWND best = nullptr;
  long long bestArea = 0;
};

// The walks share one callback, so one walk at a time.
std::mutex walkMu;
Walk* walk = nullptr;

bool sameFile(const Walk& w, const std::wstring& image) {
  if (image.empty()) return false;
  if (equalFold(clean(image), w.game)) return true;
  if (!w.gameId || !equalFold(extension(image), extension(w.game))) return false;
  auto id = fileId(image);
  return id && *id == *w.gameId;
}

BOOL CALLBACK topLevel(HWND hwnd, LPARAM) {
  Walk& w = *walk;
  if (!IsWindowVisible(hwnd)) return TRUE;
  DWORD pid = 0;
  if (GetWindowThreadProcessId(hwnd, &pid) == 0 || pid == 0) return TRUE;
  if (!sameFile(w, imagePath(pid))) return TRUE;
  RECT rc{};
  if (!GetClientRect(hwnd, &rc)) return TRUE;
  long long area = static_cast<long long>(rc.right - rc.left) * (rc.bottom - rc.top);
  if (area > w.bestArea) {
    w.best = hwnd;
    w.bestArea = area;
  }
  return TRUE;
}

}  // namespace

HWND GameWindow(const std::string& exePath) {
  auto wide = platform::win::widen(exePath);
  if (!wide || wide->empty()) return nullptr;
  Walk w;
  w.game = clean(*wide);
  w.gameId = fileId(w.game);
  std::lock_guard lock(walkMu);
  walk = &w;
  EnumWindows(topLevel, 0);
  walk = nullptr;
  return w.best;
}

}  // namespace vln::ingame::win
