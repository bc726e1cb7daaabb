#include "vpn/nebula/nebula.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "base/encoding.h"
#include "testing/latch.h"

namespace vln::vpn::nebula {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLH = "10.77.1.1";

// What a scripted engine reports and what was asked of it.
struct Script {
  std::mutex mu;
  bool started = true;
  std::vector<HostInfo> hosts;  // established tunnels, the lighthouse's included
  std::vector<std::string> tunnels;
  std::vector<std::string> documents;
  std::optional<Error> loadErr, createErr, startErr;
  int instances = 0;  // alive
  int stops = 0;
  std::function<void()> onCreate;
  std::function<void()> onList;  // called as a tunnel list is asked for

  void lighthouse(bool direct) {
    std::lock_guard lock(mu);
    hosts.erase(std::remove_if(hosts.begin(), hosts.end(), [](auto& h) { return h.vpnIps == std::vector<std::string>{kLH}; }),
                hosts.end());
    hosts.push_back(HostInfo{{kLH}, direct ? std::optional<std::string>("192.0.2.1:4242") : std::nullopt, {}});
  }
  void peer(const std::string& ip, bool relayed) {
    std::lock_guard lock(mu);
    hosts.push_back(relayed ? HostInfo{{ip}, std::nullopt, {kLH}} : HostInfo{{ip}, "192.0.2.9:4242", {}});
  }
};

class ScriptedInstance : public Instance {
 public:
  explicit ScriptedInstance(std::shared_ptr<Script> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mu);
    ++s_->instances;
  }
  ~ScriptedInstance() override {
    std::lock_guard lock(s_->mu);
    --s_->instances;
  }
  vln::Status start(const Context&) override {
    std::lock_guard lock(s_->mu);
    if (s_->startErr) return fail(*s_->startErr);
    return {};
  }
  bool started() override {
    std::lock_guard lock(s_->mu);
    return s_->started;
  }
  std::optional<HostInfo> hostInfo(const std::string& ip) override {
    std::lock_guard lock(s_->mu);
    for (const auto& h : s_->hosts) {
      if (!h.vpnIps.empty() && h.vpnIps[0] == ip) return h;
    }
    return std::nullopt;
  }
  std::vector<HostInfo> listHosts() override {
    if (s_->onList) s_->onList();
    std::lock_guard lock(s_->mu);
    return s_->hosts;
  }
  void createTunnel(const std::string& ip) override {
    std::lock_guard lock(s_->mu);
    s_->tunnels.push_back(ip);
  }
  void stop() override {
    std::lock_guard lock(s_->mu);
    ++s_->stops;
  }
  bool wait(Duration) override { return true; }

 private:
  std::shared_ptr<Script> s_;
};

class ScriptedEngine : public Engine {
 public:
  explicit ScriptedEngine(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  Result<std::unique_ptr<Config>> load(const std::string& doc) override {
    std::lock_guard lock(s_->mu);
    s_->documents.push_back(doc);
    if (s_->loadErr) return fail(*s_->loadErr);
    return std::make_unique<Config>();
  }
  Result<std::unique_ptr<Instance>> create(const Context&, std::unique_ptr<Config>) override {
    if (s_->onCreate) s_->onCreate();
    {
      std::lock_guard lock(s_->mu);
      if (s_->createErr) return fail(*s_->createErr);
    }
    return std::unique_ptr<Instance>(new ScriptedInstance(s_));
  }

 private:
  std::shared_ptr<Script> s_;
};

protocol::VPNCredential credential() {
  protocol::VPNCredential c;
  c.Provider = "nebula";
  c.Hub = "aoe1-vn1";
  c.IP = "10.77.1.10";
  c.Password = "secret";
  c.Nebula = protocol::NebulaConfig{.CA = "CA", .Cert = "CERT", .Lighthouse = kLH,
                                    .Endpoints = {"lh.example:4242", "192.0.2.1:4242"}, .Group = "aoe1-vn1"};
  return c;
}

class NebulaTest : public ::testing::Test {
 protected:
  NebulaTest()
      : script_(std::make_shared<Script>()),
        net_(Nebula::Deps{
            .engine = std::make_shared<ScriptedEngine>(script_),
            .resolver = [](const Context&, const std::string&) -> Result<std::vector<std::string>> {
              return std::vector<std::string>{"2001:db8::1", "203.0.113.5"};
            },
            .clock = &clock_,
            .prepare = [this](const Context&) -> vln::Status {
              ++prepares_;
              if (prepareErr_) return fail(*prepareErr_);
              return {};
            },
            .prioritize = [this](const Context&, const std::string& adapter) -> vln::Status {
              std::lock_guard lock(script_->mu);
              prioritized_.push_back(adapter);
              // The engine runs by now: the adapter is its.
              EXPECT_EQ(script_->instances, 1);
              if (prioritizeErr_) return fail(*prioritizeErr_);
              return {};
            }}) {}

  vln::Status connect(std::vector<std::string>* said = nullptr, const Context& ctx = background()) {
    return net_.Connect(ctx, credential(), [&](const std::string& s) {
      if (said) said->push_back(s);
    });
  }
  int instances() {
    std::lock_guard lock(script_->mu);
    return script_->instances;
  }

  ManualClock clock_;
  std::shared_ptr<Script> script_;
  std::atomic<int> prepares_{0};
  std::optional<Error> prepareErr_;
  std::vector<std::string> prioritized_;  // under script_->mu
  std::optional<Error> prioritizeErr_;
  Nebula net_;
};

TEST_F(NebulaTest, PublicKeyIs44CharactersOf32Bytes) {
  auto k = net_.PublicKey();
  EXPECT_EQ(k.size(), 44u);
  auto raw = base64Decode(k);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 32u);
  EXPECT_NE(Nebula(Nebula::Deps{std::make_shared<ScriptedEngine>(script_), {}, nullptr, {}, {}}).PublicKey(), k);
}

TEST_F(NebulaTest, ConnectsThroughEveryStepWhenTheLighthouseAnswers) {
  script_->lighthouse(true);
  std::vector<std::string> said;
  ASSERT_TRUE(connect(&said));
  EXPECT_EQ(said, (std::vector<std::string>{"Đang khởi động mạng kết nối trực tiếp…", "Đang ưu tiên card mạng LangVelmora…",
                                            "Đang kết nối máy chủ điều phối…",
                                            "Đã vào mạng (kết nối trực tiếp giữa người chơi)"}));
  // The document carries our key, the resolved lighthouse and the adapter.
  ASSERT_EQ(script_->documents.size(), 1u);
  const auto& doc = script_->documents[0];
  EXPECT_NE(doc.find("NEBULA X25519 PRIVATE KEY"), std::string::npos);
  EXPECT_NE(doc.find("'203.0.113.5:4242'"), std::string::npos) << doc;
  EXPECT_NE(doc.find("'192.0.2.1:4242'"), std::string::npos);
  EXPECT_NE(doc.find("dev: 'LangVelmora'"), std::string::npos);
  // The adapter the document names is the one put first.
  EXPECT_EQ(prioritized_, std::vector<std::string>{"LangVelmora"});
  auto st = net_.State(background());
  EXPECT_EQ(st, (Status{true, "nebula", "aoe1-vn1", "10.77.1.10", "Kết nối trực tiếp (chưa có người chơi nào)"}));
  // A second Connect replaces the first engine.
  ASSERT_TRUE(connect());
  EXPECT_EQ(instances(), 1);
  ASSERT_TRUE(net_.Disconnect(background()));
  EXPECT_EQ(instances(), 0);
  EXPECT_EQ(net_.State(background()), (Status{false, "nebula", "", "", ""}));
  ASSERT_TRUE(net_.Disconnect(background()));
}

TEST_F(NebulaTest, FailuresBeforeTheEngineTouchNothing) {
  script_->lighthouse(true);
  ASSERT_TRUE(connect());
  auto c = credential();
  c.Nebula.reset();
  auto r = net_.Connect(background(), c, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "máy chủ không gửi cấu hình kết nối trực tiếp");
  c = credential();
  c.Nebula->Lighthouse = "lighthouse";
  r = net_.Connect(background(), c, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("địa chỉ máy chủ điều phối không hợp lệ: ")) << r.error().text();
  prepareErr_ = Error("không tìm thấy chương trình mạng nebula");
  r = connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "không tìm thấy chương trình mạng nebula");
  // The running engine was left alone throughout.
  EXPECT_EQ(instances(), 1);
  EXPECT_TRUE(net_.State(background()).Connected);
}

TEST_F(NebulaTest, EngineFailuresCarryTheirTexts) {
  struct Case {
    std::optional<Error> Script::*which;
    std::string want;
  } cases[] = {
      {&Script::loadErr, "cấu hình mạng không hợp lệ: bad yaml"},
      {&Script::createErr, "không tạo được card mạng ảo (cần quyền Administrator): bad yaml"},
      {&Script::startErr, "bad yaml"},
  };
  for (const auto& c : cases) {
    script_->loadErr = script_->createErr = script_->startErr = std::nullopt;
    (*script_).*c.which = Error("bad yaml");
    auto r = connect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_EQ(instances(), 0);
    EXPECT_FALSE(net_.State(background()).Connected);
  }
  // An adapter that cannot be put first stops the engine that made it.
  script_->loadErr = script_->createErr = script_->startErr = std::nullopt;
  script_->lighthouse(true);
  prioritizeErr_ = Error("không tìm thấy card mạng 'LangVelmora'");
  const int stopsBefore = script_->stops;
  auto r = connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "không tìm thấy card mạng 'LangVelmora'");
  EXPECT_EQ(instances(), 0);
  EXPECT_EQ(script_->stops, stopsBefore + 1);
  EXPECT_FALSE(net_.State(background()).Connected);
}

TEST_F(NebulaTest, ALighthouseThatNeverAnswersFailsAfterTwentySeconds) {
  std::thread t([&] {
    auto r = connect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "không kết nối được máy chủ điều phối. Hãy kiểm tra mạng, hoặc tường lửa/router có chặn UDP không");
  });
  // 300-ms steps until the deadline; one step short it still waits.
  for (int i = 0; i < 66; ++i) {
    ASSERT_TRUE(clock_.await_sleepers(1, background()));
    clock_.advance(300ms);
  }
  ASSERT_TRUE(clock_.await_sleepers(1, background()));
  EXPECT_EQ(net_.State(background()).Detail, "Đang kết nối…");
  clock_.advance(300ms);
  t.join();
  EXPECT_EQ(instances(), 0);
}

TEST_F(NebulaTest, ACancelledWaitStopsTheEngine) {
  auto [ctx, cancel] = with_cancel(background());
  std::thread t([&, ctx = ctx] {
    auto r = connect(nullptr, ctx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(errors::is(r.error(), kCanceled));
  });
  ASSERT_TRUE(clock_.await_sleepers(1, background()));
  cancel();
  t.join();
  EXPECT_EQ(instances(), 0);
}

TEST_F(NebulaTest, StatusDuringConnectAnswersAtOnce) {
  testing::Latch inCreate(1), release(1);
  script_->onCreate = [&] {
    inCreate.count_down();
    release.wait();
  };
  script_->lighthouse(true);
  std::thread t([&] { EXPECT_TRUE(connect()); });
  inCreate.wait();
  EXPECT_EQ(net_.State(background()), (Status{false, "nebula", "", "", "Đang kết nối…"}));
  EXPECT_FALSE(net_.Relayed("10.77.1.11"));
  net_.WarmUp("10.77.1.11");
  release.count_down();
  t.join();
  EXPECT_TRUE(script_->tunnels.empty());
}

// The engine takes a while to answer; a status asked meanwhile by someone
// else is not a connection attempt and must not read like one.
TEST_F(NebulaTest, AStatusAskedDuringAnotherWaitsForItsAnswer) {
  script_->lighthouse(true);
  ASSERT_TRUE(connect());
  testing::Latch inList(1), release(1);
  std::atomic<bool> held{false};
  script_->onList = [&] {
    if (held.exchange(true)) return;
    inList.count_down();
    release.wait();
  };
  Status first;
  std::thread a([&] { first = net_.State(background()); });
  inList.wait();
  auto second = std::async(std::launch::async, [&] { return net_.State(background()); });
  // The second may answer at once only with the truth; give it the chance
  // to answer while the first is still inside the engine.
  for (int i = 0; i < 50 && second.wait_for(1ms) == std::future_status::timeout; ++i) {
  }
  release.count_down();
  a.join();
  const Status want{true, "nebula", "aoe1-vn1", "10.77.1.10", "Kết nối trực tiếp (chưa có người chơi nào)"};
  EXPECT_EQ(first, want);
  EXPECT_EQ(second.get(), want);
}

TEST_F(NebulaTest, StatusCountsDirectAndRelayedPeers) {
  script_->lighthouse(true);
  ASSERT_TRUE(connect());
  script_->peer("10.77.1.11", false);
  script_->peer("10.77.1.12", false);
  script_->peer("10.77.1.13", true);
  EXPECT_EQ(net_.State(background()).Detail, "Trực tiếp với 2 người, qua máy chủ với 1 người");
  EXPECT_TRUE(net_.Relayed("10.77.1.13"));
  EXPECT_FALSE(net_.Relayed("10.77.1.12"));
  EXPECT_FALSE(net_.Relayed("10.77.1.99"));
  EXPECT_FALSE(net_.Relayed("not an address"));

  {
    std::lock_guard lock(script_->mu);
    script_->hosts.erase(script_->hosts.begin() + 1, script_->hosts.begin() + 3);
  }
  EXPECT_EQ(net_.State(background()).Detail, "Trực tiếp với 0 người, qua máy chủ với 1 người");

  // A tunnel without a virtual address still counts as a peer.
  {
    std::lock_guard lock(script_->mu);
    script_->hosts.push_back(HostInfo{{}, "192.0.2.3:1", {}});
  }
  EXPECT_EQ(net_.State(background()).Detail, "Trực tiếp với 1 người, qua máy chủ với 1 người");

  // The lighthouse reached only through a relay does not count as reached.
  script_->lighthouse(false);
  auto st = net_.State(background());
  EXPECT_FALSE(st.Connected);
  EXPECT_EQ(st.Detail, "Mất kết nối máy chủ điều phối, đang thử lại…");

  {
    std::lock_guard lock(script_->mu);
    script_->started = false;
  }
  st = net_.State(background());
  EXPECT_FALSE(st.Connected);
  EXPECT_EQ(st.Detail, "Mạng kết nối trực tiếp đã dừng, hãy rời kênh rồi vào lại");
}

TEST_F(NebulaTest, WarmUpOpensTunnelsToOthersOnly) {
  script_->lighthouse(true);
  net_.WarmUp("10.77.1.11");  // nothing runs yet
  ASSERT_TRUE(connect());
  EXPECT_EQ(warmUpOf(&net_), &net_);
  net_.WarmUp("10.77.1.10");  // our own address
  net_.WarmUp("nonsense");
  net_.WarmUp("10.77.1.11");
  EXPECT_EQ(script_->tunnels, std::vector<std::string>{"10.77.1.11"});
}

}  // namespace
}  // namespace vln::vpn::nebula
