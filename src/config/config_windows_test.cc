// The settings store on Windows: the token protected with DPAPI for the
// current user, the file in the roaming application data folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/encoding.h"
#include "base/files.h"
#include "config/config.h"
#include "platform/platform.h"
#include "platform/windows/testutil.h"

namespace vln::config {
namespace {

namespace fs = std::filesystem;

class ConfigWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / platform::testing::uniqueName("config");
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

TEST_F(ConfigWindows, TokenRoundTripThroughDpapi) {
  auto store = Store::LoadFrom(dir / "LangVelmora" / "config.json");
  ASSERT_TRUE(store->SetToken("phiên-đăng-nhập"));
  EXPECT_EQ(store->Token(), "phiên-đăng-nhập");
  std::string enc = store->Get().TokenEnc;
  // Standard Base64 of a DPAPI blob, never the token itself.
  auto blob = base64Decode(enc);
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->find("phi"), std::string::npos);
  EXPECT_EQ(platform::unprotectData(*blob).value(), "phiên-đăng-nhập");
  EXPECT_EQ(Store::LoadFrom(dir / "LangVelmora" / "config.json")->Token(), "phiên-đăng-nhập");
}

TEST_F(ConfigWindows, TokenOfAnotherAccountReadsAsNone) {
  auto store = Store::LoadFrom(dir / "config.json");
  ASSERT_TRUE(store->SetToken("token"));
  // A blob that another Windows user protected does not unprotect here; a
  // damaged blob stands for it.
  auto blob = base64Decode(store->Get().TokenEnc).value();
  for (size_t i = blob.size() - 40; i < blob.size(); ++i) blob[i] = static_cast<char>(blob[i] ^ 0x5a);
  ASSERT_TRUE(store->Update([&](Config& c) { c.TokenEnc = base64Encode(blob); }));
  EXPECT_EQ(store->Token(), "");
  EXPECT_EQ(store->Get().InstallID.size(), 24u);
  ASSERT_TRUE(store->Update([&](Config& c) { c.TokenEnc = "***"; }));
  EXPECT_EQ(store->Token(), "");
  ASSERT_TRUE(store->SetToken(""));
  EXPECT_EQ(files::readFile(dir / "config.json").value().find("token_enc"), std::string::npos);
}

TEST(ConfigWindowsDir, RoamingAppDataFolder) {
  fs::path d = Dir();
  EXPECT_EQ(d.filename(), "LangVelmora");
  EXPECT_EQ(d.parent_path(), platform::userConfigDir());
}

}  // namespace
}  // namespace vln::config
