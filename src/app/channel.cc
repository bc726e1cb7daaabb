// Channel membership as far as it exists without a provider join: leaving
// (every way out of a channel goes through leave) and the status the lobby
// polls.
#include "app/app.h"

namespace vln::app {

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

vpn::Status App::NetworkStatus() {
  vpn::Network* net;
  {
    std::lock_guard lock(mu_);
    net = activeNet_;
  }
  if (!net) return {};
  auto [ctx, cancel] = with_timeout(appContext(), std::chrono::seconds(20));
  CancelGuard guard(cancel);
  return net->State(ctx);
}

}  // namespace vln::app
