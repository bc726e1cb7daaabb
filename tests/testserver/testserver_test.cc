#include "testserver/testserver.h"
#include "testserver/wsclient.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cctype>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <ctime>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <type_traits>

#include "base/crypto.h"
#include "testing/tempdir.h"

namespace vln::testing {
namespace {

// Header names compare without regard to letter case (ASCII).
bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

using namespace std::chrono_literals;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// ---------------------------------------------------------------------------
// libcurl as the HTTP client

void curlOnce() {
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  ASSERT_TRUE(initialised);
}

struct FetchOptions {
  std::string method = "GET";
  std::optional<std::string> body{};
  std::vector<std::string> headers{};
  std::string caPem{};  // the only certificate trusted; empty leaves curl's default store
  long timeoutMs = 5000;  // a bound for a broken server, never reached when it works
  bool follow = false;
};

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::string> headerLines;
  std::string effectiveUrl;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& line : headerLines) {
      auto colon = line.find(':');
      if (colon != name.size() || !sameLetters(std::string_view(line).substr(0, colon), name)) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      value.erase(value.find_last_not_of("\r\n ") + 1);
      return value;
    }
    return std::nullopt;
  }
};

size_t appendBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

size_t appendHeader(char* data, size_t size, size_t n, void* out) {
  static_cast<std::vector<std::string>*>(out)->emplace_back(data, size * n);
  return size * n;
}

void setCommon(CURL* curl, Fetched& out, const FetchOptions& opt) {
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A proxy from the environment must not stand between us and loopback.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, opt.timeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headerLines);
  if (opt.follow) curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  if (!opt.caPem.empty()) {
    curl_blob blob{const_cast<char*>(opt.caPem.data()), opt.caPem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
}

Fetched performOn(CURL* curl, const std::string& url, const FetchOptions& opt) {
  Fetched out;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  setCommon(curl, out, opt);
  curl_slist* headers = nullptr;
  for (const auto& h : opt.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, opt.method.c_str());
  if (opt.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, opt.body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(opt.body->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, opt.method == "GET" ? nullptr : opt.method.c_str());
  }
  out.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    out.effectiveUrl = effective;
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return out;
}

Fetched fetch(const std::string& url, const FetchOptions& opt = {}) {
  curlOnce();
  CURL* curl = curl_easy_init();
  Fetched out = performOn(curl, url, opt);
  curl_easy_cleanup(curl);
  return out;
}

std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// A raw TCP client for requests that the server is meant to leave unanswered.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : sock_(ioc_) {
    sock_.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
  }
  void send(std::string_view data) { net::write(sock_, net::buffer(data.data(), data.size())); }
  // Reads until the server closes the connection or the timeout passes; the
  // error says which (eof when the server closed).
  beast::error_code readUntilClosed(Duration timeout) {
    std::optional<beast::error_code> result;
    std::function<void()> readMore = [&] {
      sock_.async_read_some(net::buffer(buf_), [&](beast::error_code ec, size_t) {
        if (ec) {
          result = ec;
        } else {
          readMore();
        }
      });
    };
    readMore();
    ioc_.restart();
    ioc_.run_for(timeout);
    if (!result) {
      sock_.close();
      ioc_.restart();
      ioc_.run();
      return net::error::timed_out;
    }
    return *result;
  }

 private:
  net::io_context ioc_;
  tcp::socket sock_;
  char buf_[4096];
};

// ---------------------------------------------------------------------------
// HTTP

TEST(TestServer, GetRecordsMethodTargetQueryAndHeaders) {
  TestServer server;
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.wsUrl(), "ws://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_TRUE(server.caPem().empty());
  server.route("GET", "/api/hello", [](const Request& r) {
    return Response::json(200, "{\"name\":\"" + r.queryParam("name").value_or("?") + "\"}");
  });

  Fetched res = fetch(server.url() + "/api/hello?name=Ana%20B+C&flag",
                      {.headers = {"Authorization: Bearer tok-1", "X-Client-Version: 1.2.3"}});
  ASSERT_EQ(res.code, CURLE_OK) << curl_easy_strerror(res.code);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{\"name\":\"Ana B C\"}");
  EXPECT_EQ(res.header("content-type"), "application/json");
  EXPECT_EQ(res.header("Content-Length"), std::to_string(res.body.size()));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const Request& r = reqs[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/api/hello?name=Ana%20B+C&flag");
  EXPECT_EQ(r.path, "/api/hello");
  EXPECT_EQ(r.query, "name=Ana%20B+C&flag");
  EXPECT_EQ(r.queryParam("flag"), "");
  EXPECT_EQ(r.queryParam("missing"), std::nullopt);
  EXPECT_EQ(r.header("authorization"), "Bearer tok-1");
  EXPECT_EQ(r.header("X-CLIENT-VERSION"), "1.2.3");
  EXPECT_EQ(r.header("X-Missing"), std::nullopt);
  EXPECT_TRUE(r.body.empty());
}

TEST(TestServer, PostBodyIsRecordedAndALaterRouteReplacesTheFirst) {
  TestServer server;
  server.route("POST", "/api/login", [](const Request& r) { return Response::json(201, "first:" + r.body); });
  Fetched first = fetch(server.url() + "/api/login",
                        {.method = "POST", .body = "{\"u\":\"a\"}", .headers = {"Content-Type: application/json"}});
  ASSERT_EQ(first.code, CURLE_OK);
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(first.body, "first:{\"u\":\"a\"}");

  server.route("POST", "/api/login", [](const Request&) { return Response::json(401, "{}"); });
  Fetched second = fetch(server.url() + "/api/login", {.method = "POST", .body = "x"});
  ASSERT_EQ(second.code, CURLE_OK);
  EXPECT_EQ(second.status, 401);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "{\"u\":\"a\"}");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].body, "x");
}

TEST(TestServer, LargeUploadIsReadWhole) {
  TestServer server;
  server.route("PUT", "/upload", [](const Request& r) { return Response::text(200, crypto::sha256Hex(r.body)); });
  // Over a MiB curl asks for "100 Continue" first; the server must grant it.
  std::string blob = randomBytes((2 << 20) + 5, 7);
  Fetched res = fetch(server.url() + "/upload", {.method = "PUT", .body = blob});
  ASSERT_EQ(res.code, CURLE_OK) << curl_easy_strerror(res.code);
  EXPECT_EQ(res.body, crypto::sha256Hex(blob));
}

TEST(TestServer, UnknownRouteAndWrongMethodGet404) {
  TestServer server;
  server.route("GET", "/known", [](const Request&) { return Response::text(200, "ok"); });
  Fetched unknown = fetch(server.url() + "/unknown");
  ASSERT_EQ(unknown.code, CURLE_OK);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_FALSE(unknown.body.empty());
  Fetched wrongMethod = fetch(server.url() + "/known", {.method = "DELETE"});
  ASSERT_EQ(wrongMethod.code, CURLE_OK);
  EXPECT_EQ(wrongMethod.status, 404);
  EXPECT_EQ(server.requests().size(), 2u);

  // A catch-all route answers what has no route of its own.
  server.route("GET", "*", [](const Request& r) { return Response::text(200, "any " + r.path); });
  EXPECT_EQ(fetch(server.url() + "/unknown/deeper?x=1").body, "any /unknown/deeper");
  EXPECT_EQ(fetch(server.url() + "/known").body, "ok");
  EXPECT_EQ(fetch(server.url() + "/known", {.method = "DELETE"}).status, 404);
}

TEST(TestServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  TestServer server;
  server.route("GET", "/n", [](const Request& r) { return Response::text(200, r.query); });
  curlOnce();
  CURL* curl = curl_easy_init();
  Fetched a = performOn(curl, server.url() + "/n?1", {});
  Fetched b = performOn(curl, server.url() + "/n?2", {});
  long newConnections = -1;
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &newConnections);
  curl_easy_cleanup(curl);
  ASSERT_EQ(a.code, CURLE_OK);
  ASSERT_EQ(b.code, CURLE_OK);
  EXPECT_EQ(a.body, "1");
  EXPECT_EQ(b.body, "2");
  EXPECT_EQ(newConnections, 0);  // the second transfer reused the first connection
}

TEST(TestServer, TlsTrustingTheCertificateSucceedsAndWithoutFails) {
  TestServer server(TestServer::Mode::Tls);
  EXPECT_EQ(server.url(), "https://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.wsUrl(), "wss://127.0.0.1:" + std::to_string(server.port()));
  ASSERT_TRUE(server.caPem().starts_with("-----BEGIN CERTIFICATE-----"));
  server.route("GET", "/secure", [](const Request&) { return Response::text(200, "secret"); });

  Fetched trusted = fetch(server.url() + "/secure", {.caPem = server.caPem()});
  ASSERT_EQ(trusted.code, CURLE_OK) << curl_easy_strerror(trusted.code);
  EXPECT_EQ(trusted.body, "secret");

  Fetched byName = fetch("https://localhost:" + std::to_string(server.port()) + "/secure", {.caPem = server.caPem()});
  ASSERT_EQ(byName.code, CURLE_OK) << curl_easy_strerror(byName.code);
  EXPECT_EQ(byName.body, "secret");

  Fetched untrusted = fetch(server.url() + "/secure");
  EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(untrusted.code);
  EXPECT_TRUE(untrusted.body.empty());

  // Another server's certificate does not vouch for this one.
  TestServer other(TestServer::Mode::Tls);
  Fetched wrongCa = fetch(server.url() + "/secure", {.caPem = other.caPem()});
  EXPECT_EQ(wrongCa.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(wrongCa.code);
}

TEST(TestServer, CertificateIsP256ForLoopbackValidForADay) {
  TestServer server(TestServer::Mode::Tls);
  BIO* bio = BIO_new_mem_buf(server.caPem().data(), static_cast<int>(server.caPem().size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);

  EVP_PKEY* key = X509_get0_pubkey(cert);
  ASSERT_NE(key, nullptr);
  char group[64] = {};
  size_t groupLen = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, &groupLen), 1);
  EXPECT_STREQ(group, "prime256v1");

  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  EXPECT_NE(X509_check_host(cert, "example.org", 0, 0, nullptr), 1);

  time_t now = std::time(nullptr);
  time_t almostAnHourAgo = now - 3500, anHourAndAMinuteAgo = now - 3660;
  time_t almostADay = now + 23 * 3600, overADay = now + 25 * 3600;
  EXPECT_LT(X509_cmp_time(X509_get0_notBefore(cert), &almostAnHourAgo), 0);
  EXPECT_GT(X509_cmp_time(X509_get0_notBefore(cert), &anHourAndAMinuteAgo), 0);
  EXPECT_GT(X509_cmp_time(X509_get0_notAfter(cert), &almostADay), 0);
  EXPECT_LT(X509_cmp_time(X509_get0_notAfter(cert), &overADay), 0);
  X509_free(cert);
}

TEST(TestServer, ChunkedBodyWithDelaysArrivesWhole) {
  TestServer server;
  server.route("GET", "/slow", [](const Request&) {
    Response r;
    r.chunked = true;
    r.chunks = {"alpha-", "beta-", "gamma"};
    r.delayBetweenChunks = 30ms;
    return r;
  });
  Fetched res = fetch(server.url() + "/slow");
  ASSERT_EQ(res.code, CURLE_OK) << curl_easy_strerror(res.code);
  EXPECT_EQ(res.body, "alpha-beta-gamma");
  EXPECT_EQ(res.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(res.header("Content-Length"), std::nullopt);
}

TEST(TestServer, DelayBeforeHeadersHoldsTheAnswerBack) {
  TestServer server;
  server.route("GET", "/late", [](const Request& r) {
    Response resp = Response::text(200, "late");
    resp.delayBeforeHeaders = r.query == "long" ? Duration(600ms) : Duration(20ms);
    return resp;
  });
  Fetched impatient = fetch(server.url() + "/late?long", {.timeoutMs = 100});
  EXPECT_EQ(impatient.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(impatient.code);
  Fetched patient = fetch(server.url() + "/late?short");
  ASSERT_EQ(patient.code, CURLE_OK) << curl_easy_strerror(patient.code);
  EXPECT_EQ(patient.body, "late");
}

TEST(TestServer, DropAfterBytesIsAPartialTransfer) {
  TestServer server;
  server.route("GET", "/cut", [](const Request&) {
    Response r = Response::text(200, std::string(10000, 'a'));
    r.dropAfterBytes = 1000;
    return r;
  });
  Fetched res = fetch(server.url() + "/cut");
  EXPECT_EQ(res.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(res.code);
  EXPECT_EQ(res.header("Content-Length"), "10000");
  EXPECT_EQ(res.body, std::string(1000, 'a'));
}

TEST(TestServer, DropAfterBytesOverTlsFailsTheTransfer) {
  TestServer server(TestServer::Mode::Tls);
  server.route("GET", "/cut", [](const Request&) {
    Response r = Response::text(200, std::string(10000, 'b'));
    r.dropAfterBytes = 4000;
    return r;
  });
  Fetched res = fetch(server.url() + "/cut", {.caPem = server.caPem()});
  EXPECT_NE(res.code, CURLE_OK);
  EXPECT_EQ(res.header("Content-Length"), "10000");
  EXPECT_EQ(res.body, std::string(4000, 'b'));
}

TEST(TestServer, StallMakesAClientDeadlineExpire) {
  TestServer server;
  server.route("GET", "/never", [](const Request&) {
    Response r;
    r.stall = true;
    return r;
  });
  Fetched res = fetch(server.url() + "/never", {.timeoutMs = 300});
  EXPECT_EQ(res.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(res.code);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(TestServer, CloseDelimitedBodyArrivesWhole) {
  for (auto mode : {TestServer::Mode::Plain, TestServer::Mode::Tls}) {
    TestServer server(mode);
    server.route("GET", "/old-style", [](const Request&) {
      Response r = Response::text(200, "until the connection closes");
      r.noContentLength = true;
      return r;
    });
    Fetched res = fetch(server.url() + "/old-style", {.caPem = server.caPem()});
    ASSERT_EQ(res.code, CURLE_OK) << curl_easy_strerror(res.code);
    EXPECT_EQ(res.body, "until the connection closes");
    EXPECT_EQ(res.header("Content-Length"), std::nullopt);
    EXPECT_EQ(res.header("Connection"), "close");
  }
}

TEST(TestServer, FileBodyStreamsWithTheRightDigest) {
  TempDir dir;
  auto path = dir.path() / "package.bin";
  const std::string content = randomBytes((3 << 20) + 123, 42);
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));

  for (auto mode : {TestServer::Mode::Plain, TestServer::Mode::Tls}) {
    TestServer server(mode);
    server.route("GET", "/dl/package.bin", [&](const Request&) {
      Response r;
      r.headers.emplace_back("Content-Type", "application/octet-stream");
      r.file = path;
      return r;
    });
    server.route("GET", "/dl/part", [&](const Request&) {
      Response r;
      r.status = 206;
      r.file = path;
      r.fileOffset = 1000;
      r.fileLength = 5000;
      return r;
    });
    server.route("GET", "/dl/missing", [&](const Request&) {
      Response r;
      r.file = dir.path() / "missing.bin";
      return r;
    });

    Fetched whole = fetch(server.url() + "/dl/package.bin", {.caPem = server.caPem()});
    ASSERT_EQ(whole.code, CURLE_OK) << curl_easy_strerror(whole.code);
    EXPECT_EQ(whole.header("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(whole.body.size(), content.size());
    EXPECT_EQ(crypto::sha256Hex(whole.body), crypto::sha256Hex(content));

    Fetched part = fetch(server.url() + "/dl/part", {.caPem = server.caPem()});
    ASSERT_EQ(part.code, CURLE_OK);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, content.substr(1000, 5000));

    Fetched missing = fetch(server.url() + "/dl/missing", {.caPem = server.caPem()});
    ASSERT_EQ(missing.code, CURLE_OK);
    EXPECT_EQ(missing.status, 500);
  }
}

TEST(TestServer, FileBodyCutMidwayIsPartial) {
  TempDir dir;
  auto path = dir.path() / "big.bin";
  const std::string content = randomBytes(3 << 20, 3);
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  TestServer server;
  server.route("GET", "/big", [&](const Request&) {
    Response r;
    r.file = path;
    r.dropAfterBytes = (1 << 20) + 17;  // beyond the first buffer's worth
    return r;
  });
  Fetched res = fetch(server.url() + "/big");
  EXPECT_EQ(res.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(res.code);
  EXPECT_EQ(res.body, content.substr(0, (1 << 20) + 17));
}

TEST(TestServer, RedirectIsFollowed) {
  TestServer server;
  server.route("GET", "/old", [](const Request&) { return Response::text(302, "moved").header("Location", "/new"); });
  server.route("GET", "/new", [](const Request&) { return Response::text(200, "here"); });
  Fetched res = fetch(server.url() + "/old", {.follow = true});
  ASSERT_EQ(res.code, CURLE_OK);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "here");
  EXPECT_EQ(res.effectiveUrl, server.url() + "/new");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/old");
  EXPECT_EQ(reqs[1].path, "/new");
}

TEST(TestServer, UnusedPortRefusesConnections) {
  uint16_t port = TestServer::unusedPort();
  EXPECT_NE(port, 0);
  Fetched res = fetch("http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(res.code, CURLE_COULDNT_CONNECT) << curl_easy_strerror(res.code);
}

TEST(TestServer, HandlersRunConcurrently) {
  TestServer server;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The first request can only finish once the second one has been served.
  server.route("GET", "/wait", [released](const Request&) {
    bool ok = released.wait_for(5s) == std::future_status::ready;
    return Response::text(ok ? 200 : 504, ok ? "released" : "never released");
  });
  server.route("GET", "/release", [&release](const Request&) {
    release.set_value();
    return Response::text(200, "ok");
  });
  std::future<Fetched> waiting = std::async(std::launch::async, [&] { return fetch(server.url() + "/wait"); });
  ASSERT_TRUE(server.waitForRequests(1, 1s));
  Fetched rel = fetch(server.url() + "/release");
  EXPECT_EQ(rel.status, 200);
  Fetched waited = waiting.get();
  EXPECT_EQ(waited.status, 200);
  EXPECT_EQ(waited.body, "released");
}

TEST(TestServer, ManyClientsAtOnce) {
  TestServer server(TestServer::Mode::Tls);
  std::atomic<int> calls{0};
  server.route("GET", "/count", [&](const Request& r) {
    ++calls;
    return Response::text(200, r.query);
  });
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string q = std::to_string(t) + "-" + std::to_string(i);
        Fetched res = fetch(server.url() + "/count?" + q, {.caPem = server.caPem()});
        if (res.code == CURLE_OK && res.body == q) ++good;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(good.load(), 20);
  EXPECT_EQ(calls.load(), 20);
  EXPECT_EQ(server.requests().size(), 20u);
}

// ---------------------------------------------------------------------------
// WebSocket

template <bool Tls>
void echoRoundTrip() {
  TestServer server(Tls ? TestServer::Mode::Tls : TestServer::Mode::Plain);
  server.websocket("/ws", [](WsSession& s) {
    while (!s.closed()) {
      if (auto m = s.receive(50ms)) s.send("echo:" + *m);
    }
  });
  WsClient<Tls> client(server.caPem());
  ASSERT_FALSE(client.connect(server.port(), "/ws"));
  ASSERT_TRUE(server.waitForSessions(1, 1s));
  for (const std::string& m : std::vector<std::string>{"one", "two", std::string(20000, 'z')}) {
    ASSERT_FALSE(client.write(m));
    auto [ec, got] = client.read();
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(got, "echo:" + m);
  }
  EXPECT_FALSE(client.close());
  EXPECT_EQ(server.sessions(), 1u);
}

TEST(TestServer, WsEchoRoundTripPlain) { echoRoundTrip<false>(); }
TEST(TestServer, WsEchoRoundTripTls) { echoRoundTrip<true>(); }

TEST(TestServer, WsClientThatDoesNotTrustTheCertificateFails) {
  TestServer server(TestServer::Mode::Tls);
  server.websocket("/ws", [](WsSession&) {});
  WsClient<true> client;
  EXPECT_TRUE(client.connect(server.port(), "/ws"));
  EXPECT_EQ(server.sessions(), 0u);
}

TEST(TestServer, WsUpgradeRequestIsRecorded) {
  TestServer server;
  std::promise<Request> seen;
  server.websocket("/ws", [&](WsSession& s) { seen.set_value(s.request()); });
  WsClient<false> client;
  ASSERT_FALSE(client.connect(server.port(), "/ws?token=abc%20d&v=2", {{"Authorization", "Bearer t-9"}}));
  auto fut = seen.get_future();
  ASSERT_EQ(fut.wait_for(1s), std::future_status::ready);
  Request r = fut.get();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/ws");
  EXPECT_EQ(r.query, "token=abc%20d&v=2");
  EXPECT_EQ(r.queryParam("token"), "abc d");
  EXPECT_EQ(r.header("authorization"), "Bearer t-9");
  EXPECT_EQ(r.header("upgrade"), "websocket");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/ws?token=abc%20d&v=2");
}

TEST(TestServer, WsOversizedMessageArrivesWithItsExactSize) {
  TestServer server;
  server.websocket("/ws", [](WsSession& s) { EXPECT_TRUE(s.sendOversized(32769)); });
  WsClient<false> client;
  ASSERT_FALSE(client.connect(server.port(), "/ws"));
  auto [ec, got] = client.read();
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(got.size(), 32769u);
  EXPECT_TRUE(got.starts_with("{\"pad\":\"xxx"));
  EXPECT_TRUE(got.ends_with("xx\"}"));
  EXPECT_FALSE(client.gotBinary());
}

template <bool Tls>
void dropFailsRead() {
  TestServer server(Tls ? TestServer::Mode::Tls : TestServer::Mode::Plain);
  server.websocket("/ws", [](WsSession& s) {
    if (s.receive(1s) == "drop me") s.drop();
    EXPECT_TRUE(s.closed());
    EXPECT_FALSE(s.send("too late"));
  });
  WsClient<Tls> client(server.caPem());
  ASSERT_FALSE(client.connect(server.port(), "/ws"));
  ASSERT_FALSE(client.write("drop me"));
  auto [ec, got] = client.read();
  EXPECT_TRUE(ec);
  EXPECT_NE(ec, beast::error_code(net::error::timed_out));
  EXPECT_NE(ec, beast::error_code(websocket::error::closed));  // no closing handshake took place
  EXPECT_TRUE(got.empty());
}

TEST(TestServer, WsDropMakesTheClientReadFailPlain) { dropFailsRead<false>(); }
TEST(TestServer, WsDropMakesTheClientReadFailTls) { dropFailsRead<true>(); }

TEST(TestServer, WsServerCloseIsACleanClose) {
  TestServer server;
  std::promise<bool> closedOk;
  server.websocket("/ws", [&](WsSession& s) { closedOk.set_value(s.close(4001, "bye")); });
  WsClient<false> client;
  ASSERT_FALSE(client.connect(server.port(), "/ws"));
  auto [ec, got] = client.read();
  EXPECT_EQ(ec, beast::error_code(websocket::error::closed));
  EXPECT_EQ(client.closeCode(), 4001);
  auto fut = closedOk.get_future();
  ASSERT_EQ(fut.wait_for(1s), std::future_status::ready);
  EXPECT_TRUE(fut.get());
  EXPECT_TRUE(server.session(0)->closed());
}

template <bool Tls>
void stalledHandshakeTimesOut() {
  TestServer server(Tls ? TestServer::Mode::Tls : TestServer::Mode::Plain);
  server.stallHandshake("/ws");
  WsClient<Tls> client(server.caPem());
  EXPECT_EQ(client.connect(server.port(), "/ws", {}, 300ms), beast::error_code(net::error::timed_out));
  ASSERT_TRUE(server.waitForRequests(1, 1s));
  EXPECT_EQ(server.requests()[0].path, "/ws");
  EXPECT_EQ(server.sessions(), 0u);
}

TEST(TestServer, WsStalledHandshakeMakesTheClientTimeOutPlain) { stalledHandshakeTimesOut<false>(); }
TEST(TestServer, WsStalledHandshakeMakesTheClientTimeOutTls) { stalledHandshakeTimesOut<true>(); }

TEST(TestServer, WsUpgradeWithoutWebSocketHandlerGoesToTheHttpRoute) {
  TestServer server;
  server.route("GET", "/ws", [](const Request&) { return Response::json(401, "{\"error\":\"unauthorized\"}"); });
  WsClient<false> client;
  EXPECT_EQ(client.connect(server.port(), "/ws"), beast::error_code(websocket::error::upgrade_declined));
  EXPECT_EQ(server.sessions(), 0u);
}

TEST(TestServer, WsReconnectIsCountedAndAwaitable) {
  TestServer server;
  std::atomic<int> accepted{0};
  server.websocket("/ws", [&](WsSession& s) {
    if (++accepted == 1) s.drop();
  });
  WsClient<false> first;
  ASSERT_FALSE(first.connect(server.port(), "/ws"));
  EXPECT_TRUE(first.read().first);
  EXPECT_TRUE(server.waitForSessions(1, 1s));
  EXPECT_FALSE(server.waitForSessions(2, 20ms));
  WsClient<false> second;
  ASSERT_FALSE(second.connect(server.port(), "/ws"));
  EXPECT_TRUE(server.waitForSessions(2, 1s));
  EXPECT_EQ(server.sessions(), 2u);
  EXPECT_TRUE(server.session(0)->closed());
  EXPECT_FALSE(server.session(1)->closed());
  EXPECT_EQ(server.session(2), std::nullopt);
}

TEST(TestServer, WsSessionOutlivesItsHandlerAndServesTheTestThread) {
  TestServer server;
  server.websocket("/ws", [](WsSession&) {});
  WsClient<false> client;
  ASSERT_FALSE(client.connect(server.port(), "/ws"));
  ASSERT_TRUE(server.waitForSessions(1, 1s));
  std::optional<WsSession> s = server.session(0);
  ASSERT_TRUE(s);

  ASSERT_FALSE(client.write("to the test"));
  EXPECT_EQ(s->receive(1s), "to the test");
  EXPECT_EQ(s->receive(20ms), std::nullopt);  // nothing more: a timeout
  ASSERT_TRUE(s->send("from the test"));
  auto [ec, got] = client.read();
  ASSERT_FALSE(ec);
  EXPECT_EQ(got, "from the test");

  EXPECT_FALSE(client.close());
  EXPECT_EQ(s->receive(1s), std::nullopt);
  EXPECT_TRUE(s->closed());
  EXPECT_EQ(s->closeCode(), 1000);
  EXPECT_FALSE(s->send("after close"));
}

TEST(TestServer, WsBinaryFramesAndPingsBothWays) {
  TestServer server;
  server.websocket("/ws", [](WsSession& s) {
    if (!s.receive(1s)) return;
    s.send("pings:" + std::to_string(s.pingsReceived()));
    s.sendBinary(std::string("\0\1\2", 3));
    s.ping();
    s.send("after ping");
  });
  WsClient<false> client;
  ASSERT_FALSE(client.connect(server.port(), "/ws"));
  ASSERT_FALSE(client.ping());
  ASSERT_FALSE(client.write("go"));  // frames arrive in order: the ping first
  auto [ec1, pings] = client.read();
  ASSERT_FALSE(ec1);
  EXPECT_EQ(pings, "pings:1");
  auto [ec2, binary] = client.read();
  ASSERT_FALSE(ec2);
  EXPECT_TRUE(client.gotBinary());
  EXPECT_EQ(binary, std::string("\0\1\2", 3));
  auto [ec3, after] = client.read();
  ASSERT_FALSE(ec3);
  EXPECT_EQ(after, "after ping");
  EXPECT_EQ(client.pings(), 1);
}

// ---------------------------------------------------------------------------
// Shutdown

TEST(TestServer, StopEndsEveryConnectionAndWakesHandlers) {
  auto server = std::make_unique<TestServer>();
  std::atomic<bool> handlerEnded{false}, handlerGotMessage{false};
  server->websocket("/ws", [&](WsSession& s) {
    // A wait far longer than any test: only stop() can end it.
    handlerGotMessage = s.receive(std::chrono::hours(1)).has_value();
    handlerEnded = true;
  });
  server->route("GET", "/stall", [](const Request&) {
    Response r;
    r.stall = true;
    return r;
  });
  server->route("GET", "/late", [](const Request&) {
    Response r = Response::text(200, "late");
    r.delayBeforeHeaders = std::chrono::hours(1);
    return r;
  });
  server->stallHandshake("/stalled");

  WsClient<false> ws;
  ASSERT_FALSE(ws.connect(server->port(), "/ws"));
  RawClient stalled(server->port());
  stalled.send("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
  RawClient late(server->port());
  late.send("GET /late HTTP/1.1\r\nHost: x\r\n\r\n");
  RawClient handshake(server->port());
  handshake.send(
      "GET /stalled HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  RawClient silent(server->port());  // connected, never sends a byte
  ASSERT_TRUE(server->waitForRequests(4, 1s));
  ASSERT_TRUE(server->waitForSessions(1, 1s));
  std::optional<WsSession> kept = server->session(0);

  server->stop();
  EXPECT_TRUE(handlerEnded);
  EXPECT_FALSE(handlerGotMessage);
  EXPECT_TRUE(kept->closed());
  EXPECT_EQ(stalled.readUntilClosed(1s), beast::error_code(net::error::eof));
  EXPECT_EQ(late.readUntilClosed(1s), beast::error_code(net::error::eof));
  EXPECT_EQ(handshake.readUntilClosed(1s), beast::error_code(net::error::eof));
  EXPECT_NE(silent.readUntilClosed(1s), beast::error_code(net::error::timed_out));
  EXPECT_TRUE(ws.read().first);

  server->stop();  // again: nothing left to do
  server.reset();
  // A handle kept past the server's end stays safe to use.
  EXPECT_FALSE(kept->send("nobody listens"));
  EXPECT_EQ(kept->receive(10ms), std::nullopt);
  kept->drop();
  EXPECT_FALSE(kept->close());
}

}  // namespace
}  // namespace vln::testing
