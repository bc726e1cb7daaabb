// The stand-in game of scripts/demo, built only into the demo program
// (vln-demo), never into zera-velmora: on a machine without Age of Empires
// the one-window demo still lets a player join a channel and open a room,
// and the "game" that starts is a stand-in of the lobby helper, not Wine.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/app.h"

namespace vln::demo {

// Where the demo's stand-in is: the game folder scripts/demo prepared (it
// holds a placeholder Empiresx.exe) and the stand-in helper program.
struct StandIn {
  std::string gameDir;
  std::string helper;
};

// The stand-in, when this machine has no game of its own (neither a valid
// folder in the settings nor one the usual places hold) or the settings
// already name the stand-in's folder; none otherwise, and then the demo
// plays the real game through the real helper. gameDir is "" when
// scripts/demo did not say where the stand-in's folder is.
std::optional<StandIn> standInFor(const std::string& configuredDir, const std::string& gameDir,
                                  const std::string& helper);

// Wires the stand-in into the client: the stand-in's folder is what the
// game detection finds, the stand-in helper runs in place of the lobby
// helper under Wine (the room's status says that the game is a stand-in) and
// no ping box is tried, as there is no game window to put it over.
void useStandIn(app::Deps& deps, const StandIn& s);

// Calls stop on a thread of its own once SIGINT or SIGTERM arrives (the
// libraries' threads do not block them, so a handler takes them).
void atStopRequest(std::function<void()> stop);

// What the room shows while the stand-in runs, ahead of its own text.
inline constexpr char kStandInNote[] = "Game giả lập của bản demo";

}  // namespace vln::demo
