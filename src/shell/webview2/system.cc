#include "shell/webview2/system.h"

#include <shellapi.h>
#include <shobjidl.h>

#include <cstdio>
#include <fmt/format.h>

#include "base/log.h"
#include "platform/windows/winutil.h"
#include "shell/webview2/com.h"

namespace vln::shell {

namespace {

using platform::win::narrow;

std::wstring wide(std::string_view s) { return platform::win::widen(s).value_or(std::wstring()); }

constexpr const char* kRuntimePage = "https://developer.microsoft.com/microsoft-edge/webview2/";

}  // namespace

void openInBrowser(const std::string& url) {
  if (!(url.starts_with("https://") || url.starts_with("http://"))) {
    log::printf("open url: refused {}", url);
    return;
  }
  auto target = platform::win::widen(url);
  if (!target) {
    log::printf("open url: refused an address that is not text");
    return;
  }
  // ShellExecute answers a value above 32 on success.
  auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) log::printf("open {}: the system's browser did not start (code {})", url, static_cast<long long>(rc));
}

std::string pickFolder(HWND owner, const std::string& title, const std::string& startDir) {
  wv2::Ref<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.put()));
  if (FAILED(hr) || !dialog) {
    log::printf("folder dialog: cannot open it: {}", hresultText(hr));
    return "";
  }
  DWORD flags = 0;
  dialog->GetOptions(&flags);
  dialog->SetOptions(flags | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(wide(title).c_str());
  dialog->SetOkButtonLabel(L"Chọn");
  if (!startDir.empty()) {
    wv2::Ref<IShellItem> folder;
    if (SUCCEEDED(SHCreateItemFromParsingName(wide(startDir).c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(folder.put())))) {
      dialog->SetFolder(folder.get());
    }
  }
  hr = dialog->Show(owner);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return "";
  if (FAILED(hr)) {
    log::printf("folder dialog: {}", hresultText(hr));
    return "";
  }
  wv2::Ref<IShellItem> item;
  if (FAILED(dialog->GetResult(item.put())) || !item) return "";
  LPWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return "";
  return narrow(wv2::take(path));
}

std::string hresultText(HRESULT hr) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message;
  if (n && text) {
    message = narrow(std::wstring_view(text, n));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
      message.pop_back();
    }
  }
  if (text) LocalFree(text);
  const std::string code = fmt::format("0x{:08X}", static_cast<unsigned long>(hr));
  return message.empty() ? code : code + " (" + message + ")";
}

bool askYesNo(HWND owner, const std::string& title, const std::string& text) {
  const std::wstring capture = platform::win::environmentValue(L"VLN_TEST_DIALOG_LOG");
  if (!capture.empty()) {
    if (FILE* f = _wfopen(capture.c_str(), L"ab")) {
      std::fprintf(f, "%s\n%s\n", title.c_str(), text.c_str());
      std::fclose(f);
    }
    return platform::win::environmentValue(L"VLN_TEST_DIALOG_ANSWER") == L"yes";
  }
  return MessageBoxW(owner, wide(text).c_str(), wide(title).c_str(), MB_YESNO | MB_ICONERROR | MB_SETFOREGROUND) ==
         IDYES;
}

void tellNoRuntime() {
  const bool open = askYesNo(nullptr, "Zera Velmora",
                             "Zera Velmora cần Microsoft Edge WebView2 Runtime để hiện giao diện, nhưng máy này "
                             "chưa có hoặc nó không khởi động được. Mở trang tải WebView2 Runtime ngay bây giờ?");
  if (open) openInBrowser(kRuntimePage);
}

}  // namespace vln::shell
