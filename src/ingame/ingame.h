// The ping box over the game's window and the ping line typed into the
// game's chat: the portable parts (the rows the box shows, the folding of a
// chat line to the ASCII the game's chat takes) and the presenter the
// network loop drives. The presenter's Windows side lives in windows/; on
// Linux the game runs under Wine, out of reach of a native window.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vln::ingame {

// One row of the ping box.
struct Line {
  std::string Name;   // a player's display name; may be empty
  std::string Text;   // the ping ("42ms") or a status sentence
  std::string Level;  // "good", "fair", "weak", "lost" or empty
  bool operator==(const Line&) const = default;
};

// The box shows at most this many rows; further ones are dropped.
inline constexpr size_t kMaxLines = 8;
// The game's chat takes lines of at most this many characters.
inline constexpr size_t kMaxChatChars = 60;

// The text folded to printable ASCII: Vietnamese letters become their base
// Latin letter of the same case (Đ to D, ở to o), every other character
// outside codes 32..126 is dropped. Bytes that are not valid UTF-8 are
// dropped one by one.
std::string ASCII(std::string_view text);

// What the chat typing sends for a line: ASCII(line) cut to its first
// kMaxChatChars characters.
std::string chatText(std::string_view line);

// The game's "not now" answers to Send: compared by identity; the caller
// tries again later.
extern const Error ErrChatBoxHidden;  // "game chat box not shown"
extern const Error ErrPlayerTyping;   // "player is typing"

// What the network loop uses to show pings to the player while the game
// runs. Window handles travel as integers so the loop needs no OS headers.
class Presenter {
 public:
  virtual ~Presenter();
  // The game's main window for the program file's path; 0 when none.
  virtual uint64_t GameWindow(const std::string& exePath) = 0;
  // True while the window exists and is visible.
  virtual bool Visible(uint64_t window) = 0;
  // Starts the ping box (at most one per process): it follows the window
  // that find() names (called on the box's own thread on Windows and from
  // SetLines on Linux, so it must be safe to call from any thread) and
  // shows itself only over that window, only while
  // the window is not minimised, with requireForeground only while it is
  // the foreground window, and only while there are lines.
  virtual Status StartOverlay(std::function<uint64_t()> find, bool requireForeground) = 0;
  // The rows to show (the first kMaxLines); empty hides the box. Shows
  // within 400 ms.
  virtual void SetLines(std::vector<Line> lines) = 0;
  // Ends the box; returns once its thread has ended. Safe without a box.
  virtual void CloseOverlay() = 0;
  // Types the line (chatText) and Enter into the game's chat box;
  // ErrChatBoxHidden / ErrPlayerTyping when the game cannot take it now.
  virtual Status Send(uint64_t window, const std::string& line) = 0;
};

// How the presenter on Linux reaches the game, which runs under Wine: the
// box and the chat typing run in a program inside the game's Wine prefix
// (the lobby helper's "overlay" mode, docs/ingame.md). Each is asked when
// that program starts. Unused on Windows.
struct WineHost {
  // Whether Wine can run at all (wine on PATH); an error refuses the box
  // and the chat line.
  std::function<Status()> ready;
  // The program to run under wine (the lobby helper's file).
  std::function<Result<std::filesystem::path>()> program;
  // The Wine prefix that holds the game (where the lobby run starts the
  // game too).
  std::function<std::string()> prefix;
  // How long one answer of the program may take; then it is killed and the
  // call fails.
  std::chrono::milliseconds answerWithin{5000};
};

// The presenter of the platform the program runs on.
std::unique_ptr<Presenter> hostPresenter(WineHost wine = {});

}  // namespace vln::ingame
