// Files that clients download by digest: program updates, game patch files
// and UI bundles, fetched with the client's own verified download.
#include <fstream>

#include "base/crypto.h"
#include "base/files.h"
#include "fixture.h"
#include "uibundle/pack.h"
#include "uibundle/signing_key.h"
#include "update/download.h"

namespace vln::devserver::testing {
namespace {

class FilesTest : public DevServerTest {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& content) {
    auto p = dir_.path() / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // The fixture's public address is fictional; downloads go to the server.
  std::string local(const std::string& url) {
    const std::string pub = "http://dev.example";
    EXPECT_TRUE(url.starts_with(pub)) << url;
    return base_ + url.substr(pub.size());
  }
  Status fetch(const std::string& url, const std::string& sha, std::string* content = nullptr) {
    auto dest = dir_.path() / "downloaded";
    auto st = updater::Download(ctx(), local(url), dest, sha);
    if (st && content) *content = files::readFile(dest).value_or("");
    return st;
  }
};

TEST_F(FilesTest, ProgramUpdateIsOfferedAndDownloadsByDigest) {
  std::string program = "new client build " + std::string(100000, 'x');
  ASSERT_TRUE(community_->publishClient(write("client.bin", program), "0.2.0", "0.1.0", "Sửa lỗi").has_value());
  Player& p = login("player1");
  auto u = p.api.CheckUpdate(ctx());
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_TRUE(u->Available);
  EXPECT_FALSE(u->Mandatory);
  EXPECT_EQ(u->LatestVersion, "0.2.0");
  EXPECT_EQ(u->SHA256, crypto::sha256Hex(program));
  EXPECT_EQ(u->Size, static_cast<int64_t>(program.size()));
  EXPECT_EQ(u->Notes, "Sửa lỗi");
  std::string got;
  ASSERT_TRUE(fetch(u->URL, u->SHA256, &got).has_value());
  EXPECT_EQ(got, program);
  // A wrong digest is refused by the client's download.
  EXPECT_FALSE(fetch(u->URL, std::string(64, '0')).has_value());
}

TEST_F(FilesTest, PatchFilesJoinTheManifest) {
  Player& p = login("player1");
  auto before = p.api.GameManifestFor(ctx(), "aoe1");
  ASSERT_TRUE(before);
  ASSERT_TRUE(community_->publishPatch(write("a.drs", "first"), "data/sounds.drs").has_value());
  ASSERT_TRUE(community_->publishPatch(write("b.drs", "second"), "data/sounds.drs").has_value());
  ASSERT_TRUE(community_->publishPatch(write("c.exe", "exe"), "Empiresx.exe").has_value());
  auto m = p.api.GameManifestFor(ctx(), "aoe1");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Version, before->Version + 3);
  ASSERT_EQ(m->Files.size(), 2u);
  EXPECT_EQ(m->Files[1].Path, "data/sounds.drs");
  EXPECT_EQ(m->Files[1].SHA256, crypto::sha256Hex("second"));
  std::string got;
  ASSERT_TRUE(fetch(m->Files[1].URL, m->Files[1].SHA256, &got).has_value());
  EXPECT_EQ(got, "second");
  for (const char* bad : {"../evil", "/abs", ""}) {
    EXPECT_FALSE(community_->publishPatch(write("x", "x"), bad).has_value()) << bad;
  }
}

TEST_F(FilesTest, UiBundleIsCheckedOfferedAndServed) {
  if (std::string(uibundle::kSigningKeyFile).empty()) GTEST_SKIP() << "the build was given its key";
  auto key = crypto::ed25519FromPem(*files::readFile(uibundle::kSigningKeyFile));
  ASSERT_TRUE(key);
  auto src = dir_.path() / "page";
  std::filesystem::create_directories(src);
  std::ofstream(src / "index.html") << "<!doctype html><title>0.1.7</title>";
  auto zip = dir_.path() / "ui.zip";
  ASSERT_TRUE(uibundle::Pack(src, zip, {"0.1.7", "0.1.0", Time{}, key->privateKey}).has_value());
  ASSERT_TRUE(community_->publishUI(zip, "now").has_value());

  Player& p = login("player1");
  auto raw = p.api.Raw(ctx(), "GET", "/ui", std::nullopt);
  ASSERT_TRUE(raw) << raw.error().text();
  auto cfg = protocol::decode<protocol::UIConfig>(*raw);
  ASSERT_TRUE(cfg);
  ASSERT_TRUE(cfg->Bundle.has_value());
  EXPECT_EQ(cfg->Bundle->Version, "0.1.7");
  EXPECT_EQ(cfg->Bundle->MinApp, "0.1.0");
  EXPECT_EQ(cfg->Bundle->Policy, "now");
  std::string got;
  ASSERT_TRUE(fetch(cfg->Bundle->URL, cfg->Bundle->SHA256, &got).has_value());
  EXPECT_EQ(got, files::readFile(zip).value());

  // A bundle signed by another key is not published.
  auto forged = dir_.path() / "forged.zip";
  ASSERT_TRUE(uibundle::Pack(src, forged, {"0.1.8", "0.1.0", Time{}, crypto::ed25519Generate()->privateKey}).has_value());
  auto st = community_->publishUI(forged, "");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "chữ ký gói giao diện không hợp lệ");
}

TEST_F(FilesTest, UnknownDigestsAre404) {
  for (const std::string& target : {"/files/" + std::string(64, 'a'), std::string("/files/../devserver.db"),
                                    std::string("/files/ABC"), std::string("/files/")}) {
    auto [status, body] = rawHTTP("GET", target, "");
    EXPECT_EQ(status, 404) << target;
  }
}

}  // namespace
}  // namespace vln::devserver::testing
