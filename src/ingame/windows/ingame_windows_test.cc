// The ping box and the chat typing against a stand-in for the game: a
// top-level window of this process with an "Edit" child as its chat box.
// Runs under Wine with a display (scripts/wine-test starts Xvfb).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ingame/windows/ingame_windows.h"
#include "platform/windows/winutil.h"

namespace vln::ingame::win {
namespace {

// Dispatches what is queued for this thread's windows, untranslated: the
// chat box then sees exactly the messages posted to it (TranslateMessage
// would add a WM_CHAR of its own for the posted WM_KEYDOWN).
void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Pumps this thread's messages until pred holds; false after 5 s (a bound
// for a broken build, not a timing check).
template <class Pred>
bool waitUntil(Pred pred) {
  for (int i = 0; i < 500; i++) {
    pump();
    if (pred()) return true;
    Sleep(10);
  }
  return pred();
}

// Pumps for a while: long enough for the box's 400-ms timer to tick.
void overOneTick() {
  for (int i = 0; i < 50; i++) {
    pump();
    Sleep(10);
  }
}

const wchar_t kGameClass[] = L"VlnStandInGame";

// Mouse clicks the stand-in game received, and where (client coordinates).
std::vector<POINT> gameClicks;

LRESULT CALLBACK gameProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_LBUTTONDOWN) gameClicks.push_back({static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))});
  return DefWindowProcW(h, msg, wp, lp);
}

void registerGameClass() {
  static bool done = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = gameProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kGameClass;
    return RegisterClassExW(&wc) != 0;
  }();
  ASSERT_TRUE(done);
}

// A top-level window standing in for the game; with a chat box when asked.
struct StandIn {
  HWND hwnd = nullptr;
  HWND chat = nullptr;
  StandIn(int x, int y, int w, int h, bool visible = true, bool withChat = true) {
    registerGameClass();
    hwnd = CreateWindowExW(0, kGameClass, L"stand-in game", WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), x, y, w,
                           h, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (withChat && hwnd) {
      chat = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 10, 300, 24,
                             hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    pump();
  }
  ~StandIn() {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    pump();
  }
};

std::string text(HWND h) {
  wchar_t buf[512];
  int n = GetWindowTextW(h, buf, 512);
  return platform::win::narrow(std::wstring_view(buf, static_cast<size_t>(n)));
}

RECT windowRect(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}

bool shownAt(HWND box, HWND game, int height) {
  if (!IsWindowVisible(box)) return false;
  RECT c{};
  GetClientRect(game, &c);
  POINT corner{c.right, c.top};
  ClientToScreen(game, &corner);
  RECT r = windowRect(box);
  return r.left == corner.x - 134 && r.top == corner.y + 28 && r.right - r.left == 128 && r.bottom - r.top == height;
}

bool foreground(HWND h) {
  SetForegroundWindow(h);
  return waitUntil([&] { return GetForegroundWindow() == h; });
}

std::vector<Line> lines(int n) {
  std::vector<Line> out;
  const char* levels[] = {"good", "fair", "weak", "lost", ""};
  for (int i = 0; i < n; i++) out.push_back({"Player " + std::to_string(i), std::to_string(20 + i) + "ms", levels[i % 5]});
  return out;
}

// Writes the screen rectangle as a 24-bit BMP (the player's view, for a
// person to look at).
void saveScreen(const RECT& r, const std::filesystem::path& file) {
  int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  SelectObject(mem, old);
  BITMAPINFOHEADER bi{};
  bi.biSize = sizeof(bi);
  bi.biWidth = w;
  bi.biHeight = h;
  bi.biPlanes = 1;
  bi.biBitCount = 24;
  bi.biCompression = BI_RGB;
  int stride = ((w * 3 + 3) / 4) * 4;
  std::vector<char> pixels(static_cast<size_t>(stride) * h);
  GetDIBits(mem, bmp, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
  BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof(fh) + sizeof(bi);
  fh.bfSize = fh.bfOffBits + static_cast<DWORD>(pixels.size());
  if (FILE* f = _wfopen(file.c_str(), L"wb")) {
    fwrite(&fh, sizeof(fh), 1, f);
    fwrite(&bi, sizeof(bi), 1, f);
    fwrite(pixels.data(), 1, pixels.size(), f);
    fclose(f);
  }
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

// The screen's colour at a point is the box's colour blended at alpha 225
// over what lies beneath: within 32 of the box's own colour per channel.
::testing::AssertionResult closeTo(COLORREF got, int r, int g, int b) {
  int dr = GetRValue(got) - r, dg = GetGValue(got) - g, db = GetBValue(got) - b;
  if (std::abs(dr) <= 32 && std::abs(dg) <= 32 && std::abs(db) <= 32) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel " << int(GetRValue(got)) << "," << int(GetGValue(got)) << ","
                                       << int(GetBValue(got)) << " not near " << r << "," << g << "," << b;
}

TEST(IngameOverlay, WindowIsAClickThroughLayeredToolPopup) {
  auto o = Overlay::start([] { return HWND(nullptr); }, true);
  ASSERT_TRUE(o) << o.error().text();
  HWND box = (*o)->hwnd();
  ASSERT_TRUE(IsWindow(box));
  wchar_t cls[64];
  GetClassNameW(box, cls, 64);
  EXPECT_EQ(std::wstring(cls), L"LangVelmoraPingOverlay");
  wchar_t title[64];
  GetWindowTextW(box, title, 64);
  EXPECT_EQ(std::wstring(title), L"Zera Velmora ping");
  LONG_PTR ex = GetWindowLongPtrW(box, GWL_EXSTYLE);
  for (LONG_PTR bit : std::initializer_list<LONG_PTR>{WS_EX_TOPMOST, WS_EX_TRANSPARENT, WS_EX_TOOLWINDOW, WS_EX_LAYERED, WS_EX_NOACTIVATE}) {
    EXPECT_EQ(ex & bit, bit) << std::hex << bit;
  }
  LONG_PTR style = GetWindowLongPtrW(box, GWL_STYLE);
  EXPECT_EQ(style & (WS_POPUP | WS_CHILD | WS_CAPTION | WS_THICKFRAME), WS_POPUP);
  EXPECT_FALSE(IsWindowVisible(box));
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(box, nullptr, &alpha, &flags));
  EXPECT_EQ(alpha, 225);
  EXPECT_EQ(flags & LWA_ALPHA, static_cast<DWORD>(LWA_ALPHA));
  // The mouse passes through to what lies beneath.
  EXPECT_EQ(SendMessageW(box, WM_NCHITTEST, 0, MAKELPARAM(5, 5)), HTTRANSPARENT);

  // One box per process.
  auto second = Overlay::start([] { return HWND(nullptr); }, false);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().text().find("already running"), std::string::npos) << second.error().text();

  // Close returns once the box's thread has ended: the window is gone and a
  // new box can start.
  (*o)->Close();
  EXPECT_FALSE(IsWindow(box));
  auto again = Overlay::start([] { return HWND(nullptr); }, false);
  ASSERT_TRUE(again) << again.error().text();
  (*again)->Close();
}

TEST(IngameOverlay, FollowsTheForegroundGameWindowAndHidesOtherwise) {
  StandIn game(120, 90, 500, 360, true, false);
  ASSERT_TRUE(game.hwnd);
  ASSERT_TRUE(foreground(game.hwnd));
  std::atomic<HWND> target{game.hwnd};
  auto o = Overlay::start([&] { return target.load(); }, true);
  ASSERT_TRUE(o) << o.error().text();
  HWND box = (*o)->hwnd();

  // Nothing to show: stays hidden over the foreground game.
  overOneTick();
  EXPECT_FALSE(IsWindowVisible(box));

  (*o)->Set(lines(3));
  EXPECT_TRUE(waitUntil([&] { return shownAt(box, game.hwnd, 53); })) << "3 lines: 128 by 53 at the corner";
  (*o)->Set(lines(9));
  EXPECT_TRUE(waitUntil([&] { return shownAt(box, game.hwnd, 128); })) << "a ninth line is dropped";

  // It follows the game window when that moves.
  SetWindowPos(game.hwnd, nullptr, 40, 60, 600, 400, SWP_NOZORDER);
  EXPECT_TRUE(waitUntil([&] { return shownAt(box, game.hwnd, 128); })) << "after a move";

  // Another window in the foreground hides it; back to the game shows it.
  {
    StandIn other(700, 500, 200, 150, true, false);
    ASSERT_TRUE(foreground(other.hwnd));
    EXPECT_TRUE(waitUntil([&] { return !IsWindowVisible(box); })) << "game not in the foreground";
  }
  ASSERT_TRUE(foreground(game.hwnd));
  EXPECT_TRUE(waitUntil([&] { return shownAt(box, game.hwnd, 128); })) << "back in the foreground";

  ShowWindow(game.hwnd, SW_MINIMIZE);
  EXPECT_TRUE(waitUntil([&] { return !IsWindowVisible(box); })) << "game minimised";
  ShowWindow(game.hwnd, SW_RESTORE);
  ASSERT_TRUE(foreground(game.hwnd));
  EXPECT_TRUE(waitUntil([&] { return shownAt(box, game.hwnd, 128); })) << "restored";

  (*o)->Set({});
  EXPECT_TRUE(waitUntil([&] { return !IsWindowVisible(box); })) << "no lines";
  (*o)->Set(lines(2));
  EXPECT_TRUE(waitUntil([&] { return shownAt(box, game.hwnd, 38); }));

  DestroyWindow(game.hwnd);
  EXPECT_TRUE(waitUntil([&] { return !IsWindowVisible(box); })) << "game window closed";
  (*o)->Close();
}

TEST(IngameOverlay, ClicksOnTheBoxReachTheGame) {
  StandIn game(100, 100, 500, 360, true, false);
  ASSERT_TRUE(foreground(game.hwnd));
  auto o = Overlay::start([&] { return game.hwnd; }, true);
  ASSERT_TRUE(o) << o.error().text();
  HWND box = (*o)->hwnd();
  (*o)->Set(lines(3));
  ASSERT_TRUE(waitUntil([&] { return shownAt(box, game.hwnd, 53); }));
  RECT r = windowRect(box);
  POINT at{r.left + 60, r.top + 20};
  EXPECT_EQ(WindowFromPoint(at), game.hwnd);

  // A real click from the input system, in the middle of the box.
  gameClicks.clear();
  SetCursorPos(at.x, at.y);
  INPUT in[2]{};
  in[0].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].type = INPUT_MOUSE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ASSERT_EQ(SendInput(2, in, sizeof(INPUT)), 2u);
  ASSERT_TRUE(waitUntil([&] { return !gameClicks.empty(); })) << "the click did not reach the game";
  POINT client = at;
  ScreenToClient(game.hwnd, &client);
  EXPECT_EQ(gameClicks[0].x, client.x);
  EXPECT_EQ(gameClicks[0].y, client.y);
  (*o)->Close();
}

TEST(IngameOverlay, WithoutRequireForegroundShowsOverABackgroundGame) {
  StandIn game(100, 100, 400, 300, true, false);
  StandIn other(600, 400, 200, 150, true, false);
  ASSERT_TRUE(foreground(other.hwnd));
  auto o = Overlay::start([&] { return game.hwnd; }, false);
  ASSERT_TRUE(o) << o.error().text();
  (*o)->Set(lines(1));
  EXPECT_TRUE(waitUntil([&] { return shownAt((*o)->hwnd(), game.hwnd, 23); }));
  (*o)->Close();
}

TEST(IngameOverlay, PaintsRowsInTheLevelColours) {
  StandIn game(60, 60, 480, 320, true, false);
  ASSERT_TRUE(foreground(game.hwnd));
  auto o = Overlay::start([&] { return game.hwnd; }, true);
  ASSERT_TRUE(o) << o.error().text();
  HWND box = (*o)->hwnd();
  (*o)->Set({{"Tèo", "35ms", "good"},
             {"Người chơi có cái tên rất dài", "120ms", "fair"},
             {"Bo", "250ms", "weak"},
             {"", "Mất kết nối", "lost"},
             {"Hoa", "?", ""}});
  ASSERT_TRUE(waitUntil([&] { return shownAt(box, game.hwnd, 5 * 15 + 8); }));
  overOneTick();  // painted after the move
  RECT r = windowRect(box);
  HDC screen = GetDC(nullptr);
  auto at = [&](int x, int y) { return GetPixel(screen, r.left + x, r.top + y); };
  EXPECT_TRUE(closeTo(at(0, 0), 201, 147, 53)) << "border";
  EXPECT_TRUE(closeTo(at(127, 82), 201, 147, 53)) << "border, bottom right";
  EXPECT_TRUE(closeTo(at(3, 40), 22, 15, 9)) << "background";
  // The dots' centres, row by row.
  const int colours[5][3] = {{76, 196, 106}, {227, 177, 60}, {226, 96, 47}, {210, 58, 42}, {138, 128, 112}};
  for (int i = 0; i < 5; i++) {
    EXPECT_TRUE(closeTo(at(8, i * 15 + 11), colours[i][0], colours[i][1], colours[i][2])) << "dot of row " << i;
  }
  ReleaseDC(nullptr, screen);
  if (auto dir = platform::win::environmentValue(L"VLN_ARTIFACTS"); !dir.empty()) {
    RECT around{r.left - 380, r.top - 60, r.right + 20, r.bottom + 40};
    saveScreen(around, std::filesystem::path(dir) / L"ping-overlay.bmp");
  }
  (*o)->Close();
}

// The messages the chat box receives, as the game would see them.
struct Received {
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};
std::vector<Received> received;
WNDPROC editProc = nullptr;

LRESULT CALLBACK recordingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CHAR || msg == WM_KEYDOWN || msg == WM_KEYUP) received.push_back({msg, wp, lp});
  return CallWindowProcW(editProc, h, msg, wp, lp);
}

void record(HWND edit) {
  received.clear();
  editProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recordingProc)));
}

TEST(IngameChat, SendTypesTheFoldedLineCutToSixtyThenEnter) {
  StandIn game(100, 100, 400, 300);
  ASSERT_TRUE(game.chat);
  record(game.chat);
  std::string line = "[Ping] Người chơi Đỏ 35ms\t…🎮 ";
  while (line.size() < 120) line += "abcdefghij";
  std::string want = chatText(line);
  ASSERT_EQ(want.size(), 60u);
  ASSERT_EQ(want.substr(0, 30), "[Ping] Nguoi choi Do 35ms abcd");

  ASSERT_TRUE(Send(game.hwnd, line));
  ASSERT_TRUE(waitUntil([&] { return received.size() >= 63; }));
  overOneTick();
  ASSERT_EQ(received.size(), 63u);
  for (size_t i = 0; i < 60; i++) {
    EXPECT_EQ(received[i].msg, static_cast<UINT>(WM_CHAR));
    EXPECT_EQ(received[i].wp, static_cast<WPARAM>(static_cast<unsigned char>(want[i]))) << i;
    EXPECT_EQ(received[i].lp, 1);
  }
  EXPECT_EQ(received[60].msg, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(received[60].wp, static_cast<WPARAM>(VK_RETURN));
  EXPECT_EQ(received[60].lp, 0x001C0001);
  EXPECT_EQ(received[61].msg, static_cast<UINT>(WM_CHAR));
  EXPECT_EQ(received[61].wp, 13u);
  EXPECT_EQ(received[61].lp, 0x001C0001);
  EXPECT_EQ(received[62].msg, static_cast<UINT>(WM_KEYUP));
  EXPECT_EQ(received[62].wp, static_cast<WPARAM>(VK_RETURN));
  EXPECT_EQ(static_cast<uint32_t>(received[62].lp), 0xC01C0001u);
  // The real Edit control took the characters as typed ones.
  EXPECT_EQ(text(game.chat), want);
}

TEST(IngameChat, RefusesWhileThePlayerTypesOrTheBoxIsHidden) {
  StandIn game(100, 100, 400, 300);
  ASSERT_TRUE(game.chat);
  SetWindowTextW(game.chat, L"gg wp");
  record(game.chat);
  auto st = Send(game.hwnd, "[Ping] 35ms");
  ASSERT_FALSE(st);
  EXPECT_TRUE(errors::is(st.error(), ErrPlayerTyping)) << st.error().text();
  overOneTick();
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(text(game.chat), "gg wp");

  SetWindowTextW(game.chat, L"");
  ShowWindow(game.chat, SW_HIDE);
  st = Send(game.hwnd, "[Ping] 35ms");
  ASSERT_FALSE(st);
  EXPECT_TRUE(errors::is(st.error(), ErrChatBoxHidden)) << st.error().text();
  EXPECT_EQ(st.error().text(), "game chat box not shown");
  overOneTick();
  EXPECT_TRUE(received.empty());

  DestroyWindow(game.hwnd);
  st = Send(game.hwnd, "[Ping] 35ms");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "game window gone");
  EXPECT_FALSE(errors::is(st.error(), ErrChatBoxHidden));
}

TEST(IngameChat, ChatBoxIsTheFirstVisibleEditChild) {
  StandIn game(100, 100, 400, 300, true, false);
  EXPECT_EQ(ChatBox(game.hwnd), nullptr) << "no children";
  HINSTANCE inst = GetModuleHandleW(nullptr);
  HWND button = CreateWindowExW(0, L"Button", L"OK", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, game.hwnd, nullptr, inst, nullptr);
  HWND hidden = CreateWindowExW(0, L"Edit", L"", WS_CHILD, 0, 30, 50, 20, game.hwnd, nullptr, inst, nullptr);
  ASSERT_TRUE(button && hidden);
  EXPECT_EQ(ChatBox(game.hwnd), nullptr) << "a button and a hidden Edit";
  // Created through the upper-case name; the class compares in any case.
  HWND shown = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 60, 50, 20, game.hwnd, nullptr, inst, nullptr);
  ASSERT_TRUE(shown);
  EXPECT_EQ(ChatBox(game.hwnd), shown);
  ShowWindow(hidden, SW_SHOW);
  EXPECT_EQ(ChatBox(game.hwnd), hidden) << "the first visible one in the walk";
}

std::wstring selfPath() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return std::wstring(buf, n);
}

TEST(IngameGameWindow, PicksTheLargestVisibleWindowOfTheProgram) {
  std::string self = platform::win::narrow(selfPath());
  EXPECT_EQ(GameWindow(self), nullptr) << "no window of ours yet";
  StandIn small(50, 50, 200, 150, true, false);
  StandIn large(80, 80, 500, 400, true, false);
  StandIn invisible(10, 10, 900, 700, false, false);
  StandIn later(90, 90, 300, 200, true, false);
  EXPECT_EQ(GameWindow(self), large.hwnd);

  // Another letter case and a roundabout form of the same path.
  std::wstring upper = selfPath();
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  EXPECT_EQ(GameWindow(platform::win::narrow(upper)), large.hwnd);
  std::filesystem::path p(selfPath());
  std::wstring roundabout = (p.parent_path() / L"." / L".." / p.parent_path().filename() / p.filename()).native();
  EXPECT_EQ(GameWindow(platform::win::narrow(roundabout)), large.hwnd);

  // The same file under another name (a hard link beside it, on the same
  // volume) is the same program; a copy is not.
  std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
  std::filesystem::path link = p.parent_path() / (L"vln-link-" + tag + L".EXE");
  std::filesystem::path copy = p.parent_path() / (L"vln-copy-" + tag + L".exe");
  std::filesystem::path other = p.parent_path() / (L"vln-link-" + tag + L".dat");
  ASSERT_TRUE(CreateHardLinkW(link.c_str(), selfPath().c_str(), nullptr));
  ASSERT_TRUE(CreateHardLinkW(other.c_str(), selfPath().c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(selfPath().c_str(), copy.c_str(), FALSE));
  EXPECT_EQ(GameWindow(platform::win::narrow(link.native())), large.hwnd);
  EXPECT_EQ(GameWindow(platform::win::narrow(copy.native())), nullptr);
  EXPECT_EQ(GameWindow(platform::win::narrow(other.native())), nullptr) << "same file, other extension";
  EXPECT_EQ(GameWindow(platform::win::narrow((p.parent_path() / L"vln-missing.exe").native())), nullptr);
  // Wine keeps the links of the running program (scripts/wine-test removes
  // them after the run).
  for (const auto& f : {link, copy, other}) DeleteFileW(f.c_str());

  DestroyWindow(large.hwnd);
  EXPECT_EQ(GameWindow(self), later.hwnd) << "the next largest";
}

TEST(IngamePresenter, DrivesTheBoxAndTheChatThroughHandles) {
  StandIn game(100, 100, 400, 300);
  ASSERT_TRUE(foreground(game.hwnd));
  auto p = hostPresenter();
  uint64_t w = p->GameWindow(platform::win::narrow(selfPath()));
  ASSERT_EQ(w, reinterpret_cast<uintptr_t>(game.hwnd));
  EXPECT_TRUE(p->Visible(w));
  ASSERT_TRUE(p->StartOverlay([w] { return w; }, true));
  p->SetLines(lines(4));
  HWND box = FindWindowW(L"LangVelmoraPingOverlay", nullptr);
  ASSERT_TRUE(box);
  EXPECT_TRUE(waitUntil([&] { return shownAt(box, game.hwnd, 68); }));
  ASSERT_TRUE(p->Send(w, "[Ping] 35ms - Tốt"));
  EXPECT_TRUE(waitUntil([&] { return text(game.chat) == "[Ping] 35ms - Tot"; })) << text(game.chat);
  p->CloseOverlay();
  EXPECT_FALSE(IsWindow(box));
  ShowWindow(game.hwnd, SW_HIDE);
  EXPECT_FALSE(p->Visible(w));
}

}  // namespace
}  // namespace vln::ingame::win
