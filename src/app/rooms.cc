// Rooms: the game tables of the joined channel. The rooms live on the
// server; the client keeps only the room it is in, which the game launch
// records when a create or join succeeds.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fmt/format.h>

#include "app/app.h"
#include "base/log.h"
#include "game/game.h"

namespace vln::app {

namespace {

using namespace std::chrono_literals;

}  // namespace

std::string localIP() {
  namespace net = boost::asio;
  net::io_context ioc;
  net::ip::udp::socket sock(ioc);
  boost::system::error_code ec;
  sock.open(net::ip::udp::v4(), ec);
  if (ec) return "";
  // Connecting a UDP socket sends nothing: it only makes the system pick
  // the route, and with it the local address a guest would see.
  sock.connect({net::ip::make_address_v4("8.8.8.8"), 53}, ec);
  if (ec) return "";
  auto local = sock.local_endpoint(ec);
  if (ec) return "";
  return local.address().to_string();
}

vln::Status App::beforeRoom() {
  {
    std::lock_guard lock(mu_);
    if (!joined_) return fail("hãy vào một kênh trước");
    if (gameRunning_) return fail("game đang chạy, hãy thoát game trước khi đổi phòng");
  }
  if (auto st = validateGameDir_(cfg_->Get().GameDir); !st) return fail(st.error());
  if (auto tools = cheatTools_(); !tools.empty()) {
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
