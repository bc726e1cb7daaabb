// A busy or hostile client cannot stall or skew the server: password checks
// run outside the community's lock, logins and sponsor impression reports
// are limited per client address, and an address's impressions count once
// per interval. The limits run on a manual clock.

#include "fixture.h"

namespace vln::devserver::testing {
namespace {

using std::chrono::milliseconds;

TEST(AddressKey, IPv6ByItsSlash64AndMappedIPv4AsIPv4) {
  struct Case {
    const char* address;
    const char* key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::9", "2001:db8:1:3::/64"},
      {"", ""},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(addressKey(c.address), c.key) << c.address;
}

TEST(RateLimiter, ABurstThenOneTokenPerIntervalForEachKey) {
  ManualClock clock;
  RateLimiter limiter(RateLimit{.burst = 3, .every = 10s}, clock);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.take("a"), milliseconds(0)) << i;
  EXPECT_EQ(limiter.take("a"), milliseconds(10000));
  EXPECT_EQ(limiter.take("b"), milliseconds(0)) << "each key has its own bucket";

  clock.advance(4s);
  EXPECT_EQ(limiter.take("a"), milliseconds(6000)) << "a refusal takes nothing";
  clock.advance(6s);
  EXPECT_EQ(limiter.take("a"), milliseconds(0));
  EXPECT_EQ(limiter.take("a"), milliseconds(10000));

  // A long pause refills the burst, never more; keys quiet for a whole
  // refill are forgotten.
  EXPECT_EQ(limiter.tracked(), 2u);
  clock.advance(1h);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.take("a"), milliseconds(0)) << i;
  EXPECT_GT(limiter.take("a"), milliseconds(0));
  EXPECT_EQ(limiter.tracked(), 1u) << "b was quiet for the hour";
  clock.advance(29s);
  EXPECT_EQ(limiter.take("c"), milliseconds(0));
  EXPECT_EQ(limiter.tracked(), 2u);

  RateLimiter off(RateLimit{}, clock);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(off.take("a"), milliseconds(0));
}

TEST(OncePer, EachPairOncePerInterval) {
  ManualClock clock;
  OncePer seen(60s, clock);
  EXPECT_TRUE(seen.due("a", 1));
  seen.mark("a", 1);
  EXPECT_FALSE(seen.due("a", 1));
  EXPECT_TRUE(seen.due("b", 1));
  EXPECT_TRUE(seen.due("a", 2));
  clock.advance(59s);
  EXPECT_FALSE(seen.due("a", 1));
  clock.advance(1s);
  EXPECT_TRUE(seen.due("a", 1));
  EXPECT_EQ(seen.tracked(), 0u) << "pairs whose interval has passed are dropped";
}

TEST(RateLimited, A429WithRetryAfterInWholeSeconds) {
  Response r = rateLimited(milliseconds(2500), "bạn đã đăng nhập");
  EXPECT_EQ(r.status, 429);
  auto e = protocol::decode<protocol::ErrorResponse>(r.body);
  ASSERT_TRUE(e) << r.body;
  EXPECT_EQ(e->Code, "rate_limited");
  EXPECT_EQ(e->Message, "bạn đã đăng nhập quá nhiều lần, hãy thử lại sau 3 giây");
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "3"}}));
  EXPECT_EQ(rateLimited(milliseconds(10), "x").headers[0].second, "1");
}

// ---------------------------------------------------------------------------

// A password check held in the middle by the test.
class SlowLoginTest : public DevServerTest {
 protected:
  void SetUp() override {
    onSlowStep_ = [this](std::string_view step) { gate_(step); };
    start();
  }
  void TearDown() override {
    gate_.release();
    DevServerTest::TearDown();
  }
  StepGate gate_{"hash"};
};

TEST_F(SlowLoginTest, WhileAPasswordIsCheckedEveryOtherRequestGoesOn) {
  Player& other = login("player2");
  gate_.arm();  // holds the next check only
  auto guesser = client();
  Result<protocol::AuthResponse> wrong = fail("not sent");
  HeldRequest held(gate_, [&] { wrong = guesser->api.Login(ctx(), {.Username = "player1", .Password = "đoán bừa"}); });
  ASSERT_TRUE(gate_.waitEntered());

  // The wrong login is inside its password check now; the others answer.
  auto boot = other.api.Bootstrap(ctx());
  EXPECT_TRUE(boot) << boot.error().text();
  auto rooms = other.api.Rooms(ctx(), 1);
  EXPECT_TRUE(rooms) << rooms.error().text();
  connect(other);  // a WebSocket upgrade
  // Another login runs its own check meanwhile.
  Player& admin = login("admin");
  EXPECT_EQ(admin.user.Username, "admin");

  held.finish();
  EXPECT_EQ(errCode(wrong), "401 unauthorized");
}

// Logins limited to a burst of 3, then one per 10 seconds.
class LoginLimitTest : public DevServerTest {
 protected:
  void SetUp() override {
    loginLimit_ = RateLimit{.burst = 3, .every = 10s};
    start();
  }
};

TEST_F(LoginLimitTest, ABurstOfLoginsFromOneAddressIsRefusedUntilItsPaceAllows) {
  auto p = client();
  auto attempt = [&](const std::string& password) {
    return p->api.Login(ctx(), {.Username = "player1", .Password = password});
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(errCode(attempt("sai " + std::to_string(i))), "401 unauthorized") << i;
  // Over the limit even the right password is not checked.
  auto limited = attempt(seeds_["player1"].password);
  EXPECT_EQ(errCode(limited), "429 rate_limited");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().text(), "bạn đã đăng nhập quá nhiều lần, hãy thử lại sau 10 giây");

  // Another machine is not held back by this one.
  std::string body = Json{{"username", "player2"}, {"password", seeds_["player2"].password}}.dump();
  EXPECT_EQ(rawHTTP("POST", "/api/v1/auth/login", body, "", {}, "127.0.0.2").first, 200);

  // Other endpoints of the limited address still answer.
  EXPECT_TRUE(p->api.CheckUpdate(ctx()));

  clock_.advance(9s);
  EXPECT_EQ(errCode(attempt(seeds_["player1"].password)), "429 rate_limited");
  clock_.advance(1s);
  auto in = attempt(seeds_["player1"].password);
  ASSERT_TRUE(in) << in.error().text();
  EXPECT_EQ(in->User.Username, "player1");
  EXPECT_EQ(errCode(attempt(seeds_["player1"].password)), "429 rate_limited");

  // After a quiet while the whole burst is back.
  clock_.advance(30s);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(attempt(seeds_["player1"].password)) << i;
  EXPECT_EQ(errCode(attempt(seeds_["player1"].password)), "429 rate_limited");
}

// Impression reports limited to a burst of 3, then one per 10 seconds.
class AdsSeenTest : public DevServerTest {
 protected:
  void SetUp() override {
    adsSeenLimit_ = RateLimit{.burst = 3, .every = 10s};
    start();
  }

  int64_t seen(int64_t id) {
    auto db = Db::open(dir_.path() / "data" / "devserver.db");
    EXPECT_TRUE(db);
    if (!db) return -1;
    auto st = (*db)->prepare("SELECT seen FROM ads WHERE id = ?", {id});
    EXPECT_TRUE(st && st->step().value_or(false));
    return st ? st->integer(0) : -1;
  }
};

TEST_F(AdsSeenTest, EachAddressCountsAnEntryOncePerMinuteAndReportsAtItsPace) {
  auto page = client();  // the login screen: no session
  auto cfg = protocol::decode<protocol::UIConfig>(page->api.Raw(ctx(), "GET", "/ui", std::nullopt).value_or("null"));
  ASSERT_TRUE(cfg && cfg->Ads.size() >= 2);
  const int64_t a = cfg->Ads[0].ID, b = cfg->Ads[1].ID;
  auto report = [&](const Json& ids) { return page->api.Raw(ctx(), "POST", "/ads/seen", Json{{"ids", ids}}); };

  ASSERT_TRUE(report(Json::array({a, a, b, 999999})));
  EXPECT_EQ(seen(a), 1);
  EXPECT_EQ(seen(b), 1);
  ASSERT_TRUE(report(Json::array({a, b})));
  EXPECT_EQ(seen(a), 1) << "the same address within the minute";
  EXPECT_EQ(seen(b), 1);

  // Another machine's impression is its own.
  std::string body = Json{{"ids", Json::array({a})}}.dump();
  EXPECT_EQ(rawHTTP("POST", "/api/v1/ads/seen", body, "", {}, "127.0.0.2").first, 200);
  EXPECT_EQ(seen(a), 2);

  // The third report of this address is its burst's last; the fourth is
  // refused and counts nothing.
  ASSERT_TRUE(report(Json::array({a})));
  auto limited = report(Json::array({a}));
  EXPECT_EQ(errCode(limited), "429 rate_limited");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().text(), "bạn đã gửi lượt xem quá nhiều lần, hãy thử lại sau 10 giây");

  // A minute on: the pace allows reports again and the entries count again.
  clock_.advance(60s);
  ASSERT_TRUE(report(Json::array({a, b})));
  EXPECT_EQ(seen(a), 3);
  EXPECT_EQ(seen(b), 2);
}

}  // namespace
}  // namespace vln::devserver::testing
