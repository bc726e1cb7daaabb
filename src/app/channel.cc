// Channel membership: entering a channel (prepare the game, ask the server,
// bring up the provider it names), renewing the credential before it
// expires, and leaving (every way out of a channel goes through leave).
#include "api/client.h"
#include "app/app.h"
#include "base/errorf.h"
#include "base/log.h"

namespace vln::app {

namespace {

using namespace std::chrono_literals;

bool gameUpdateRequired(const Error& err) {
  const api::APIError* e = errors::as<api::APIError>(err);
  return e && e->Response.Code == "game_update_required";
}

}  // namespace

Result<protocol::JoinChannelResponse> App::JoinChannel(int64_t channelID) {
  if (auto st = lockBusy(); !st) return fail(st.error());
  struct Unlock {
    App* app;
    ~Unlock() { app->unlockBusy(); }
  } unlock{this};
  {
    std::lock_guard lock(mu_);
    if (gameRunning_) return fail("game đang chạy, hãy thoát game trước khi đổi kênh");
  }
  auto [ctx, cancel] = with_timeout(appContext(), 10min);
  CancelGuard guard(cancel);

  const std::string dir = cfg_->Get().GameDir;
  if (auto st = validateGameDir_(dir); !st) return fail(st.error());
  progress("Đang kiểm tra bản vá game…");
  if (auto st = syncGamePatch(ctx); !st) return fail(st.error());
  if (!firewallOK(ctx)) {
    progress("Đang thêm quy tắc tường lửa cho game…");
    if (auto st = addFirewallRules(ctx); !st) return fail(st.error());
  }

  progress("Đang xin vào kênh…");
  protocol::JoinChannelRequest req{.NebulaPublicKey = networks_.publicKey()};
  auto answer = api_.Join(ctx, channelID, req);
  if (!answer && gameUpdateRequired(answer.error())) {
    // The server wants a newer game patch than the one just applied (it was
    // published in between): patch once more and ask again, once.
    if (auto st = syncGamePatch(ctx); !st) return fail(st.error());
    answer = api_.Join(ctx, channelID, req);
  }
  if (!answer) return fail(wrap(answer.error()));

  auto chosen = nets_.For(answer->VPN.Provider);
  if (!chosen) return fail(chosen.error());
  vpn::Network* net = *chosen;

  vpn::Network* previous = currentNet();
  // The same provider replaces its own connection in Connect.
  if (previous && previous != net) (void)previous->Disconnect(ctx);

  if (auto st = net->Connect(ctx, answer->VPN, [this](const std::string& text) { progress(text); }); !st) {
    (void)net->Disconnect(background());
    (void)api_.Leave(background());
    {
      std::lock_guard lock(mu_);
      joined_.reset();
      activeNet_ = nullptr;
      room_.reset();
    }
    emit("channel:left", st.error().text());
    return fail(st.error());
  }

  protocol::JoinChannelResponse kept = answer->withoutPassword();
  const Time expiry = kept.VPN.ExpiresAt;
  auto [renewCtx, renewStop] = with_cancel(appContext());
  CancelFunc oldRenew;
  {
    std::lock_guard lock(mu_);
    if (joined_ && joined_->Channel.ID != kept.Channel.ID) room_.reset();
    joined_ = kept;
    activeNet_ = net;
    oldRenew = std::move(renewStop_);
    renewStop_ = renewStop;
  }
  if (oldRenew) oldRenew();
  tasks_.go([this, renewCtx = renewCtx, channelID, expiry] { renewLater(renewCtx, channelID, expiry); });
  return kept;
}

void App::renewLater(const Context& ctx, int64_t channelID, Time expiry) {
  if (expiry.isZero()) return;
  auto untilExpiry = [&] { return expiry.toSystem() - clock_->now(); };
  Duration wait = std::chrono::duration_cast<Duration>(untilExpiry() - 1h);
  if (wait < 1min) wait = 1min;
  for (;;) {
    if (!clock_->sleep(ctx, wait)) return;
    {
      std::lock_guard lock(mu_);
      if (gameRunning_ || busy_) {
        wait = 2min;
        continue;
      }
    }
    log::printf("renewing channel {} credential", channelID);
    auto r = JoinChannel(channelID);
    if (r) return;
    log::printf("renew: {}", r.error().text());
    if (clock_->now() >= expiry.toSystem()) return;
    wait = 5min;
  }
}

// Every way out of a channel: the renewal stops, the room is forgotten, the
// provider goes down and the server is told while the token is valid.
void App::leave(const Context& ctx) {
  CancelFunc renewStop;
  vpn::Network* net;
  std::optional<protocol::JoinChannelResponse> joined;
  {
    std::lock_guard lock(mu_);
    renewStop = std::move(renewStop_);
    renewStop_ = nullptr;
    room_.reset();
    net = activeNet_;
    activeNet_ = nullptr;
    joined = std::move(joined_);
    joined_.reset();
  }
  if (renewStop) renewStop();
  if (net) (void)net->Disconnect(ctx);
  if (joined && !currentToken().empty()) (void)api_.Leave(ctx);
}

vln::Status App::LeaveChannel() {
  auto [ctx, cancel] = with_timeout(appContext(), std::chrono::seconds(30));
  CancelGuard guard(cancel);
  leave(ctx);
  // A bundle that waited for an idle moment may switch now.
  later(std::chrono::seconds(2), [this] { switchUINow(); });
  return {};
}

vpn::Network* App::currentNet() {
  std::lock_guard lock(mu_);
  return activeNet_;
}

vpn::Status App::NetworkStatus() {
  vpn::Network* net = currentNet();
  if (!net) return {};
  auto [ctx, cancel] = with_timeout(appContext(), std::chrono::seconds(20));
  CancelGuard guard(cancel);
  return net->State(ctx);
}

}  // namespace vln::app
