#include "lobby/forwarder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "testing/tempdir.h"

namespace vln::lobby {
namespace {

using namespace std::chrono_literals;

// The server side of the forwarding: records what was sent and can hold
// every send until it is let go, as a slow server would.
class Server {
 public:
  void send(const LobbyMsg& m) {
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    sent_.push_back(m);
  }
  void hold() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void letGo() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until n sends have begun.
  void waitEntered(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return entered_ >= n; });
  }
  std::vector<LobbyMsg> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = true;
  int entered_ = 0;
  std::vector<LobbyMsg> sent_;
};

class LobbyForwarder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log::openFile(tmp.path() / "client.log").has_value()); }
  void TearDown() override { log::closeFile(); }
  std::string logText() { return files::readFile(tmp.path() / "client.log").value_or(""); }
  static LobbyMsg msg(int i) { return LobbyMsg{static_cast<uint32_t>(i), "m" + std::to_string(i)}; }

  vln::testing::TempDir tmp;
  Server server;
  TaskGroup tasks;  // after server: its tasks end before the server goes
};

TEST_F(LobbyForwarder, SendsInOrderAndFinishesAfterClose) {
  auto f = Forwarder::start(tasks, [&](const LobbyMsg& m) { server.send(m); });
  std::vector<LobbyMsg> want;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(f->push(msg(i)));
    want.push_back(msg(i));
  }
  f->close();
  EXPECT_TRUE(f->waitDone(60s));
  EXPECT_EQ(server.sent(), want);
  // Closed: nothing more goes out, and that is no overflow.
  EXPECT_FALSE(f->push(msg(9)));
  tasks.wait();
  EXPECT_EQ(server.sent(), want);
  EXPECT_EQ(logText().find("dropped"), std::string::npos);
}

TEST_F(LobbyForwarder, AFullQueueDropsWithoutWaitingAndLogsIt) {
  server.hold();
  auto f = Forwarder::start(tasks, [&](const LobbyMsg& m) { server.send(m); });
  // The first message is taken off the queue and hangs in its send.
  ASSERT_TRUE(f->push(msg(0)));
  server.waitEntered(1);
  for (int i = 1; i <= 256; ++i) ASSERT_TRUE(f->push(msg(i))) << i;
  EXPECT_FALSE(f->push(msg(257)));
  EXPECT_FALSE(f->push(msg(258)));
  const std::string log = logText();
  size_t lines = 0;
  for (size_t at = log.find("lobby: message queue full, dropped one\n"); at != std::string::npos;
       at = log.find("lobby: message queue full, dropped one\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << log;

  server.letGo();
  f->close();
  EXPECT_TRUE(f->waitDone(60s));
  auto sent = server.sent();
  ASSERT_EQ(sent.size(), 257u);
  for (int i = 0; i <= 256; ++i) EXPECT_EQ(sent[static_cast<size_t>(i)], msg(i));
}

TEST_F(LobbyForwarder, StillSendingAfterTheWaitLimit) {
  server.hold();
  auto f = Forwarder::start(tasks, [&](const LobbyMsg& m) { server.send(m); });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f->push(msg(i)));
  f->close();
  server.waitEntered(1);
  // The waiter gives up; the runner drops its pointer and goes on.
  EXPECT_FALSE(f->waitDone(5ms));
  f.reset();
  EXPECT_TRUE(server.sent().empty());
  server.letGo();
  tasks.wait();
  EXPECT_EQ(server.sent(), (std::vector<LobbyMsg>{msg(0), msg(1), msg(2)}));
}

}  // namespace
}  // namespace vln::lobby
