// The game of a room: the lobby helper started with the room's launch
// record, its events turned into "room:state" for the page, the game's
// lobby messages passed on to the server, and the end of the game.
#include <fmt/format.h>

#include "app/app.h"
#include "base/log.h"
#include "lobby/failure.h"
#include "lobby/forwarder.h"
#include "lobby/launch.h"

namespace vln::app {

namespace {

using namespace std::chrono_literals;

}  // namespace

void App::startRoomGame(const protocol::RoomLaunch& launch) {
  std::string args;
  {
    std::lock_guard lock(mu_);
    room_ = launch;
    roomMembers_.clear();
    gameRunning_ = true;
    if (boot_ && boot_->GameManifest) args = fmt::format("{}", fmt::join(boot_->GameManifest->LaunchArgs, " "));
  }

  auto report = [this, room = launch.Room, mode = launch.Mode](const std::string& status, const std::string& message) {
    log::printf("room {} ({}): {} {}", room.ID, mode, status, message);
    Json payload = Json::object();
    payload["room"] = protocol::toJson(room);
    payload["mode"] = mode;
    payload["status"] = status;
    payload["message"] = message;
    emit("room:state", payload);
  };

  // Tunnels to every member (and the host) are opened now, so the guest's
  // session search does not wait for the overlay's first handshakes.
  if (vpn::TunnelWarmer* warm = vpn::warmUpOf(currentNet())) {
    for (const auto& m : launch.Room.Members) {
      if (!m.IP.empty()) warm->WarmUp(m.IP);
    }
    if (!launch.HostIP.empty()) warm->WarmUp(launch.HostIP);
  }

  lobby::Options options{.Host = launch.isHost(),
                         .GameDir = cfg_->Get().GameDir,
                         .Exe = launchExe(),
                         .Args = args,
                         .Player = launch.PlayerName,
                         .Session = launch.SessionName,
                         .HostIP = launch.HostIP,
                         .MaxPlayers = launch.MaxPlayers};

  const int64_t roomID = launch.Room.ID;
  auto forwarder = lobby::Forwarder::start(tasks_, [this, roomID](const lobby::LobbyMsg& m) {
    forwardLobbyMsg(roomID, m.Flags, m.Data);
  });

  tasks_.go([this, options, forwarder, report, roomID] {
    auto onEvent = [&](const lobby::Event& e) {
      log::printf("lobby: {}", lobby::describe(e));
      if (auto state = lobby::stateOf(e)) report(state->first, state->second);
      if (e.Event == "lobby_msg" && e.Data) forwarder->push(*e.Data);
    };
    // The helper and the game are never killed by the client: the run ends
    // when the player closes the game.
    vln::Status result = runLobby_(background(), onEvent, options);
    forwarder->close();
    forwarder->waitDone(lobby::Forwarder::kWaitLimit);

    bool stillThisRoom;
    bool updateAfter;
    std::optional<protocol::UpdateInfo> pending;
    {
      std::lock_guard lock(mu_);
      gameRunning_ = false;
      stillThisRoom = room_ && room_->Room.ID == roomID;
      pending = pendingUpdate_;
      updateAfter = updateAfter_;
      updateAfter_ = false;
    }
    if (!result) {
      // The helper's words and DirectPlay's code are for the log; the page
      // says what the player can do about it.
      const std::string said = result.error().text();
      lobby::Failure failure = lobby::explainFailure(said);
      log::printf("room {}: the game did not start: {}{}", roomID, said,
                  failure.meaning.empty() ? "" : " (" + failure.meaning + ")");
      report("error", failure.sentence);
    } else {
      report("ended", "Game đã đóng");
    }
    if (stillThisRoom) (void)LeaveRoom();
    emit("game:exited", "Game đã đóng");
    if (updateAfter && pending) emit("update:required", protocol::toJson(*pending));
    switchUINow();
  });
}

void App::forwardLobbyMsg(int64_t roomID, uint32_t flags, const std::string& data) {
  // Not the application's context: messages still on their way when the
  // window closes are sent all the same.
  auto [ctx, cancel] = with_timeout(background(), 15s);
  CancelGuard guard(cancel);
  protocol::GameMessage msg{.RoomID = roomID, .Flags = flags, .Data = data};
  if (auto r = api_.Raw(ctx, "POST", "/game-messages", protocol::toJson(msg)); !r) {
    log::printf("forward lobby msg: {}", r.error().text());
  }
}

}  // namespace vln::app
