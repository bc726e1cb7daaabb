// The ping box over the game's window and the typing of chat lines into the
// game, on Windows (and inside Wine).
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "ingame/ingame.h"

namespace vln::ingame::win {

// The box's window class.
inline constexpr wchar_t kOverlayClass[] = L"LangVelmoraPingOverlay";

// A small semi-transparent, always-on-top, click-through box pinned near the
// top-right corner of the game window's client area, one row per Line. It
// has a thread of its own (a window belongs to the thread that made it)
// that follows the game window every 400 ms.
class Overlay {
 public:
  // Makes the box (hidden) and its thread. Fails with the class
  // registration error (remembered for the life of the process), when
  // another box is alive in the process, or when the window cannot be made.
  // find is called on the box's thread.
  static Result<std::unique_ptr<Overlay>> start(std::function<HWND()> find, bool requireForeground);

  ~Overlay();  // Close()

  // The rows to show: a copy of the first 8. None hides the box. Shows at
  // the next tick.
  void Set(const std::vector<Line>& lines);
  // Ends the box and returns once its thread has ended.
  void Close();

  // The box's window (for tests and screenshots).
  HWND hwnd();

  // What the box's thread needs; not for other users.
  struct State;

 private:
  explicit Overlay(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// The game's main window: the visible top-level window with the largest
// client area whose process runs the program file at exePath; 0 when none.
HWND GameWindow(const std::string& exePath);

// The game's visible chat input box: the first visible child window of the
// "Edit" class (any letter case); 0 when none.
HWND ChatBox(HWND game);

// Types chatText(line) and Enter into the game's chat box by posting the
// keyboard messages a player's typing makes. "game window gone",
// ErrChatBoxHidden, or ErrPlayerTyping when the box already holds text.
Status Send(HWND game, const std::string& line);

// The ping box's program for a client outside Wine ("vln-lobby overlay"):
// serves the commands of ingame/remote.h from standard input until it ends,
// answering on standard output. 0 at the end of input.
int Serve();

}  // namespace vln::ingame::win
