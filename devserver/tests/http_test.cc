#include "http.h"

#include <gtest/gtest.h>

#include "protocol/records.h"
#include "server.h"

namespace vln::devserver {
namespace {

Request req(std::string method, std::string query = "") {
  Request r;
  r.method = std::move(method);
  r.query = std::move(query);
  return r;
}

std::string code(const Response& r) {
  auto e = protocol::decode<protocol::ErrorResponse>(r.body);
  return e ? e->Code : "<not an error response>";
}

TEST(Router, MatchesLiteralAndIdSegments) {
  Router router;
  std::vector<int64_t> got;
  router.add("POST", "/rooms/{id}/join", [&](const Request&, const PathIds& ids) {
    got = ids;
    return Response::ok(Json("join"));
  });
  router.add("POST", "/rooms/leave", [](const Request&, const PathIds&) { return Response::ok(Json("leave")); });

  auto r = router.dispatch(req("POST"), "/rooms/42/join");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "\"join\"");
  EXPECT_EQ(got, std::vector<int64_t>{42});
  EXPECT_EQ(router.dispatch(req("POST"), "/rooms/leave").body, "\"leave\"");
  EXPECT_EQ(router.dispatch(req("POST"), "/rooms/9223372036854775807/join").status, 200);
}

TEST(Router, UnknownPathsAndBadIdsAre404AndOtherMethods405) {
  Router router;
  router.add("POST", "/rooms/{id}/join", [](const Request&, const PathIds&) { return Response::ok(Json(1)); });
  for (const char* p : {"/rooms/0/join", "/rooms/-1/join", "/rooms/x/join", "/rooms/9223372036854775808/join",
                        "/rooms//join", "/rooms/1", "/rooms/1/join/more", "/nothing"}) {
    auto r = router.dispatch(req("POST"), p);
    EXPECT_EQ(r.status, 404) << p;
    EXPECT_EQ(code(r), "not_found") << p;
  }
  auto r = router.dispatch(req("GET"), "/rooms/1/join");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(code(r), "method_not_allowed");
  EXPECT_EQ(r.contentType, "application/json");
}

TEST(Request, QueryAndHeaders) {
  Request r = req("GET", "game=aoe1&after=12&name=a+b%2Fc&empty&bad=%zz");
  r.headers = {{"X-Client-Version", "0.1.1"}};
  EXPECT_EQ(r.queryParam("game"), "aoe1");
  EXPECT_EQ(r.queryParam("after"), "12");
  EXPECT_EQ(r.queryParam("name"), "a b/c");
  EXPECT_EQ(r.queryParam("empty"), "");
  EXPECT_EQ(r.queryParam("bad"), "%zz");
  EXPECT_FALSE(r.queryParam("missing"));
  EXPECT_EQ(r.header("x-client-version"), "0.1.1");
  EXPECT_FALSE(r.header("Authorization"));
}

TEST(Response, ErrorIsAnErrorResponse) {
  auto r = Response::error(401, "unauthorized", "phiên đăng nhập không hợp lệ");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, R"({"code":"unauthorized","message":"phiên đăng nhập không hợp lệ"})");
}

TEST(Listen, HostAndPort) {
  auto hp = splitHostPort("127.0.0.1:8080");
  ASSERT_TRUE(hp);
  EXPECT_EQ(hp->first, "127.0.0.1");
  EXPECT_EQ(hp->second, 8080);
  auto v6 = splitHostPort("[::1]:0");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->first, "::1");
  for (const char* bad : {"127.0.0.1", ":80", "h:", "h:65536", "h:8o"}) EXPECT_FALSE(splitHostPort(bad)) << bad;
}

}  // namespace
}  // namespace vln::devserver
