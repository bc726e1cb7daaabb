#include "update/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "testing/fsizelimit.h"
#include "testing/filemode.h"
#include "testing/tempdir.h"
#include "testserver/testserver.h"

namespace vln::updater {
namespace {

using vln::testing::Response;
using vln::testing::TestServer;
namespace fs = std::filesystem;

std::string payload(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = payload(3 << 20);
    digest = crypto::sha256Hex(data);
    server.route("GET", "/file", [this](auto&) { return Response::text(200, data); });
  }
  fs::path dest() const { return dir.path() / "sub" / "deeper" / "Empiresx.exe"; }
  fs::path part() const { return fs::path(dest().string() + ".part"); }

  TestServer server;
  vln::testing::TempDir dir;
  std::string data;
  std::string digest;
};

TEST_F(DownloadTest, StreamsVerifiesAndMovesIntoPlace) {
  std::vector<std::pair<int64_t, int64_t>> calls;
  auto st = Download(background(), server.url() + "/file", dest(), upper(digest),
                     [&](int64_t done, int64_t total) { calls.emplace_back(done, total); });
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(files::readFile(dest()).value(), data);
  EXPECT_FALSE(fs::exists(part()));
  if (vln::testing::kFileModes) {
    EXPECT_EQ(vln::testing::modeOf(dest().parent_path()), 0755u);
  }

  ASSERT_GE(calls.size(), 2u);
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].first, calls[i - 1].first);
  for (auto [done, total] : calls) EXPECT_EQ(total, static_cast<int64_t>(data.size()));
  // The last call is the read that found the end: nothing new, all done.
  EXPECT_EQ(calls.back().first, static_cast<int64_t>(data.size()));
  EXPECT_EQ(calls[calls.size() - 2].first, calls.back().first);
  EXPECT_EQ(FileSHA256(dest()).value(), digest);
}

TEST_F(DownloadTest, UndeclaredLengthReportsMinusOne) {
  for (bool chunked : {true, false}) {
    server.route("GET", "/nolen", [&](auto&) {
      Response r;
      r.body = data;
      r.chunked = chunked;
      r.noContentLength = !chunked;
      return r;
    });
    std::vector<int64_t> totals;
    ASSERT_TRUE(Download(background(), server.url() + "/nolen", dest(), digest,
                         [&](int64_t, int64_t total) { totals.push_back(total); }));
    ASSERT_FALSE(totals.empty());
    for (auto t : totals) EXPECT_EQ(t, -1);
  }
}

TEST_F(DownloadTest, NotFoundLeavesNothing) {
  std::string url = server.url() + "/missing";
  auto st = Download(background(), url, dest(), digest);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "tải " + url + " thất bại: HTTP 404");
  EXPECT_FALSE(fs::exists(dest()));
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(DownloadTest, WrongDigestKeepsTheOldFile) {
  ASSERT_TRUE(files::makeDirs(dest().parent_path()));
  ASSERT_TRUE(files::writeAtomic(dest(), "old program"));
  auto st = Download(background(), server.url() + "/file", dest(), crypto::sha256Hex("something else"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "file tải về bị sai mã kiểm tra (có thể bị lỗi mạng hoặc bị sửa đổi)");
  EXPECT_EQ(files::readFile(dest()).value(), "old program");
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(DownloadTest, ConnectionDroppedMidBody) {
  server.route("GET", "/cut", [&](auto&) {
    Response r = Response::text(200, data);
    r.dropAfterBytes = 100000;
    return r;
  });
  std::string url = server.url() + "/cut";
  auto st = Download(background(), url, dest(), digest);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text().rfind("tải " + url + " bị gián đoạn: ", 0), 0u) << st.error().text();
  EXPECT_FALSE(fs::exists(dest()));
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(DownloadTest, RefusedAndCancelled) {
  std::string url = "http://127.0.0.1:" + std::to_string(TestServer::unusedPort()) + "/file";
  auto st = Download(background(), url, dest(), digest);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text().rfind("tải " + url + " thất bại: Get \"" + url + "\": ", 0), 0u) << st.error().text();

  server.route("GET", "/slow", [&](auto&) {
    Response r;
    r.chunked = true;
    r.chunks = {data.substr(0, 1000), data.substr(1000)};
    r.delayBetweenChunks = std::chrono::hours(1);
    return r;
  });
  auto [ctx, cancel] = with_timeout(background(), std::chrono::milliseconds(300));
  CancelGuard g(cancel);
  auto slow = Download(ctx, server.url() + "/slow", dest(), digest);
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(errors::is(slow.error(), kDeadlineExceeded)) << slow.error().text();
  EXPECT_NE(slow.error().text().find("bị gián đoạn"), std::string::npos);
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(DownloadTest, RedirectsUpToTen) {
  for (int i = 0; i < 11; ++i) {
    server.route("GET", "/r" + std::to_string(i), [this, i](auto&) {
      return Response::text(302, "").header("Location", server.url() + (i == 0 ? "/file" : "/r" + std::to_string(i - 1)));
    });
  }
  ASSERT_TRUE(Download(background(), server.url() + "/r9", dest(), digest));  // ten redirects
  auto st = Download(background(), server.url() + "/r10", dest(), digest);    // eleven
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().text().find("thất bại"), std::string::npos) << st.error().text();
}

TEST_F(DownloadTest, FullDiskLeavesNoPartialFile) {
  if (auto why = vln::testing::FileSizeLimit::unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(files::makeDirs(dest().parent_path()));
  ASSERT_TRUE(files::writeAtomic(dest(), "old"));
  std::string url = server.url() + "/file";
  Status st;
  {
    vln::testing::FileSizeLimit full(1 << 20);
    st = Download(background(), url, dest(), digest);
  }
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text().rfind("tải " + url + " bị gián đoạn: ", 0), 0u) << st.error().text();
  EXPECT_EQ(files::readFile(dest()).value(), "old");
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(DownloadTest, TlsWithTrustedCertificate) {
  TestServer tls(TestServer::Mode::Tls);
  tls.route("GET", "/file", [this](auto&) { return Response::text(200, data); });
  http::Options o;
  o.followRedirects = true;
  o.caPem = tls.caPem();
  http::Client trusting(o);
  ASSERT_TRUE(Download(background(), tls.url() + "/file", dest(), digest, {}, trusting));
  fs::remove(dest());
  auto st = Download(background(), tls.url() + "/file", dest(), digest);  // system trust only
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().text().find("thất bại"), std::string::npos);
  EXPECT_FALSE(fs::exists(dest()));
}

TEST(FileSHA256, DigestOrOpenError) {
  vln::testing::TempDir dir;
  ASSERT_TRUE(files::writeAtomic(dir.path() / "a", "abc"));
  EXPECT_EQ(FileSHA256(dir.path() / "a").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(FileSHA256(dir.path() / "none").has_value());
}

}  // namespace
}  // namespace vln::updater
