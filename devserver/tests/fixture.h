// The fixture of the server tests: a server on a free loopback port with a
// fresh data folder, driven by the project's own REST and realtime clients.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "api/client.h"
#include "api/realtime.h"
#include "base/clock.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "community.h"
#include "db.h"
#include "server.h"
#include "testing/tempdir.h"

namespace vln::devserver::testing {


using namespace std::chrono_literals;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

constexpr auto kWait = 5s;

// Messages one user's realtime client received, waited on by type.
class Inbox {
 public:
  void push(const protocol::WSMessage& m) {
    std::lock_guard lock(mu_);
    types_.push_back(m.Type);
    msgs_.push_back(m);
    cv_.notify_all();
  }
  void state(bool up) {
    std::lock_guard lock(mu_);
    up_ = up;
    cv_.notify_all();
  }
  // Whether a message of that type ever arrived (taken out or not).
  bool received(const std::string& type) {
    std::lock_guard lock(mu_);
    return std::find(types_.begin(), types_.end(), type) != types_.end();
  }
  bool waitUp() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return up_; });
  }
  // The data of the first message of that type (taken out, with those
  // before it).
  std::optional<Json> nextRaw(const std::string& type) {
    std::unique_lock lock(mu_);
    std::optional<Json> found;
    cv_.wait_for(lock, kWait, [&] {
      while (!msgs_.empty()) {
        protocol::WSMessage m = msgs_.front();
        msgs_.pop_front();
        if (m.Type == type) {
          found = m.Data.value_or(Json());
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The first message of that type (taken out, with those before it) whose
  // data satisfies pred.
  template <protocol::Record T>
  std::optional<T> next(const std::string& type, const std::function<bool(const T&)>& pred = nullptr) {
    std::unique_lock lock(mu_);
    std::optional<T> found;
    cv_.wait_for(lock, kWait, [&] {
      while (!msgs_.empty()) {
        protocol::WSMessage m = msgs_.front();
        msgs_.pop_front();
        if (m.Type != type) continue;
        T v;
        if (!m.Data || !protocol::fromJson(*m.Data, v)) continue;
        if (pred && !pred(v)) continue;
        found = v;
        return true;
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<protocol::WSMessage> msgs_;
  std::vector<std::string> types_;
  bool up_ = false;
};

// Holds the first slow step of one kind ("hash", "sign") after arm() until
// released, to show what the server does while a request is in the middle
// of it.
class StepGate {
 public:
  explicit StepGate(std::string step) : step_(std::move(step)) {}

  void arm() {
    std::lock_guard lock(mu_);
    armed_ = true;
  }
  // The server's hook (Options::onSlowStep).
  void operator()(std::string_view step) {
    std::unique_lock lock(mu_);
    if (!armed_ || step != step_ || entered_) return;
    entered_ = true;
    cv_.notify_all();
    // Bounded, so a server that lets nothing else through still lets the
    // test end (and fail).
    cv_.wait_for(lock, 30s, [&] { return released_; });
  }
  bool waitEntered() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  const std::string step_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false, entered_ = false, released_ = false;
};

// A request run on a thread of its own while a gate holds it: finish()
// (or leaving the scope, after a failed assertion too) opens the gate and
// waits for the request to end.
class HeldRequest {
 public:
  HeldRequest(StepGate& gate, std::function<void()> fn) : gate_(gate), t_(std::move(fn)) {}
  ~HeldRequest() { finish(); }
  void finish() {
    gate_.release();
    if (t_.joinable()) t_.join();
  }

 private:
  StepGate& gate_;
  std::thread t_;
};

struct Player {
  std::string token;
  api::Client api;
  protocol::User user;
  Inbox inbox;
  std::unique_ptr<realtime::Client> rt;

  ~Player() {
    if (rt) {
      rt->Stop();
      rt->Wait();
    }
  }
};

inline const api::APIError* apiError(const Error& e) { return errors::as<api::APIError>(e); }

class DevServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    players_.clear();
    stop();
  }

  void start() {
    auto c = Community::open(Options{.dataDir = dir_.path() / "data",
                                     .publicURL = "http://dev.example",
                                     .onSeed = [this](const SeedAccount& s) { seeds_[s.username] = s; },
                                     .now = [this] {
                                       return std::chrono::duration_cast<std::chrono::seconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count() +
                                              skew_.load();
                                     },
                                     .overlay = overlay_,
                                     .softether = softether_,
                                     .clock = &clock_,
                                     .loginLimit = loginLimit_.value_or(Options{}.loginLimit),
                                     .adsSeenLimit = adsSeenLimit_.value_or(Options{}.adsSeenLimit),
                                     .adsSeenInterval = Options{}.adsSeenInterval,
                                     .onSlowStep = onSlowStep_});
    ASSERT_TRUE(c) << c.error().text();
    community_ = std::move(*c);
    auto s = Server::start(*community_, "127.0.0.1:0");
    ASSERT_TRUE(s) << s.error().text();
    server_ = std::move(*s);
    base_ = "http://127.0.0.1:" + std::to_string(server_->port());
  }
  void stop() {
    server_.reset();
    community_.reset();
  }

  std::unique_ptr<Player> client() {
    auto p = std::make_unique<Player>();
    p->api.BaseURL = [this] { return base_; };  // follows a restart on a new port
    p->api.Token = [t = p.get()] { return t->token; };
    return p;
  }

  Player& login(const std::string& name, std::optional<std::string> password = std::nullopt) {
    auto p = client();
    auto resp = p->api.Login(ctx(), {.Username = name, .Password = password.value_or(seeds_[name].password)});
    EXPECT_TRUE(resp) << name << ": " << (resp ? "" : resp.error().text());
    if (resp) {
      p->token = resp->Token;
      p->user = resp->User;
    }
    players_.push_back(std::move(p));
    return *players_.back();
  }

  // Connects the player's realtime client and waits until it is up.
  void connect(Player& p) {
    p.rt = std::make_unique<realtime::Client>();
    p.rt->BaseURL = base_;
    p.rt->Token = p.token;
    p.rt->handshakeTimeout = 3s;
    p.rt->OnMessage = [&p](const protocol::WSMessage& m) { p.inbox.push(m); };
    p.rt->OnState = [&p](bool up) { p.inbox.state(up); };
    p.rt->Start();
    ASSERT_TRUE(p.inbox.waitUp());
  }

  Context ctx() { return with_timeout(background(), 10s).first; }

  protocol::JoinChannelResponse join(Player& p, int64_t channel = 1) {
    auto r = p.api.Join(ctx(), channel, {});
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r.value_or(protocol::JoinChannelResponse{});
  }

  // Joins with a fresh overlay key, as a client does when the server
  // issues real overlay credentials. Gives the answer and the key pair.
  std::pair<Result<protocol::JoinChannelResponse>, crypto::X25519KeyPair> joinWithNewKey(Player& p, int64_t channel) {
    auto key = crypto::x25519Generate();
    EXPECT_TRUE(key);
    if (!key) return {fail(key.error()), {}};
    std::string pub(reinterpret_cast<const char*>(key->publicKey.data()), key->publicKey.size());
    return {p.api.Join(ctx(), channel, {.NebulaPublicKey = base64Encode(pub)}), *key};
  }

  // One raw HTTP exchange, for what the REST client never sends; from: the
  // loopback address it comes from (another client machine, as the server
  // sees it).
  std::pair<int, std::string> rawHTTP(const std::string& method, const std::string& target, const std::string& body,
                                      const std::string& token = "",
                                      const std::vector<std::pair<std::string, std::string>>& extra = {},
                                      const std::string& from = "") {
    net::io_context ioc;
    beast::tcp_stream s(ioc);
    if (!from.empty()) {
      s.socket().open(tcp::v4());
      s.socket().bind(tcp::endpoint(net::ip::make_address(from), 0));
    }
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->port()));
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    req.set(bhttp::field::content_type, "application/json");
    if (!token.empty()) req.set(bhttp::field::authorization, "Bearer " + token);
    for (const auto& [n, v] : extra) req.set(n, v);
    req.body() = body;
    req.prepare_payload();
    beast::error_code ec;
    bhttp::write(s, req, ec);
    beast::flat_buffer buf;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(s, buf, res, ec);
    return {static_cast<int>(res.result_int()), res.body()};
  }

  vln::testing::TempDir dir_;
  std::map<std::string, SeedAccount> seeds_;
  std::unique_ptr<Community> community_;
  std::unique_ptr<Server> server_;
  std::string base_;
  std::vector<std::unique_ptr<Player>> players_;
  std::atomic<int64_t> skew_{0};  // seconds the community's minute clock runs ahead
  std::optional<OverlayOptions> overlay_;  // set before start() for real overlay credentials
  std::optional<SoftEtherOptions> softether_;  // set before start() for SoftEther credentials
  ManualClock clock_;                      // the per-address limits' clock
  // Set before start(): limits other than the server's own, and a hook on
  // the server's slow steps.
  std::optional<RateLimit> loginLimit_, adsSeenLimit_;
  std::function<void(std::string_view)> onSlowStep_;
};

// "<status> <code>" of a refusal, for compact expectations.
inline std::string errCode(const Status& st) {
  if (st) return "<no error>";
  auto* e = apiError(st.error());
  return e ? std::to_string(e->Status) + " " + e->Response.Code : "<not an api error: " + st.error().text() + ">";
}
template <class T>
std::string errCode(const Result<T>& r) {
  if (r) return "<no error>";
  auto* e = apiError(r.error());
  return e ? std::to_string(e->Status) + " " + e->Response.Code : "<not an api error: " + r.error().text() + ">";
}

}  // namespace vln::devserver::testing
