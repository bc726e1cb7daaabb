// The page's two chat scopes ("global" and "room"), mapped to the server's
// scopes; new messages and deletions arrive through the realtime channel.
#include "app/app.h"

namespace vln::app {

namespace {
constexpr auto kChatLimit = std::chrono::seconds(15);
}

Result<std::string> App::chatScope(const std::string& key) {
  if (key == "global") return std::string("global");
  std::lock_guard lock(mu_);
  if (key == "room" && room_) return "room:" + std::to_string(room_->Room.ID);
  return fail("bạn chưa ở trong phòng nào");
}

Result<protocol::ChatHistory> App::ChatHistory(const std::string& key, int64_t after) {
  auto scope = chatScope(key);
  // Outside a room the room chat is an empty list, not an error.
  if (!scope) return protocol::ChatHistory{};
  auto [ctx, cancel] = with_timeout(appContext(), kChatLimit);
  CancelGuard guard(cancel);
  return wrapped(api_.ChatHistory(ctx, *scope, after));
}

Result<protocol::ChatMessage> App::SendChat(const std::string& key, const std::string& text) {
  auto scope = chatScope(key);
  if (!scope) return fail(scope.error());
  auto [ctx, cancel] = with_timeout(appContext(), kChatLimit);
  CancelGuard guard(cancel);
  protocol::ChatSendRequest req;
  req.Text = text;
  return wrapped(api_.SendChat(ctx, *scope, req));
}

vln::Status App::DeleteChat(int64_t id) {
  auto [ctx, cancel] = with_timeout(appContext(), kChatLimit);
  CancelGuard guard(cancel);
  auto st = api_.DeleteChat(ctx, id);
  if (!st) return fail(wrap(st.error()));
  return {};
}

}  // namespace vln::app
