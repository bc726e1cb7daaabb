// Rooms: the game tables of the joined channel. The rooms live on the
// server; the client keeps only the room it is in, which the game launch
// records when a create or join succeeds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/app.h"
#include "base/log.h"
#include "game/game.h"

namespace vln::app {

namespace {

using namespace std::chrono_literals;

}  // namespace

std::string localIP() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return "";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  ::inet_pton(AF_INET, "8.8.8.8", &to.sin_addr);
  std::string ip;
  // Connecting a UDP socket sends nothing: it only makes the system pick
  // the route, and with it the local address a guest would see.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) {
      ip = text;
    }
  }
  ::close(fd);
  return ip;
}

vln::Status App::beforeRoom() {
  {
    std::lock_guard lock(mu_);
    if (!joined_) return fail("hãy vào một kênh trước");
    if (gameRunning_) return fail("game đang chạy, hãy thoát game trước khi đổi phòng");
  }
  if (auto st = validateGameDir_(cfg_->Get().GameDir); !st) return fail(st.error());
  if (auto tools = game::CheatTools(); !tools.empty()) {
    return fail("hãy tắt phần mềm can thiệp game trước khi chơi: " + fmt::format("{}", fmt::join(tools, ", ")));
  }
  if (auto helper = helperPath_(); !helper) return fail(helper.error());
  if (auto st = helperReady_(cfg_->Get().GameDir); !st) return fail(st.error());
  auto [ctx, cancel] = with_timeout(appContext(), 60s);
  CancelGuard guard(cancel);
  if (!firewallOK(ctx)) return addFirewallRules(ctx);
  return {};
}

Result<protocol::RoomLaunch> App::CreateRoom(const std::string& name, int maxPlayers, const std::string& password) {
  if (auto st = beforeRoom(); !st) return fail(st.error());
  protocol::CreateRoomRequest req{
      .Name = name, .MaxPlayers = maxPlayers, .Password = password, .HostIP = localIP_(), .GameHash = gameHash()};
  auto [ctx, cancel] = with_timeout(appContext(), 15s);
  CancelGuard guard(cancel);
  auto launch = api_.CreateRoom(ctx, req);
  if (!launch) return fail(wrap(launch.error()));
  startRoomGame(*launch);
  return launch;
}

Result<protocol::RoomLaunch> App::JoinRoom(int64_t roomID, const std::string& password) {
  if (auto st = beforeRoom(); !st) return fail(st.error());
  protocol::JoinRoomRequest req{.Password = password, .GameHash = gameHash()};
  auto [ctx, cancel] = with_timeout(appContext(), 15s);
  CancelGuard guard(cancel);
  auto launch = api_.JoinRoom(ctx, roomID, req);
  if (!launch) return fail(wrap(launch.error()));
  startRoomGame(*launch);
  return launch;
}

vln::Status App::LeaveRoom() {
  {
    std::lock_guard lock(mu_);
    room_.reset();
  }
  auto [ctx, cancel] = with_timeout(appContext(), 15s);
  CancelGuard guard(cancel);
  auto st = api_.LeaveRoom(ctx);
  later(2s, [this] { switchUINow(); });
  if (!st) return fail(wrap(st.error()));
  return {};
}

vln::Status App::MarkRoomPlaying(bool playing) {
  std::optional<protocol::RoomLaunch> room = currentRoom();
  if (!room || !room->isHost()) return fail("chỉ chủ phòng mới làm được");
  auto [ctx, cancel] = with_timeout(appContext(), 15s);
  CancelGuard guard(cancel);
  protocol::RoomStatusRequest req{.Status = playing ? "playing" : "waiting"};
  if (auto st = api_.SetRoomStatus(ctx, room->Room.ID, req); !st) return fail(wrap(st.error()));
  return {};
}

Result<protocol::RoomsUpdate> App::ListRooms() {
  std::optional<int64_t> channel;
  {
    std::lock_guard lock(mu_);
    if (joined_) channel = joined_->Channel.ID;
  }
  if (!channel) return protocol::RoomsUpdate{};
  auto [ctx, cancel] = with_timeout(appContext(), 15s);
  CancelGuard guard(cancel);
  return wrapped(api_.Rooms(ctx, *channel));
}

std::optional<protocol::RoomLaunch> App::CurrentRoom() { return currentRoom(); }

}  // namespace vln::app
