#include "api/realtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "config/buildinfo.h"
#include "testserver/testserver.h"

namespace vln::realtime {
namespace {

using namespace std::chrono_literals;
using vln::testing::TestServer;
using vln::testing::WsSession;

// A manual clock that remembers every pause it was asked for.
class RecordingClock : public ManualClock {
 public:
  bool sleep(const Context& ctx, Duration d) override {
    {
      std::lock_guard lock(mu);
      pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    }
    return ManualClock::sleep(ctx, d);
  }
  std::vector<long> recorded() {
    std::lock_guard lock(mu);
    return pauses;
  }
  std::mutex mu;
  std::vector<long> pauses;
};

// What the handlers saw, with waits that end as soon as it arrived.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<protocol::WSMessage> messages;
  std::vector<bool> states;

  void message(const protocol::WSMessage& m) {
    std::lock_guard lock(mu);
    messages.push_back(m);
    cv.notify_all();
  }
  void state(bool up) {
    std::lock_guard lock(mu);
    states.push_back(up);
    cv.notify_all();
  }
  bool waitMessages(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return messages.size() >= n; });
  }
  bool waitStates(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return states.size() >= n; });
  }
  std::vector<bool> allStates() {
    std::lock_guard lock(mu);
    return states;
  }
};

class RealtimeTest : public ::testing::Test {
 protected:
  void wire(Client& c, const std::string& base) {
    c.BaseURL = base;
    c.Token = "tok en/+";
    c.clock = &clock;
    c.handshakeTimeout = 2s;
    c.Headers = [](http::Headers& h) { http::setHeader(h, "X-Client-Version", "0.1.1"); };
    c.OnMessage = [this](const protocol::WSMessage& m) { seen.message(m); };
    c.OnState = [this](bool up) { seen.state(up); };
  }
  bool awaitPause() {
    auto [ctx, cancel] = with_timeout(background(), 10s);
    CancelGuard g(cancel);
    return clock.await_sleepers(1, ctx);
  }

  RecordingClock clock;
  Seen seen;
};

TEST(WsUrl, Table) {
  struct Case {
    const char* base;
    const char* want;  // followed by the version
  };
  const Case cases[] = {
      {"https://vln.example.vn/", "wss://vln.example.vn/api/v1/ws?token=a%2Fb+c&v="},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/api/v1/ws?token=a%2Fb+c&v="},
      {"https://h//", "wss://h/api/v1/ws?token=a%2Fb+c&v="},
  };
  for (const auto& c : cases) {
    Client cl;
    cl.BaseURL = c.base;
    cl.Token = "a/b c";
    EXPECT_EQ(cl.wsURL(), fmt::format("{}{}", c.want, buildinfo::Version)) << c.base;
  }
}

TEST_F(RealtimeTest, DeliversMessagesSkipsPongAndGarbage) {
  TestServer server;
  server.websocket("/api/v1/ws", [](WsSession& s) {
    s.send(R"({"type":"chat","data":{"id":1}})");
    s.send(R"({"type":"pong"})");
    s.send("not json at all");
    s.send(R"({"type":"notice","data":{"level":"info","message":"xin chào"}})");
  });
  Client c;
  wire(c, server.url());
  c.Start();
  ASSERT_TRUE(seen.waitMessages(2));
  ASSERT_TRUE(server.waitForSessions(1, 10s));
  auto req = server.session(0)->request();
  EXPECT_EQ(req.queryParam("token"), "tok en/+");
  EXPECT_EQ(req.queryParam("v"), buildinfo::Version);
  EXPECT_EQ(req.header("X-Client-Version"), "0.1.1");
  c.Stop();
  c.Wait();
  ASSERT_EQ(seen.messages.size(), 2u);
  EXPECT_EQ(seen.messages[0].Type, "chat");
  EXPECT_EQ(seen.messages[1].Type, "notice");
  // Up once, down once when stopped; the garbage did not end the connection.
  EXPECT_EQ(seen.allStates(), (std::vector<bool>{true, false}));
  EXPECT_EQ(server.sessions(), 1u);
}

TEST_F(RealtimeTest, SendQueuesWhileDownAndDropsBeyondSixteen) {
  TestServer server;
  Client c;
  wire(c, server.url());
  c.Send(protocol::NewWS("dropped-before-start"));
  c.Start();
  // No WebSocket endpoint yet: every attempt fails and messages wait.
  ASSERT_TRUE(awaitPause());
  for (int i = 0; i < 20; ++i) c.Send(protocol::NewWS(fmt::format("m{}", i)));
  server.websocket("/api/v1/ws", [](WsSession&) {});
  clock.advance(1s);
  ASSERT_TRUE(server.waitForSessions(1, 10s));
  auto s = *server.session(0);
  std::vector<std::string> got;
  for (int i = 0; i < 16; ++i) {
    auto m = s.receive(5s);
    ASSERT_TRUE(m.has_value()) << i;
    got.push_back(*m);
  }
  EXPECT_EQ(got.front(), R"({"type":"m0"})");
  EXPECT_EQ(got.back(), R"({"type":"m15"})");
  EXPECT_FALSE(s.receive(200ms).has_value());
  c.Send(protocol::NewWS("live", Json{{"x", 1}}));
  EXPECT_EQ(s.receive(5s), R"({"type":"live","data":{"x":1}})");
}

TEST_F(RealtimeTest, PingEveryTwentyFiveSeconds) {
  TestServer server;
  server.websocket("/api/v1/ws", [](WsSession&) {});
  Client c;
  wire(c, server.url());
  c.Start();
  ASSERT_TRUE(seen.waitStates(1));
  // The client can hear "up" before the server has counted the session.
  ASSERT_TRUE(server.waitForSessions(1, 10s));
  auto s = *server.session(0);
  clock.advance(24s);
  EXPECT_FALSE(s.receive(200ms).has_value());
  clock.advance(1s);
  EXPECT_EQ(s.receive(5s), R"({"type":"ping"})");
  clock.advance(25s);
  EXPECT_EQ(s.receive(5s), R"({"type":"ping"})");
}

TEST_F(RealtimeTest, OversizedMessageEndsConnectionThenReconnects) {
  TestServer server;
  std::atomic<int> sessions{0};
  server.websocket("/api/v1/ws", [&](WsSession& s) {
    if (sessions++ == 0) {
      s.sendOversized(32768);  // at the limit: delivered
      s.sendOversized(32769);  // over it: the connection ends
    } else {
      s.send(R"({"type":"again"})");
    }
  });
  Client c;
  wire(c, server.url());
  c.Start();
  ASSERT_TRUE(awaitPause());
  EXPECT_EQ(seen.allStates(), (std::vector<bool>{true, false}));
  clock.advance(1s);
  ASSERT_TRUE(seen.waitMessages(1));
  {
    std::lock_guard lock(seen.mu);
    EXPECT_EQ(seen.messages.size(), 1u);  // the one at the limit: it has no "type" but decodes
  }
  ASSERT_TRUE(seen.waitMessages(2));
  EXPECT_EQ(seen.messages[1].Type, "again");
  EXPECT_EQ(server.sessions(), 2u);
}

TEST_F(RealtimeTest, ReconnectPausesGrowToThirtyAndResetAfterALongConnection) {
  TestServer server;  // no WebSocket endpoint yet: every handshake fails
  Client c;
  wire(c, server.url());
  c.Start();
  for (long want : {1, 2, 4, 8, 16, 30, 30}) {
    ASSERT_TRUE(awaitPause());
    EXPECT_EQ(clock.recorded().back(), want);
    if (want == 30 && clock.recorded().size() == 7) break;  // still asleep in the last pause
    clock.advance(std::chrono::seconds(want));
  }
  auto states = seen.allStates();
  EXPECT_EQ(states.size(), 7u);
  for (bool up : states) EXPECT_FALSE(up);

  // Now a connection that lives over a minute and then drops: the next
  // pause starts again at one second.
  server.websocket("/api/v1/ws", [](WsSession&) {});
  clock.advance(30s);
  ASSERT_TRUE(server.waitForSessions(1, 10s));
  ASSERT_TRUE(seen.waitStates(8));
  clock.advance(61s);
  server.session(0)->drop();
  ASSERT_TRUE(awaitPause());
  EXPECT_EQ(clock.recorded().back(), 1);
}

TEST_F(RealtimeTest, HandshakeThatNeverAnswersTimesOut) {
  TestServer server;
  server.stallHandshake("/api/v1/ws");
  Client c;
  wire(c, server.url());
  c.handshakeTimeout = 300ms;
  c.Start();
  ASSERT_TRUE(awaitPause());
  EXPECT_EQ(seen.allStates(), (std::vector<bool>{false}));
}

TEST_F(RealtimeTest, StopDuringPauseMakesNoFurtherAttempt) {
  TestServer server;
  Client c;
  wire(c, server.url());
  c.Start();
  ASSERT_TRUE(awaitPause());
  size_t before = server.requests().size();
  c.Stop();
  c.Wait();
  clock.advance(1h);
  EXPECT_EQ(server.requests().size(), before);
  EXPECT_EQ(seen.allStates().size(), 1u);
}

TEST_F(RealtimeTest, StopWhileConnectedClosesTheConnection) {
  TestServer server;
  server.websocket("/api/v1/ws", [](WsSession&) {});
  Client c;
  wire(c, server.url());
  c.Start();
  ASSERT_TRUE(seen.waitStates(1));
  // The client can hear "up" before the server has counted the session.
  ASSERT_TRUE(server.waitForSessions(1, 10s));
  auto s = *server.session(0);
  c.Stop();
  c.Wait();
  for (int i = 0; i < 500 && !s.closed(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(s.closed());
  EXPECT_EQ(seen.allStates(), (std::vector<bool>{true, false}));
}

TEST_F(RealtimeTest, StopFromTheHandlerItself) {
  TestServer server;
  server.websocket("/api/v1/ws", [](WsSession& s) { s.send(R"({"type":"kick"})"); });
  Client c;
  wire(c, server.url());
  c.OnMessage = [&](const protocol::WSMessage& m) {
    seen.message(m);
    c.Stop();
  };
  c.Start();
  ASSERT_TRUE(seen.waitMessages(1));
  c.Wait();
  EXPECT_EQ(seen.allStates(), (std::vector<bool>{true, false}));
}

TEST_F(RealtimeTest, TlsVerifiesTheServer) {
  TestServer tls(TestServer::Mode::Tls);
  tls.websocket("/api/v1/ws", [](WsSession& s) { s.send(R"({"type":"secure"})"); });
  {
    Client c;
    wire(c, tls.url() + "/");
    c.caPem = tls.caPem();
    c.Start();
    ASSERT_TRUE(seen.waitMessages(1));
    EXPECT_EQ(seen.messages[0].Type, "secure");
  }
  Seen other;
  Client untrusting;
  wire(untrusting, tls.url());
  untrusting.OnState = [&](bool up) { other.state(up); };
  untrusting.Start();
  ASSERT_TRUE(awaitPause());
  ASSERT_TRUE(other.waitStates(1));
  EXPECT_EQ(other.allStates(), (std::vector<bool>{false}));
  EXPECT_EQ(tls.sessions(), 1u);
}

}  // namespace
}  // namespace vln::realtime
