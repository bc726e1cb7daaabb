// The realtime client's life while a user is logged in, and what each
// server message does: a change of App's state, a call into another unit,
// and an event to the page. Types this program does not know go to the page
// unchanged as "ws:<type>", so the server and the page can add features
// without a new program.
#include "app/app.h"
#include "base/log.h"

namespace vln::app {

namespace {

// The message's data read as T; none when absent or when it does not decode.
template <class T>
std::optional<T> dataAs(const protocol::WSMessage& msg) {
  if (!msg.Data) return std::nullopt;
  T out;
  if (!protocol::fromJson(*msg.Data, out)) return std::nullopt;
  return out;
}

}  // namespace

void App::startRealtime() {
  std::lock_guard lock(mu_);
  if (rt_) return;
  auto rt = std::make_shared<realtime::Client>();
  rt->BaseURL = cfg_->ServerURL();  // the store's lock, taken inside ours
  rt->Token = token_;
  rt->Headers = [this](http::Headers& h) { api_.Headers(h); };
  rt->OnMessage = [this](const protocol::WSMessage& msg) { onServerMessage(msg); };
  // Connection changes go to the log, once per change: a server that
  // stays away is tried again and again, but is lost only once.
  rt->OnState = [this, self = rt.get(), was = std::make_shared<bool>(false)](bool up) {
    bool current;
    {
      std::lock_guard lock(mu_);
      current = rt_.get() == self;
    }
    if (current && up != *was) {
      log::line(up ? "realtime: connected" : "realtime: connection lost, trying again");
    }
    *was = up;
    onRealtimeState(up);
  };
  if (tuneRealtime_) tuneRealtime_(*rt);
  rt_ = rt;
  rt->Start();  // only launches the connection loop
}

void App::stopRealtime() {
  std::shared_ptr<realtime::Client> rt;
  {
    std::lock_guard lock(mu_);
    rt = std::move(rt_);
    rt_.reset();
  }
  if (!rt) return;
  rt->Stop();
  // This may run on the client's own reading task ("kick"), which cannot
  // wait for itself: the wait and the release happen on a task of their own.
  tasks_.go([rt] { rt->Wait(); });
}

void App::onRealtimeState(bool up) {
  emit("realtime", up);
  if (!up) return;
  // An update or UI bundle published while the client was offline.
  tasks_.go([this] { recheckUpdate(); });
  tasks_.go([this] { syncUI(); });
}

void App::setRoomMembers(int64_t /*channelID*/, const std::vector<protocol::Room>& rooms) {
  std::lock_guard lock(mu_);
  if (!room_) return;
  for (const auto& r : rooms) {
    if (r.ID == room_->Room.ID) {
      roomMembers_ = r.Members;
      return;
    }
  }
}

void App::onServerMessage(const protocol::WSMessage& msg) {
  const std::string& t = msg.Type;
  if (t == "chat") {
    if (auto m = dataAs<protocol::ChatMessage>(msg)) emit("chat", protocol::toJson(*m));
  } else if (t == "chat_deleted") {
    if (auto d = dataAs<protocol::ChatDeleted>(msg)) emit("chat:deleted", protocol::toJson(*d));
  } else if (t == "notice") {
    if (auto n = dataAs<protocol::Notice>(msg)) emit("notice", protocol::toJson(*n));
  } else if (t == "rooms") {
    if (auto u = dataAs<protocol::RoomsUpdate>(msg)) {
      setRoomMembers(u->ChannelID, u->Rooms);
      emit("rooms", protocol::toJson(*u));
    }
  } else if (t == "room_closed") {
    if (auto c = dataAs<protocol::RoomClosed>(msg)) {
      {
        std::lock_guard lock(mu_);
        if (room_ && room_->Room.ID == c->RoomID) room_.reset();
      }
      emit("room:closed", protocol::toJson(*c));
    }
  } else if (t == "features") {
    std::map<std::string, bool> features;
    bool ok = msg.Data && msg.Data->is_object();
    if (ok) {
      for (const auto& [name, value] : msg.Data->items()) {
        if (!value.is_boolean()) {
          ok = false;
          break;
        }
        features[name] = value.get<bool>();
      }
    }
    if (ok) {
      {
        std::lock_guard lock(mu_);
        if (boot_) boot_->Features = features;
      }
      Json payload = Json::object();
      for (const auto& [name, on] : features) payload[name] = on;
      emit("features", payload);
    }
  } else if (t == "game_update") {
    if (auto m = dataAs<protocol::GameManifest>(msg)) {
      {
        std::lock_guard lock(mu_);
        if (boot_ && m->Game == "aoe1") boot_->GameManifest = *m;
      }
      emit("game:update", protocol::toJson(*m));
    }
  } else if (t == "kick") {
    protocol::Notice notice = dataAs<protocol::Notice>(msg).value_or(protocol::Notice{});
    auto [ctx, cancel] = with_timeout(background(), std::chrono::seconds(15));
    CancelGuard guard(cancel);
    leave(ctx);
    clearSession();
    emit("kicked", protocol::toJson(notice));
  } else if (t == "force_update") {
    if (auto u = dataAs<protocol::UpdateInfo>(msg)) requireUpdate(*u);
  } else if (t == "update_check") {
    tasks_.go([this] { recheckUpdate(); });
  } else if (t == "ui_changed") {
    // Spread over 8 seconds so that all clients do not fetch the new
    // bundle in the same instant.
    auto delay = std::chrono::milliseconds(randomBelow_(8000));
    later(delay, [this] { syncUI(); });
    emit("ws:ui_changed", msg.Data.value_or(Json(nullptr)));
  } else {
    emit("ws:" + t, msg.Data.value_or(Json(nullptr)));
  }
}

}  // namespace vln::app
