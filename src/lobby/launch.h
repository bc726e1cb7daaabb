// One run of the lobby helper for a room game: its command line, its start
// (hidden, standard output on a pipe, under Wine on Linux), and its event
// lines turned into Events for the caller. The run ends when the helper
// ends; the helper ends when the game does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vln::lobby {

// What one launch needs.
struct Options {
  bool Host = false;       // this player hosts the room's game
  std::string GameDir{};   // the game folder (the settings' GameDir)
  std::string Exe{};       // the game's program file name
  std::string Args{};      // the game's command line, "" when none
  std::string Player{};    // the player's name in the game
  std::string Session{};   // the DirectPlay session's name
  std::string HostIP{};    // where a guest finds the host's session
  int64_t MaxPlayers = 0;  // passed on unchanged
};

// A message the game sent to its lobby. Data is the helper's standard
// Base64 text exactly as written: the client passes it on undecoded.
struct LobbyMsg {
  uint32_t Flags = 0;
  std::string Data{};

  bool operator==(const LobbyMsg&) const = default;
};

// One event line of the helper: {"event", "message", "pid", "data"}; a key
// the helper left out reads as empty, 0 or no data.
struct Event {
  std::string Event{};
  std::string Message{};
  uint32_t PID = 0;
  std::optional<LobbyMsg> Data{};

  bool operator==(const struct Event&) const = default;
};

// One output line as an Event; nothing when the line is not a JSON object
// with those keys in their types (event and message texts, pid an unsigned
// 32-bit number, data an object of flags and data, or null).
std::optional<Event> parseEvent(std::string_view line);

// The event with its field names, for the log:
// {Event:lobby_msg Message: PID:0 Data:&{Flags:1 Data:AAE=}}. A lobby
// message's text longer than kDescribedData is cut there, with its length.
std::string describe(const Event& e);
inline constexpr size_t kDescribedData = 64;

// The helper's arguments: "host" or "join", --dir, --exe, --args, --player,
// --session, --max, and for "join" only --host last; each value is one
// argument.
std::vector<std::string> helperArgs(const Options& o);

// A program and its arguments.
struct Command {
  std::string program;
  std::vector<std::string> args;
};

// How this system starts the helper at `helper` for o. Windows: the helper
// itself. Linux: `env WINEPREFIX=<prefix> wine <helper> ...` in the Wine
// prefix that holds the game folder (else $WINEPREFIX, ~/.wine), with the
// game folder as Wine names it (C:\... inside the prefix, Z:\... outside).
Command helperCommand(const Options& o, const std::filesystem::path& helper);

// Whether this system can start the helper at all, before any room request:
// on Linux `wine` must be on PATH; Windows needs nothing.
Status Ready(const std::string& gameDir);
inline constexpr std::string_view kNoWine = "chưa cài Wine, hãy cài Wine để chơi game (ví dụ: sudo apt install wine)";

// The reading of the helper's output: a line buffer that starts at 64 KiB
// and may grow to 1 MiB; a longer line ends the reading of events.
inline constexpr size_t kLineStart = 64 << 10;
inline constexpr size_t kLineMax = 1 << 20;

using EventFunc = std::function<void(const Event&)>;

// Runs cmd as the helper and returns when it has ended: onEvent gets every
// event line on this thread, in order ("error" included; other lines are
// skipped). The end of ctx kills the helper (and what it started). The
// result: the message of the last "error" event; else the helper's failure
// ("exit status 1", a start error); else none.
Status runCommand(const Context& ctx, const EventFunc& onEvent, const Command& cmd);

// HelperPath, then runCommand with helperCommand.
Status Run(const Context& ctx, const EventFunc& onEvent, const Options& o);

// The "room:state" (status, message) an event causes, if any: "status" ->
// ("starting", its message), "launched" -> ("starting", "Đang vào màn hình
// chọn quân…"), "game_started" -> ("running", its message, else "Game đang
// chạy"; the helper sends none, the demo's stand-in says what it is).
std::optional<std::pair<std::string, std::string>> stateOf(const Event& e);

}  // namespace vln::lobby
