// The page's social endpoints, reached the way the page reaches them: raw
// JSON through the REST client.
#include <algorithm>
#include <set>

#include "base/crypto.h"
#include "fixture.h"

namespace vln::devserver {
namespace {

using namespace vln::devserver::testing;

Json call(Player& p, const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt) {
  auto r = p.api.Raw(background(), method, path, body);
  EXPECT_TRUE(r) << method << " " << path << ": " << (r ? "" : r.error().text());
  if (!r) return Json();
  return parseJson(*r).value_or(Json());
}

std::string refusal(Player& p, const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt) {
  return errCode(p.api.Raw(background(), method, path, body));
}

TEST_F(DevServerTest, FriendRequestsAcceptAndRemove) {
  Player& a = login("player1");
  Player& b = login("player2");
  connect(b);
  const std::string toB = "/friends/" + std::to_string(b.user.ID);
  const std::string toA = "/friends/" + std::to_string(a.user.ID);

  EXPECT_EQ(call(a, "GET", "/friends"), Json::array());
  call(a, "POST", toB);
  auto mine = call(a, "GET", "/friends");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["user_id"], b.user.ID);
  EXPECT_EQ(mine[0]["status"], "outgoing");
  EXPECT_EQ(mine[0]["online"], true);  // b's realtime client is connected
  auto theirs = call(b, "GET", "/friends");
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0]["status"], "incoming");
  EXPECT_EQ(theirs[0]["online"], false);
  // b hears of the request over the realtime channel.
  EXPECT_TRUE(b.inbox.nextRaw("friends"));

  call(b, "POST", toA);
  EXPECT_EQ(call(a, "GET", "/friends")[0]["status"], "friend");
  EXPECT_EQ(call(b, "GET", "/users/" + std::to_string(a.user.ID))["friend"], "friend");

  // Where the friend is shows in the list.
  join(b);
  auto room = b.api.CreateRoom(background(), {.Name = "Phòng B", .MaxPlayers = 2});
  ASSERT_TRUE(room);
  auto listed = call(a, "GET", "/friends")[0];
  EXPECT_EQ(listed["room"], "Phòng B");
  EXPECT_EQ(listed["playing"], false);
  EXPECT_TRUE(listed.contains("channel"));

  call(a, "DELETE", toB);
  EXPECT_EQ(call(a, "GET", "/friends"), Json::array());
  EXPECT_EQ(call(b, "GET", "/friends"), Json::array());

  EXPECT_EQ(refusal(a, "POST", toA), "400 bad_request");
  EXPECT_EQ(refusal(a, "POST", "/friends/999999"), "404 not_found");
}

TEST_F(DevServerTest, SearchProfilesAndLeaderboard) {
  Player& a = login("player1");
  auto hits = call(a, "GET", "/users/search?q=play");
  ASSERT_EQ(hits.size(), 1u);  // the viewer is left out
  EXPECT_EQ(hits[0]["name"], "player2");
  EXPECT_EQ(call(a, "GET", "/users/search?q=p"), Json::array());
  // LIKE wildcards in the query match themselves only.
  EXPECT_EQ(call(a, "GET", "/users/search?q=%25%25"), Json::array());
  EXPECT_EQ(call(a, "GET", "/users/search?q=__"), Json::array());

  auto admin = call(a, "GET", "/users/search?q=adm");
  ASSERT_EQ(admin.size(), 1u);
  auto prof = call(a, "GET", "/users/" + std::to_string(admin[0]["user_id"].get<int64_t>()));
  EXPECT_EQ(prof["name"], "admin");
  EXPECT_EQ(prof["role"], "admin");
  EXPECT_EQ(prof["friend"], "");
  EXPECT_EQ(prof["stats"]["rating"], 1000);
  EXPECT_EQ(prof["stats"]["rank"], 0);
  EXPECT_EQ(prof["stats"]["games"], 0);
  EXPECT_EQ(prof["recent"], Json::array());
  EXPECT_TRUE(parseRFC3339(prof["created_at"].get<std::string>()));
  EXPECT_EQ(refusal(a, "GET", "/users/999999"), "404 not_found");

  // Nobody has played a rated game yet.
  EXPECT_EQ(call(a, "GET", "/leaderboard?limit=100"), Json::array());
  EXPECT_EQ(refusal(a, "GET", "/leaderboard?limit=x"), "400 bad_request");
}

TEST_F(DevServerTest, PrivateMessagesBetweenFriendsOnly) {
  Player& a = login("player1");
  Player& b = login("player2");
  connect(b);
  const std::string dmB = "/chat/dm/" + std::to_string(b.user.ID);
  EXPECT_EQ(refusal(a, "POST", dmB, Json::object({{"text", "chào"}})), "403 forbidden");
  EXPECT_EQ(refusal(a, "GET", dmB + "?after=0"), "403 forbidden");

  call(a, "POST", "/friends/" + std::to_string(b.user.ID));
  call(b, "POST", "/friends/" + std::to_string(a.user.ID));
  auto sent = call(a, "POST", dmB, Json::object({{"text", " chào bạn "}}));
  protocol::ChatMessage msg;
  ASSERT_TRUE(protocol::fromJson(sent, msg));
  EXPECT_EQ(msg.Text, "chào bạn");
  const std::string scope = "dm:" + std::to_string(std::min(a.user.ID, b.user.ID)) + ":" + std::to_string(std::max(a.user.ID, b.user.ID));
  EXPECT_EQ(msg.Scope, scope);
  auto live = b.inbox.next<protocol::ChatMessage>("chat");
  ASSERT_TRUE(live);
  EXPECT_EQ(*live, msg);

  auto h = call(b, "GET", "/chat/dm/" + std::to_string(a.user.ID) + "?after=0");
  protocol::ChatHistory hist;
  ASSERT_TRUE(protocol::fromJson(h, hist));
  ASSERT_EQ(hist.Messages.size(), 1u);
  EXPECT_EQ(hist.Messages[0], msg);
  EXPECT_EQ(refusal(a, "POST", dmB, Json::object({{"text", 5}})), "400 bad_request");
  EXPECT_EQ(refusal(a, "POST", dmB, Json::object({{"text", "  "}})), "400 bad_request");
}

TEST_F(DevServerTest, ReportsAreCheckedAndStored) {
  Player& a = login("player1");
  Player& b = login("player2");
  auto ok = Json::object({{"user_id", b.user.ID}, {"reason", "afk"}, {"detail", "bỏ trận"}, {"match_id", 0}});
  call(a, "POST", "/reports", ok);
  auto bad = ok;
  bad["reason"] = "boring";
  EXPECT_EQ(refusal(a, "POST", "/reports", bad), "400 bad_request");
  bad = ok;
  bad["user_id"] = "2";
  EXPECT_EQ(refusal(a, "POST", "/reports", bad), "400 bad_request");
  bad = ok;
  bad["detail"] = std::string(301, 'x');
  EXPECT_EQ(refusal(a, "POST", "/reports", bad), "400 bad_request");
  bad = ok;
  bad["user_id"] = a.user.ID;
  EXPECT_EQ(refusal(a, "POST", "/reports", bad), "400 bad_request");

  auto db = Db::open(dir_.path() / "data" / "devserver.db");
  ASSERT_TRUE(db);
  auto st = (*db)->prepare("SELECT reporter_id, user_id, reason, detail FROM reports");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->integer(0), a.user.ID);
  EXPECT_EQ(st->integer(1), b.user.ID);
  EXPECT_EQ(st->text(2), "afk");
  EXPECT_EQ(st->text(3), "bỏ trận");
  EXPECT_FALSE(st->step().value_or(true));
}

TEST_F(DevServerTest, PageConfigurationAndAdImpressions) {
  auto anon = client();
  auto raw = anon->api.Raw(background(), "GET", "/ui", std::nullopt);
  ASSERT_TRUE(raw) << raw.error().text();
  auto cfg = protocol::decode<protocol::UIConfig>(*raw);
  ASSERT_TRUE(cfg) << *raw;
  EXPECT_FALSE(cfg->Version.empty());
  EXPECT_EQ(cfg->Config["match_auto_confirm_min"], "15");
  EXPECT_EQ(cfg->Config["popup_delay_sec"], "120");
  EXPECT_EQ(cfg->Config["net_poll_sec"], "3");
  EXPECT_EQ(cfg->Config["ad_rotate_sec"], "20");
  EXPECT_FALSE(cfg->Layout.has_value());

  // The seeds hold an entry in every placement and of every kind, with the
  // optional parts of an entry each used once.
  std::set<std::string> placements, kinds;
  for (const auto& ad : cfg->Ads) {
    placements.insert(ad.Placement);
    kinds.insert(ad.Kind);
    if (ad.Kind == "links") {
      EXPECT_EQ(ad.Items, (std::vector<std::string>{"Diễn đàn", "Hướng dẫn", "Luật chơi"}));
    }
    if (ad.Placement == "popup") {
      EXPECT_EQ(ad.DailyCap, 1);
    }
    if (ad.Kind == "ticker") {
      EXPECT_FALSE(ad.StartsAt.isZero());
      EXPECT_GT(ad.EndsAt.unix(), ad.StartsAt.unix());
    }
  }
  EXPECT_EQ(placements, (std::set<std::string>{"login", "lobby-top", "lobby-side", "room", "result", "ticker",
                                                "settings", "popup"}));
  EXPECT_EQ(kinds, (std::set<std::string>{"banner", "button", "links", "ticker", "card"}));
  EXPECT_EQ(std::count_if(cfg->Ads.begin(), cfg->Ads.end(),
                          [](const protocol::UIAd& a) { return a.Channels == std::vector<std::string>{"aoe1-vn2"}; }),
            1);
  ASSERT_TRUE(cfg->Ads[0].HasLink);

  // The song list: tunes the server itself serves by digest, as WAV files.
  auto music = parseJson(cfg->Config["music"]);
  ASSERT_TRUE(music && music->is_array() && music->size() == 2) << cfg->Config["music"];
  for (const auto& song : *music) {
    EXPECT_FALSE(song["title"].get<std::string>().empty());
    std::string url = song["url"].get<std::string>();
    ASSERT_TRUE(url.starts_with("/files/")) << url;
    auto [status, wav] = rawHTTP("GET", url, "");
    ASSERT_EQ(status, 200) << url;
    EXPECT_EQ(crypto::sha256Hex(wav), url.substr(7));
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  }

  // A layout an administrator stored reaches the page as it was written.
  ASSERT_TRUE(community_->setSetting("ui.layout", R"({"blocks":{"music":{"hidden":true}}})"));
  auto again = protocol::decode<protocol::UIConfig>(*anon->api.Raw(background(), "GET", "/ui", std::nullopt));
  ASSERT_TRUE(again && again->Layout);
  EXPECT_EQ(*again->Layout, Json::parse(R"({"blocks":{"music":{"hidden":true}}})"));

  Player& p = login("player1");
  Json seen = Json::object({{"ids", Json::array({cfg->Ads[0].ID, cfg->Ads[0].ID})}});
  call(p, "POST", "/ads/seen", seen);
  EXPECT_EQ(refusal(p, "POST", "/ads/seen", Json::object({{"ids", "1"}})), "400 bad_request");
  EXPECT_EQ(refusal(p, "POST", "/ads/seen", Json::object({{"ids", Json::array({"x"})}})), "400 bad_request");

  auto db = Db::open(dir_.path() / "data" / "devserver.db");
  ASSERT_TRUE(db);
  {
    // Scoped: an unfinished statement would hold its read snapshot.
    auto st = (*db)->prepare("SELECT seen FROM ads WHERE id = ?", {cfg->Ads[0].ID});
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->step().value_or(false));
    EXPECT_EQ(st->integer(0), 1) << "an address counts an entry once a minute";
  }

  // The click address the client opens in the browser counts and forwards.
  auto [status, body] = rawHTTP("GET", "/r/" + std::to_string(cfg->Ads[0].ID) + "?i=0", "");
  EXPECT_EQ(status, 302) << body;
  EXPECT_EQ(rawHTTP("GET", "/r/999", "").first, 404);
  EXPECT_EQ(rawHTTP("GET", "/r/x", "").first, 404);
  auto clicks = (*db)->prepare("SELECT clicks FROM ads WHERE id = ?", {cfg->Ads[0].ID});
  ASSERT_TRUE(clicks);
  ASSERT_TRUE(clicks->step().value_or(false));
  EXPECT_EQ(clicks->integer(0), 1);
  auto [home, page] = rawHTTP("GET", "/", "");
  EXPECT_EQ(home, 200);
  EXPECT_NE(page.find("id=\"support\""), std::string::npos);
}

// The client's "Đăng ký" link opens the front page: its form makes an
// account the client can log in with, and a refusal says why in a page.
TEST_F(DevServerTest, FrontPageSignsUpAPlayer) {
  auto [status, page] = rawHTTP("GET", "/", "");
  EXPECT_EQ(status, 200);
  EXPECT_NE(page.find("action=\"/signup\""), std::string::npos) << page;

  auto made = rawHTTP("POST", "/signup", "username=ng%C6%B0%E1%BB%9Di+m%E1%BB%9Bi&password=m%E1%BA%ADt+kh%E1%BA%A9u+d%C3%A0i");
  EXPECT_EQ(made.first, 200) << made.second;
  EXPECT_NE(made.second.find("Đã tạo tài khoản người mới"), std::string::npos) << made.second;
  Player& p = login("người mới", "mật khẩu dài");
  EXPECT_EQ(p.user.Username, "người mới");

  struct Case {
    std::string body, says;
  } refusals[] = {
      {"username=ng%C6%B0%E1%BB%9Di+m%E1%BB%9Bi&password=12345678", "tên người dùng đã có"},
      {"username=ai&password=ngan", "ít nhất 8 ký tự"},
      {"username=ai", "Hãy nhập mật khẩu"},
      {"username=+ai&password=12345678", "tên người dùng phải có"},
  };
  for (const auto& c : refusals) {
    auto [code, body] = rawHTTP("POST", "/signup", c.body);
    EXPECT_EQ(code, 400) << c.body;
    EXPECT_NE(body.find(c.says), std::string::npos) << c.body << ": " << body;
  }
  // A name is shown as text, never as markup.
  auto marked = rawHTTP("POST", "/signup", "username=%3Ci%3Ean%3C%2Fi%3E&password=12345678");
  EXPECT_EQ(marked.first, 200);
  EXPECT_NE(marked.second.find("&lt;i&gt;an&lt;/i&gt;"), std::string::npos) << marked.second;
  EXPECT_EQ(marked.second.find("<i>"), std::string::npos);
}

}  // namespace
}  // namespace vln::devserver
