// The realtime hub: which WebSocket connections belong to which user, and
// delivery of server messages to a set of users. Connections are reached
// through WsPeer so this unit stays free of Beast; sending only queues, so
// callers may hold their own locks while they send.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/records.h"

namespace vln::devserver {

class WsPeer {
 public:
  virtual ~WsPeer() = default;
  // Queues one text frame; never blocks.
  virtual void sendText(std::string text) = 0;
};

class Hub {
 public:
  // clientVersion: the program version the client connected with ("v").
  void add(int64_t userID, const std::shared_ptr<WsPeer>& peer, std::string clientVersion = "");
  void remove(int64_t userID, const WsPeer* peer);

  void sendTo(const std::vector<int64_t>& userIDs, const protocol::WSMessage& msg);
  void sendAll(const protocol::WSMessage& msg);

  // One message per connection, made from its client version.
  void sendEach(const std::function<protocol::WSMessage(const std::string& clientVersion)>& pick);

  size_t connections(int64_t userID) const;

 private:
  struct Entry {
    const WsPeer* raw;  // identity only, for remove: never dereferenced
    std::weak_ptr<WsPeer> peer;
    std::string clientVersion;
  };
  // The live peers among ids (all when ids is null), locked. Their last
  // reference may drop outside the lock only: a peer's destructor removes
  // itself, which takes the lock again.
  std::vector<std::shared_ptr<WsPeer>> collect(const std::vector<int64_t>* ids,
                                               std::vector<std::string>* versions = nullptr) const;

  mutable std::mutex mu_;
  std::multimap<int64_t, Entry> peers_;
};

}  // namespace vln::devserver
