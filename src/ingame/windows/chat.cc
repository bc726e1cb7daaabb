#include <chrono>

#include "ingame/windows/ingame_windows.h"

namespace vln::ingame::win {

namespace {

const Error ErrWindowGone = errors::New("game window gone");

// The walks share one callback and its result, so one walk at a time.
std::mutex chatWalkMu;
HWND chatFound = nullptr;

BOOL CALLBACK chatChild(HWND child, LPARAM) {
  wchar_t name[16];
  int n = GetClassNameW(child, name, 16);
  if (n > 0 && CompareStringOrdinal(name, n, L"Edit", -1, TRUE) == CSTR_EQUAL && IsWindowVisible(child)) {
    chatFound = child;
    return FALSE;
  }
  return TRUE;
}

// Enter as the keyboard gives it: repeat count 1, scan code 0x1C; the key-up
// adds the previous-state and transition bits.
constexpr LPARAM kEnterDown = 0x001C0001;
constexpr LPARAM kEnterUp = static_cast<LPARAM>(0xC01C0001u);

}  // namespace

HWND ChatBox(HWND game) {
  std::lock_guard lock(chatWalkMu);
  chatFound = nullptr;
  EnumChildWindows(game, chatChild, 0);
  return chatFound;
}

Status Send(HWND game, const std::string& line) {
  if (!IsWindow(game)) return fail(ErrWindowGone);
  HWND box = ChatBox(game);
  if (box == nullptr) return fail(ErrChatBoxHidden);
  // Text in the box is the player's own unsent line: never mix ours into it.
  if (GetWindowTextLengthW(box) != 0) return fail(ErrPlayerTyping);
  for (char c : chatText(line)) PostMessageW(box, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 1);
  // The game reads its input a frame at a time; give it the characters
  // before the Enter that sends them.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  PostMessageW(box, WM_KEYDOWN, VK_RETURN, kEnterDown);
  PostMessageW(box, WM_CHAR, 13, kEnterDown);
  PostMessageW(box, WM_KEYUP, VK_RETURN, kEnterUp);
  return {};
}

}  // namespace vln::ingame::win
