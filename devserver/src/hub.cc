#include "hub.h"

#include <set>

namespace vln::devserver {

void Hub::add(int64_t userID, const std::shared_ptr<WsPeer>& peer, std::string clientVersion) {
  std::lock_guard lock(mu_);
  peers_.emplace(userID, Entry{peer.get(), peer, std::move(clientVersion)});
}

void Hub::remove(int64_t userID, const WsPeer* peer) {
  std::lock_guard lock(mu_);
  auto [b, e] = peers_.equal_range(userID);
  for (auto it = b; it != e;) {
    // An expired entry is a peer already gone; drop it on the way.
    if (it->second.raw == peer || it->second.peer.expired()) {
      it = peers_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::shared_ptr<WsPeer>> Hub::collect(const std::vector<int64_t>* ids,
                                                  std::vector<std::string>* versions) const {
  std::vector<std::shared_ptr<WsPeer>> out;
  std::lock_guard lock(mu_);
  auto take = [&](const Entry& en) {
    if (auto p = en.peer.lock()) {
      out.push_back(std::move(p));
      if (versions) versions->push_back(en.clientVersion);
    }
  };
  if (!ids) {
    for (const auto& [id, en] : peers_) take(en);
    return out;
  }
  std::set<int64_t> once(ids->begin(), ids->end());
  for (int64_t id : once) {
    auto [b, e] = peers_.equal_range(id);
    for (auto it = b; it != e; ++it) take(it->second);
  }
  return out;
}

void Hub::sendTo(const std::vector<int64_t>& userIDs, const protocol::WSMessage& msg) {
  std::string text = protocol::encode(msg);
  for (const auto& p : collect(&userIDs)) p->sendText(text);
}

void Hub::sendAll(const protocol::WSMessage& msg) {
  std::string text = protocol::encode(msg);
  for (const auto& p : collect(nullptr)) p->sendText(text);
}

void Hub::sendEach(const std::function<protocol::WSMessage(const std::string&)>& pick) {
  std::vector<std::string> versions;
  auto peers = collect(nullptr, &versions);
  for (size_t i = 0; i < peers.size(); ++i) peers[i]->sendText(protocol::encode(pick(versions[i])));
}

size_t Hub::connections(int64_t userID) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  auto [b, e] = peers_.equal_range(userID);
  for (auto it = b; it != e; ++it) {
    if (!it->second.peer.expired()) ++n;
  }
  return n;
}

}  // namespace vln::devserver
