// The game of a room: the lobby helper started with the room's launch
// record, its events turned into "room:state" for the page, the game's
// lobby messages passed on to the server, and the end of the game.
#include "app/app.h"
#include "base/log.h"

namespace vln::app {

void App::startRoomGame(const protocol::RoomLaunch& launch) {
  std::lock_guard lock(mu_);
  room_ = launch;
  roomMembers_.clear();
  gameRunning_ = true;
}

void App::forwardLobbyMsg(int64_t, uint32_t, const std::string&) {}

}  // namespace vln::app
