// A stand-in for the game in the helper's Wine tests. DirectPlay's launcher
// starts it as the game; it asks its lobby for the connection settings the
// way the game does, writes them to "lobby-dump.txt" in its working folder
// (the registered "CurrentDirectory") and ends after the number of
// milliseconds given as its first argument (default 1500).
//
// One line per field, byte strings and GUIDs in hex:
//   pid <own process id>            result <hex HRESULT of the settings call>
//   flags <DPLCONNECTION flags>     session_flags <hex>
//   instance / application / sp <GUID bytes>
//   max <max players>               session / short / long <name bytes>
//   address <address bytes>         args <the command line>
#include <windows.h>
// windows.h first: the DirectPlay headers rely on its types.
#include <dplay.h>
#include <dplobby.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string hex(const void* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

std::string hexText(const char* s) { return s == nullptr ? "(null)" : hex(s, std::strlen(s)); }

std::string narrow(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

using LobbyCreateFn = HRESULT(WINAPI*)(LPGUID, LPDIRECTPLAYLOBBYA*, IUnknown*, LPVOID, DWORD);

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  DWORD stay = 1500;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc); argv != nullptr && argc > 1) {
    stay = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
  }
  std::string dump = "pid " + std::to_string(GetCurrentProcessId()) + "\n";
  dump += "args " + narrow(GetCommandLineW()) + "\n";

  HMODULE dll = LoadLibraryW(L"dplayx.dll");
  auto create = dll ? reinterpret_cast<LobbyCreateFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DirectPlayLobbyCreateA")))
                    : nullptr;
  IDirectPlayLobbyA* lobby = nullptr;
  HRESULT hr = create ? create(nullptr, &lobby, nullptr, nullptr, 0) : E_FAIL;
  std::vector<char> buf;
  if (SUCCEEDED(hr)) {
    DWORD size = 0;
    hr = lobby->GetConnectionSettings(0, nullptr, &size);
    if (hr == DPERR_BUFFERTOOSMALL) {
      buf.resize(size);
      hr = lobby->GetConnectionSettings(0, buf.data(), &size);
    }
  }
  char code[16];
  std::snprintf(code, sizeof(code), "%08lx", static_cast<unsigned long>(hr));
  dump += std::string("result ") + code + "\n";
  if (SUCCEEDED(hr)) {
    const auto* conn = reinterpret_cast<const DPLCONNECTION*>(buf.data());
    dump += "flags " + std::to_string(conn->dwFlags) + "\n";
    dump += "sp " + hex(&conn->guidSP, sizeof(GUID)) + "\n";
    dump += "address " + hex(conn->lpAddress, conn->dwAddressSize) + "\n";
    if (const DPSESSIONDESC2* sd = conn->lpSessionDesc) {
      std::snprintf(code, sizeof(code), "%lx", static_cast<unsigned long>(sd->dwFlags));
      dump += std::string("session_flags ") + code + "\n";
      dump += "instance " + hex(&sd->guidInstance, sizeof(GUID)) + "\n";
      dump += "application " + hex(&sd->guidApplication, sizeof(GUID)) + "\n";
      dump += "max " + std::to_string(sd->dwMaxPlayers) + "\n";
      dump += "session " + hexText(sd->lpszSessionNameA) + "\n";
    }
    if (const DPNAME* name = conn->lpPlayerName) {
      dump += "short " + hexText(name->lpszShortNameA) + "\n";
      dump += "long " + hexText(name->lpszLongNameA) + "\n";
    }
  }
  if (lobby != nullptr) lobby->Release();

  // Written whole, then renamed: the test reads it once the helper ended.
  if (FILE* f = _wfopen(L"lobby-dump.txt.tmp", L"wb")) {
    std::fwrite(dump.data(), 1, dump.size(), f);
    std::fclose(f);
    MoveFileExW(L"lobby-dump.txt.tmp", L"lobby-dump.txt", MOVEFILE_REPLACE_EXISTING);
  }
  Sleep(stay);
  return 0;
}
