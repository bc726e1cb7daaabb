// The network loop: once a second, who else is in the player's room and at
// which virtual address, a probe monitor bound to the player's own virtual
// address and pointed at them, and the monitor's report turned into the
// page's "net:stats", a report to the server every five seconds, the ping
// box over the game and a ping line in the game's chat. Also the player's
// choices about the box and the line (both on unless turned off, so a
// settings file without the keys keeps them on).
#include "api/client.h"
#include "app/app.h"
#include "base/log.h"
#include "game/game.h"
#include "probe/grade.h"
#include "probe/monitor.h"

namespace vln::app {

namespace {

using namespace std::chrono_literals;

std::string levelText(const std::string& level) {
  if (level == probe::kGood) return "Tot";
  if (level == probe::kFair) return "Binh thuong";
  if (level == probe::kWeak) return "Giat lag";
  if (level == probe::kLost) return "Mat ket noi";
  return "";
}

std::string nameOf(const std::map<int64_t, std::string>& names, int64_t id) {
  auto it = names.find(id);
  return it == names.end() ? "" : it->second;
}

}  // namespace

std::vector<ingame::Line> overlayLines(const protocol::NetReport& report, bool present, size_t peers,
                                       const std::map<int64_t, std::string>& names) {
  if (peers == 0) return {{.Name = "", .Text = "Ping: chờ người chơi", .Level = ""}};
  if (!present) return {{.Name = "", .Text = "Ping: đang đo…", .Level = ""}};
  std::vector<ingame::Line> lines;
  for (const auto& p : report.Peers) {
    lines.push_back({.Name = nameOf(names, p.UserID),
                     .Text = p.Level == probe::kLost ? "mất" : std::to_string(p.PingMS) + "ms",
                     .Level = p.Level});
  }
  return lines;
}

std::string chatLine(const protocol::NetReport& report, const std::map<int64_t, std::string>& names) {
  if (report.Peers.empty()) return "";
  const protocol::PeerNet* worst = &report.Peers.front();
  for (const auto& p : report.Peers) {
    int rank = probe::levelRank(p.Level), worstRank = probe::levelRank(worst->Level);
    if (rank > worstRank || (rank == worstRank && p.PingMS > worst->PingMS)) worst = &p;
  }
  const std::string name = nameOf(names, worst->UserID);
  if (worst->Level == probe::kLost) return "[Ping] mat ket noi voi " + name;
  std::string line = "[Ping] " + std::to_string(worst->PingMS) + "ms";
  if (report.Peers.size() > 1 && worst->Level != probe::kGood) line += " (voi " + name + ")";
  return line + " - " + levelText(worst->Level);
}

bool App::PingOverlay() { return !cfg_->Get().HidePingOverlay; }

vln::Status App::SetPingOverlay(bool on) {
  return cfg_->Update([on](config::Config& c) { c.HidePingOverlay = !on; });
}

bool App::PingChat() { return !cfg_->Get().NoPingChat; }

vln::Status App::SetPingChat(bool on) {
  return cfg_->Update([on](config::Config& c) { c.NoPingChat = !on; });
}

App::NetPeers App::netPeers() {
  std::lock_guard lock(mu_);
  NetPeers out;
  if (!joined_ || joined_->VPN.IP.empty() || joined_->VPN.Provider == "noop") return out;
  out.ip = joined_->VPN.IP;
  if (!room_ || !boot_) return out;
  const auto& members = roomMembers_.empty() ? room_->Room.Members : roomMembers_;
  for (const auto& m : members) {
    if (m.UserID == boot_->User.ID || m.IP.empty()) continue;
    out.ips[m.UserID] = m.IP;
    out.names[m.UserID] = m.Name;
  }
  out.roomID = room_->Room.ID;
  return out;
}

void App::netLoop(const Context& ctx) {
  NetState st;
  while (netClock_->sleep(ctx, 1s)) netTick(ctx, st);
  if (st.mon) st.mon->Close();
  if (st.boxMade) presenter_->CloseOverlay();
}

void App::netTick(const Context& ctx, NetState& st) {
  NetPeers peers = netPeers();
  if (peers.ip != st.ip && st.mon) {
    st.mon->Close();
    st.mon.reset();
  }
  st.ip = peers.ip;
  if (!st.ip.empty() && !st.mon) {
    // Failing to bind is not logged every second: the next tick tries again.
    if (auto mon = probe::listen(st.ip, probeConfig_.port, probeConfig_.interval, probeConfig_.lostAfter)) {
      st.mon = std::move(*mon);
    }
  }
  protocol::NetReport report;
  bool present = false;
  if (st.mon) {
    st.mon->SetPeers(peers.ips);
    if (peers.roomID != 0 && !peers.ips.empty()) {
      std::tie(report, present) = st.mon->Report(networks_.relayed);
    }
  }
  updateGame(st, report, present, peers.roomID, peers.ips.size(), peers.names);

  if (!present) return;
  const SystemTime now = netClock_->now();
  if (st.lastReport != SystemTime{} && now - st.lastReport < 5s) return;
  st.lastReport = now;
  Json stats = Json::object();
  stats["room_id"] = peers.roomID;
  stats["report"] = protocol::toJson(report);
  emit("net:stats", stats);
  if (st.unsupported) return;
  auto [rctx, cancel] = with_timeout(ctx, 5s);
  CancelGuard guard(cancel);
  if (auto sent = api_.RoomNet(rctx, peers.roomID, report); !sent) {
    const api::APIError* e = errors::as<api::APIError>(sent.error());
    if (e && e->Status == 404) {
      // This server takes no network reports: stop asking until restart.
      st.unsupported = true;
    } else {
      log::printf("net report: {}", sent.error().text());
    }
  }
}

void App::updateGame(NetState& st, const protocol::NetReport& report, bool present, int64_t roomID, size_t peers,
                     const std::map<int64_t, std::string>& names) {
  bool running;
  {
    std::lock_guard lock(mu_);
    running = gameRunning_;
  }
  const config::Config settings = cfg_->Get();
  if (!running || roomID == 0) {
    if (st.boxMade) presenter_->SetLines({});
    st.game->store(0);
    st.chatRoom = 0;
    return;
  }
  uint64_t game = st.game->load();
  if (game == 0 || !presenter_->Visible(game)) {
    game = presenter_->GameWindow(game::fromPath(game::joinRelative(settings.GameDir, launchExe())));
    st.game->store(game);
  }

  if (settings.HidePingOverlay) {
    if (st.boxMade) presenter_->SetLines({});
  } else {
    if (!st.boxMade && !st.boxFail) {
      if (auto made = presenter_->StartOverlay([g = st.game] { return g->load(); }, true); made) {
        st.boxMade = true;
      } else {
        // The presenter's errors name the box already ("ping overlay ...").
        log::printf("ping box not shown: {}", made.error().text());
        st.boxFail = true;
      }
    }
    if (st.boxMade) presenter_->SetLines(overlayLines(report, present, peers, names));
  }

  if (settings.NoPingChat || !present || game == 0) return;
  const std::string level = report.Level;
  const SystemTime now = netClock_->now();
  if (roomID == st.chatRoom) {
    if (level == st.chatLevel && static_cast<int>(peers) == st.chatPeers) return;
    if (now - st.chatAt < 20s) return;
  }
  if (auto sent = presenter_->Send(game, chatLine(report, names)); !sent) {
    if (!errors::is(sent.error(), ingame::ErrChatBoxHidden) && !errors::is(sent.error(), ingame::ErrPlayerTyping)) {
      log::printf("ping chat: {}", sent.error().text());
    }
    return;
  }
  st.chatRoom = roomID;
  st.chatLevel = level;
  st.chatPeers = static_cast<int>(peers);
  st.chatAt = now;
}

}  // namespace vln::app
