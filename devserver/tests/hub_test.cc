#include "hub.h"

#include <gtest/gtest.h>

namespace vln::devserver {
namespace {

class FakePeer : public WsPeer {
 public:
  explicit FakePeer(Hub* hub = nullptr, int64_t user = 0) : hub_(hub), user_(user) {}
  ~FakePeer() override {
    // As a real connection does when it ends.
    if (hub_) hub_->remove(user_, this);
  }
  void sendText(std::string text) override {
    got.push_back(std::move(text));
    if (onSend) onSend();
  }
  std::vector<std::string> got;
  std::function<void()> onSend;

 private:
  Hub* hub_;
  int64_t user_;
};

TEST(Hub, DeliversToTheNamedUsersOnce) {
  Hub hub;
  auto a1 = std::make_shared<FakePeer>(), a2 = std::make_shared<FakePeer>(), b = std::make_shared<FakePeer>();
  hub.add(1, a1);
  hub.add(1, a2);
  hub.add(2, b);
  hub.sendTo({1, 1, 3}, protocol::NewWS("rooms"));
  EXPECT_EQ(a1->got, std::vector<std::string>{R"({"type":"rooms"})"});
  EXPECT_EQ(a2->got.size(), 1u);
  EXPECT_TRUE(b->got.empty());
  hub.sendAll(protocol::NewWS("chat", Json::object({{"id", 1}})));
  EXPECT_EQ(b->got, std::vector<std::string>{R"({"type":"chat","data":{"id":1}})"});
  EXPECT_EQ(a1->got.size(), 2u);
  EXPECT_EQ(hub.connections(1), 2u);
}

TEST(Hub, RemovedAndVanishedPeersGetNothing) {
  Hub hub;
  auto a = std::make_shared<FakePeer>(), b = std::make_shared<FakePeer>();
  hub.add(1, a);
  hub.add(1, b);
  hub.remove(1, a.get());
  hub.sendTo({1}, protocol::NewWS("x"));
  EXPECT_TRUE(a->got.empty());
  EXPECT_EQ(b->got.size(), 1u);
  b.reset();
  EXPECT_EQ(hub.connections(1), 0u);
  hub.sendAll(protocol::NewWS("y"));  // nothing left to reach, nothing breaks
}

TEST(Hub, APeerEndingDuringASendRemovesItselfWithoutDeadlock) {
  Hub hub;
  auto owner = std::make_shared<FakePeer>(&hub, 7);
  FakePeer* raw = owner.get();
  // The connection's last owner lets go while the hub is delivering to it;
  // the hub's own temporary reference is then the last one.
  raw->onSend = [&owner] { owner.reset(); };
  hub.add(7, owner);
  hub.sendTo({7}, protocol::NewWS("rooms"));
  EXPECT_FALSE(owner);
  EXPECT_EQ(hub.connections(7), 0u);
}

}  // namespace
}  // namespace vln::devserver
