// A stand-in for the game in the ping box's tests from Linux: a 32-bit
// program with a top-level window and an "Edit" child that behaves as the
// game's chat input box (Enter takes its text as the sent line and empties
// it). The test talks to it over standard input and output, one line each:
//
//   (at start)   ready <window>          the top-level window's handle
//   sent         sent <text>             the last line Enter sent ("" none)
//   text         text <text>             what the chat box holds now
//   type <text>  ok                      puts text in the box (the player typing)
//   hide | show  ok                      hides or shows the chat box
//   corner       corner <x> <y>          the client area's top-right corner
//                                        in screen coordinates
//   front        ok                      makes the window the foreground one
//
// Commands are carried to the window's thread as posted messages, so an
// answer comes after every message posted to the window before it (the
// characters a Send posted). The end of the input ends the program.
#include <windows.h>

#include <string>
#include <thread>

namespace {

constexpr UINT kCommand = WM_APP + 1;
constexpr DWORD kLifeLimitMs = 120'000;  // a stand-in left behind ends on its own

HWND game = nullptr;
HWND chat = nullptr;
WNDPROC editProc = nullptr;
std::string sentLine;

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

void say(const std::string& line) {
  std::string s = line + "\n";
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &wrote, nullptr);
}

std::string chatText() {
  const int n = GetWindowTextLengthW(chat);
  std::wstring w(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(chat, w.data(), n + 1);
  w.resize(static_cast<size_t>(n));
  return narrow(w);
}

// The game's chat: Enter sends what the box holds and empties it; Enter in
// an empty box sends nothing. (The message loop's TranslateMessage turns a
// posted Enter key-down into a second Enter character, as in the game.)
LRESULT CALLBACK chatBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CHAR && wp == 13) {
    std::string text = chatText();
    if (!text.empty()) sentLine = std::move(text);
    SetWindowTextW(h, L"");
    return 0;
  }
  return CallWindowProcW(editProc, h, msg, wp, lp);
}

void run(const std::string& cmd) {
  const size_t sp = cmd.find(' ');
  const std::string verb = cmd.substr(0, sp);
  const std::string arg = sp == std::string::npos ? "" : cmd.substr(sp + 1);
  if (verb == "sent") {
    say("sent " + sentLine);
  } else if (verb == "text") {
    say("text " + chatText());
  } else if (verb == "type") {
    SetWindowTextW(chat, widen(arg).c_str());
    say("ok");
  } else if (verb == "hide" || verb == "show") {
    ShowWindow(chat, verb == "hide" ? SW_HIDE : SW_SHOW);
    say("ok");
  } else if (verb == "corner") {
    RECT r{};
    GetClientRect(game, &r);
    POINT p{r.right, 0};
    ClientToScreen(game, &p);
    say("corner " + std::to_string(p.x) + " " + std::to_string(p.y));
  } else if (verb == "front") {
    SetForegroundWindow(game);
    say("ok");
  } else {
    say("unknown " + verb);
  }
}

LRESULT CALLBACK gameProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kCommand) {
    auto* cmd = reinterpret_cast<std::string*>(lp);
    run(*cmd);
    delete cmd;
    return 0;
  }
  if (msg == WM_TIMER) {
    DestroyWindow(h);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

void readCommands() {
  std::string pending;
  char buf[1024];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) {
    pending.append(buf, got);
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      std::string line = pending.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      PostMessageW(game, kCommand, 0, reinterpret_cast<LPARAM>(new std::string(line)));
    }
  }
  PostMessageW(game, WM_CLOSE, 0, 0);
}

}  // namespace

int wmain() {
  HINSTANCE self = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = gameProc;
  wc.hInstance = self;
  wc.hbrBackground = CreateSolidBrush(RGB(40, 90, 140));
  wc.lpszClassName = L"VlnStandInGame";
  if (!RegisterClassW(&wc)) return 3;
  game = CreateWindowExW(0, wc.lpszClassName, L"Stand-in game", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 640, 480,
                         nullptr, nullptr, self, nullptr);
  if (game == nullptr) return 4;
  chat = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 20, 400, 480, 24, game,
                         nullptr, self, nullptr);
  if (chat == nullptr) return 5;
  editProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(chat, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&chatBoxProc)));
  SetForegroundWindow(game);
  UpdateWindow(game);
  say("ready " + std::to_string(reinterpret_cast<uintptr_t>(game)));

  std::thread(readCommands).detach();
  SetTimer(game, 1, kLifeLimitMs, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}
