// The player's choices about the ping box over the game and the ping line in
// the game's chat. Both are on unless turned off, so a settings file
// without the keys keeps them on.
#include "app/app.h"

namespace vln::app {

bool App::PingOverlay() { return !cfg_->Get().HidePingOverlay; }

vln::Status App::SetPingOverlay(bool on) {
  return cfg_->Update([on](config::Config& c) { c.HidePingOverlay = !on; });
}

bool App::PingChat() { return !cfg_->Get().NoPingChat; }

vln::Status App::SetPingChat(bool on) {
  return cfg_->Update([on](config::Config& c) { c.NoPingChat = !on; });
}

}  // namespace vln::app
