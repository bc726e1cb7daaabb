// A small child program for the Windows platform tests: the tests start it
// through Process::start and check what it reports. Each mode does one
// thing; output goes straight to the standard handles with WriteFile so
// that the order of stdout and stderr writes is the order on the pipe.
//
//   args ARG...         each argument as split by CommandLineToArgvW
//                       ("c <hex>") and by the C runtime ("m <hex>"), UTF-8
//   both                "out 1", "err 1", "out 2", "err 2" alternating
//                       between stdout and stderr
//   exit N              exits with code N (unsigned 32-bit)
//   sleep               prints "sleeping", then sleeps until killed
//   spawn-sleeper EXE   starts EXE sleep sharing our output, prints
//                       "grandchild <pid>", then sleeps until killed
//   bulk N              writes N bytes: byte i is i % 251
//   stdin               reads standard input to its end, prints "stdin N"
//   echo                answers every line of standard input with "got "
//                       and the line as it comes, then "end" at its end
//   env NAME            prints the variable's value (UTF-8)
//   instance NAME       prints "first" or "second" from firstInstance
//   instance-hold NAME  the same, then sleeps until killed
//   protect HEX         prints the hex of protectData(bytes)
//   unprotect HEX       prints the hex of unprotectData(bytes)
//   elevated            prints "elevated" or "not elevated"
//   window              prints "console none" when the process has no
//                       console window, and "show N" with the wShowWindow
//                       it was started with (when STARTF_USESHOWWINDOW)
//   touch NAME ARG...   writes the arguments, one per line, into the file
//                       NAME of the current folder (for detached starts)
//   --updated           as the client is started after its update: writes
//                       "new --updated" and a newline into the file "ran"
//                       of the current folder (the updater's tests)
//   cp437               prints "Zugriff verweigert: \x82 \x81 \xb0", bytes
//                       of the OEM code page, then exits with code 1
#include <windows.h>
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "platform/windows/winutil.h"

namespace {

using vln::platform::win::narrow;

// A child left behind by a broken test still ends on its own.
constexpr DWORD kSleepLimitMs = 120'000;

void writeTo(DWORD which, const std::string& s) {
  HANDLE h = GetStdHandle(which);
  size_t off = 0;
  while (off < s.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(s.size() - off, 1 << 16));
    if (!WriteFile(h, s.data() + off, chunk, &wrote, nullptr) || wrote == 0) ExitProcess(90);
    off += wrote;
  }
}

void out(const std::string& s) { writeTo(STD_OUTPUT_HANDLE, s); }

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

std::string unhex(const std::string& h) {
  auto val = [](char c) -> int { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(val(h[i]) * 16 + val(h[i + 1]));
  return s;
}

int spawnSleeper(const std::wstring& exe) {
  std::wstring line = L"\"" + exe + L"\" sleep";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // Inheriting our standard handles makes the grandchild hold the pipe's
  // write end, like a helper started by netsh or PowerShell would.
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi)) {
    out("spawn failed " + std::to_string(GetLastError()) + "\n");
    return 3;
  }
  out("grandchild " + std::to_string(pi.dwProcessId) + "\n");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  Sleep(kSleepLimitMs);
  return 0;
}

// Writes body into the file name of the current folder, renamed into place
// so that a reader never sees half the content.
int writeInPlace(const std::wstring& name, const std::string& body) {
  const std::wstring tmp = name + L".tmp";
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 5;
  DWORD written = 0;
  WriteFile(f, body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
  CloseHandle(f);
  return MoveFileExW(tmp.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 6;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    out("usage: vln_testchild MODE ...\n");
    return 2;
  }
  const std::wstring mode = argv[1];
  const std::string arg2 = argc > 2 ? narrow(argv[2]) : std::string();

  if (mode == L"args") {
    int n = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &n);
    if (split == nullptr) return 4;
    for (int i = 2; i < n; ++i) out("c " + hex(narrow(split[i])) + "\n");
    LocalFree(split);
    for (int i = 2; i < argc; ++i) out("m " + hex(narrow(argv[i])) + "\n");
    return 0;
  }
  if (mode == L"both") {
    writeTo(STD_OUTPUT_HANDLE, "out 1\n");
    writeTo(STD_ERROR_HANDLE, "err 1\n");
    writeTo(STD_OUTPUT_HANDLE, "out 2\n");
    writeTo(STD_ERROR_HANDLE, "err 2\n");
    return 0;
  }
  if (mode == L"exit") {
    ExitProcess(static_cast<UINT>(std::stoul(arg2)));
  }
  if (mode == L"touch" && argc > 2) {
    std::string body;
    for (int i = 3; i < argc; ++i) body += narrow(argv[i]) + "\n";
    return writeInPlace(argv[2], body);
  }
  if (mode == L"--updated") return writeInPlace(L"ran", "new --updated\n");
  if (mode == L"sleep") {
    out("sleeping\n");
    Sleep(kSleepLimitMs);
    return 0;
  }
  if (mode == L"spawn-sleeper" && argc > 2) return spawnSleeper(argv[2]);
  if (mode == L"bulk") {
    const size_t n = std::stoul(arg2);
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i % 251);
    out(data);
    return 0;
  }
  if (mode == L"stdin") {
    size_t total = 0;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof(buf), &got, nullptr) && got > 0) total += got;
    out("stdin " + std::to_string(total) + "\n");
    return 0;
  }
  if (mode == L"echo") {
    std::string pending;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof(buf), &got, nullptr) && got > 0) {
      pending.append(buf, got);
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        out("got " + pending.substr(0, nl + 1));
      }
    }
    out("end\n");
    return 0;
  }
  if (mode == L"env" && argc > 2) {
    out(narrow(vln::platform::win::environmentValue(argv[2])) + "\n");
    return 0;
  }
  if (mode == L"instance" || mode == L"instance-hold") {
    out(vln::platform::firstInstance(arg2) ? "first\n" : "second\n");
    if (mode == L"instance-hold") Sleep(kSleepLimitMs);
    return 0;
  }
  if (mode == L"protect" || mode == L"unprotect") {
    auto r = mode == L"protect" ? vln::platform::protectData(unhex(arg2)) : vln::platform::unprotectData(unhex(arg2));
    if (!r) {
      out("error " + r.error().text() + "\n");
      return 5;
    }
    out(hex(*r) + "\n");
    return 0;
  }
  if (mode == L"elevated") {
    out(vln::platform::isElevated() ? "elevated\n" : "not elevated\n");
    return 0;
  }
  if (mode == L"window") {
    out(GetConsoleWindow() == nullptr ? "console none\n" : "console present\n");
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    GetStartupInfoW(&si);
    if (si.dwFlags & STARTF_USESHOWWINDOW) out("show " + std::to_string(si.wShowWindow) + "\n");
    return 0;
  }
  if (mode == L"cp437") {
    out("Zugriff verweigert: \x82 \x81 \xb0\n");
    return 1;
  }
  out("unknown mode\n");
  return 2;
}
