#include <future>
#include <optional>

#include "ingame/windows/ingame_windows.h"
#include "platform/windows/winutil.h"

namespace vln::ingame::win {

struct Overlay::State {
  std::function<HWND()> find;
  bool requireForeground = false;
  std::mutex mu;  // guards lines and hwnd
  std::vector<Line> lines;
  HWND hwnd = nullptr;
  std::thread thread;
};

namespace {

const Error ErrOverlayExists = errors::New("ping overlay already running in this process");

// Geometry of the box: 15 pixels a row plus 8, 128 wide, its left edge 134
// pixels left of and its top 28 below the top-right corner of the game's
// client area.
constexpr int kWidth = 128;
constexpr int kRow = 15;
constexpr int kPad = 8;
constexpr int kRight = 134;
constexpr int kDown = 28;
constexpr UINT_PTR kTimer = 1;
constexpr UINT kTickMs = 400;
constexpr BYTE kAlpha = 225;

constexpr COLORREF kBackground = RGB(22, 15, 9);
constexpr COLORREF kBorder = RGB(201, 147, 53);
constexpr COLORREF kName = RGB(240, 227, 196);

COLORREF levelColour(const std::string& level) {
  if (level == "good") return RGB(76, 196, 106);
  if (level == "fair") return RGB(227, 177, 60);
  if (level == "weak") return RGB(226, 96, 47);
  if (level == "lost") return RGB(210, 58, 42);
  return RGB(138, 128, 112);
}

// UTF-8 to UTF-16 for drawing; bad bytes show as U+FFFD rather than losing
// the whole name.
std::wstring drawable(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The one box of the process; set and cleared on the box's own thread.
std::mutex currentMu;
Overlay::State* current = nullptr;

Overlay::State* currentOverlay() {
  std::lock_guard lock(currentMu);
  return current;
}

void follow(HWND box, Overlay::State& s) {
  size_t n;
  {
    std::lock_guard lock(s.mu);
    n = s.lines.size();
  }
  HWND game = s.find ? s.find() : nullptr;
  bool show = n > 0 && game != nullptr && IsWindow(game) && !IsIconic(game) &&
              (!s.requireForeground || GetForegroundWindow() == game);
  if (!show) {
    ShowWindow(box, SW_HIDE);
    return;
  }
  RECT rc{};
  GetClientRect(game, &rc);
  POINT corner{rc.right, rc.top};
  ClientToScreen(game, &corner);
  SetWindowPos(box, HWND_TOPMOST, corner.x - kRight, corner.y + kDown, kWidth, static_cast<int>(n) * kRow + kPad,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(box, nullptr, TRUE);
}

void paint(HWND box, Overlay::State& s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(box, &ps);
  std::vector<Line> lines;
  {
    std::lock_guard lock(s.mu);
    lines = s.lines;
  }
  RECT rc{};
  GetClientRect(box, &rc);
  HBRUSH bg = CreateSolidBrush(kBackground);
  FillRect(dc, &rc, bg);
  DeleteObject(bg);
  HBRUSH border = CreateSolidBrush(kBorder);
  FrameRect(dc, &rc, border);
  DeleteObject(border);

  SetBkMode(dc, TRANSPARENT);
  HFONT font = CreateFontW(-12, 0, 0, 0, 600, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
  HGDIOBJ oldFont = SelectObject(dc, font);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  HGDIOBJ oldBrush = GetCurrentObject(dc, OBJ_BRUSH);
  const int w = rc.right - rc.left;
  const UINT flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
  for (size_t i = 0; i < lines.size(); i++) {
    const int y = static_cast<int>(i) * kRow;
    COLORREF colour = levelColour(lines[i].Level);
    HBRUSH dot = CreateSolidBrush(colour);
    SelectObject(dc, dot);
    Ellipse(dc, 5, y + 8, 12, y + 15);
    SelectObject(dc, oldBrush);
    DeleteObject(dot);

    std::wstring text = drawable(lines[i].Text);
    if (!lines[i].Name.empty()) {
      std::wstring name = drawable(lines[i].Name);
      RECT nameRc{16, y + 4, w - 52, y + 19};
      SetTextColor(dc, kName);
      DrawTextW(dc, name.c_str(), static_cast<int>(name.size()), &nameRc, flags | DT_LEFT);
      RECT textRc{w - 52, y + 4, w - 4, y + 19};
      SetTextColor(dc, colour);
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRc, flags | DT_RIGHT);
    } else {
      RECT textRc{16, y + 4, w - 4, y + 19};
      SetTextColor(dc, colour);
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRc, flags | DT_LEFT);
    }
  }
  SelectObject(dc, oldPen);
  SelectObject(dc, oldFont);
  DeleteObject(font);
  EndPaint(box, &ps);
}

LRESULT CALLBACK overlayProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      if (auto* s = currentOverlay()) follow(hwnd, *s);
      return 0;
    case WM_PAINT:
      if (auto* s = currentOverlay()) {
        paint(hwnd, *s);
        return 0;
      }
      break;
    case WM_NCHITTEST:
      // The mouse goes to the game underneath.
      return HTTRANSPARENT;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Registered once per process; a failure is the answer of every later
// start.
Status registerClass() {
  static std::once_flag once;
  static std::optional<Error> failed;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = overlayProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kOverlayClass;
    if (RegisterClassExW(&wc) == 0) {
      failed = errors::New("ping overlay: register window class: " + platform::win::errorText(GetLastError()));
    }
  });
  if (failed) return fail(*failed);
  return {};
}

void run(std::shared_ptr<Overlay::State> s, std::promise<Status> ready) {
  if (auto st = registerClass(); !st) {
    ready.set_value(st);
    return;
  }
  {
    std::lock_guard lock(currentMu);
    if (current != nullptr) {
      ready.set_value(fail(ErrOverlayExists));
      return;
    }
    current = s.get();
  }
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE,
                              kOverlayClass, L"Zera Velmora ping", WS_POPUP, 0, 0, kWidth, 40, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) {
    Error err = errors::New("ping overlay: create window: " + platform::win::errorText(GetLastError()));
    {
      std::lock_guard lock(currentMu);
      current = nullptr;
    }
    ready.set_value(fail(err));
    return;
  }
  {
    std::lock_guard lock(s->mu);
    s->hwnd = hwnd;
  }
  SetLayeredWindowAttributes(hwnd, 0, kAlpha, LWA_ALPHA);
  SetTimer(hwnd, kTimer, kTickMs, nullptr);
  ready.set_value({});

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  {
    std::lock_guard lock(s->mu);
    s->hwnd = nullptr;
  }
  std::lock_guard lock(currentMu);
  current = nullptr;
}

}  // namespace

Result<std::unique_ptr<Overlay>> Overlay::start(std::function<HWND()> find, bool requireForeground) {
  auto s = std::make_shared<State>();
  s->find = std::move(find);
  s->requireForeground = requireForeground;
  std::promise<Status> ready;
  auto result = ready.get_future();
  s->thread = std::thread(run, s, std::move(ready));
  Status st = result.get();
  if (!st) {
    s->thread.join();
    return fail(st.error());
  }
  return std::unique_ptr<Overlay>(new Overlay(std::move(s)));
}

Overlay::~Overlay() { Close(); }

void Overlay::Set(const std::vector<Line>& lines) {
  std::lock_guard lock(s_->mu);
  s_->lines.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), kMaxLines)));
}

void Overlay::Close() {
  HWND h = hwnd();
  if (h != nullptr) PostMessageW(h, WM_CLOSE, 0, 0);
  if (s_->thread.joinable()) s_->thread.join();
}

HWND Overlay::hwnd() {
  std::lock_guard lock(s_->mu);
  return s_->hwnd;
}

}  // namespace vln::ingame::win
