#include "platform/linux/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/platform.h"
#include "testing/tempdir.h"

namespace vln::platform {
namespace {

TEST(TokenSealer, RoundTripAndBoundToUserMachineAndKeyFile) {
  vln::testing::TempDir dir;
  TokenSealer mine{dir.path() / "share" / "LangVelmora" / "token.key", "machine-a", 1000};
  std::string token = std::string("tok\0en-", 7) + std::string(300, 'x');
  auto blob = mine.seal(token);
  ASSERT_TRUE(blob.has_value()) << blob.error().text();
  EXPECT_EQ(blob->find("token"), std::string::npos);
  EXPECT_EQ(mine.open(*blob).value(), token);

  struct stat st{};
  ASSERT_EQ(::stat(mine.keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(mine.keyFile.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  TokenSealer otherUser = mine;
  otherUser.uid = 1001;
  TokenSealer otherMachine = mine;
  otherMachine.machineId = "machine-b";
  TokenSealer otherKey{dir.path() / "other" / "token.key", "machine-a", 1000};
  for (const TokenSealer* s : {&otherUser, &otherMachine, &otherKey}) {
    auto r = s->open(*blob);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("another user"), std::string::npos);
  }
}

TEST(TokenSealer, TamperedAndShortBlobsFail) {
  vln::testing::TempDir dir;
  TokenSealer s{dir.path() / "token.key", "m", 1};
  std::string blob = s.seal("secret").value();
  for (size_t i = 0; i < blob.size(); ++i) {
    std::string bad = blob;
    bad[i] ^= 0x40;
    EXPECT_FALSE(s.open(bad).has_value()) << "byte " << i;
  }
  EXPECT_FALSE(s.open("short").has_value());
  EXPECT_FALSE(s.open(blob.substr(0, blob.size() - 1)).has_value());
}

TEST(TokenSealer, DamagedKeyFileIsAnError) {
  vln::testing::TempDir dir;
  TokenSealer s{dir.path() / "token.key", "m", 1};
  std::string blob = s.seal("secret").value();
  FILE* f = std::fopen(s.keyFile.c_str(), "wb");
  std::fputs("short", f);
  std::fclose(f);
  EXPECT_FALSE(s.open(blob).has_value());
}

TEST(TokenSealer, KeyFileCutShortIsReplacedAndNoTemporaryFileStays) {
  // An empty or short key file (a crash of an earlier version between its
  // write and the disk) would refuse every seal for good; a new key takes
  // its place: what the old one sealed is lost, remembering works again.
  vln::testing::TempDir dir;
  const auto keyFile = dir.path() / "LangVelmora" / "token.key";
  std::filesystem::create_directories(keyFile.parent_path());
  for (std::string cut : {std::string(), std::string(7, 'k')}) {
    {
      std::ofstream(keyFile, std::ios::binary | std::ios::trunc) << cut;
    }
    TokenSealer s{keyFile, "machine-a", 1000};
    auto blob = s.seal("phiên");
    ASSERT_TRUE(blob.has_value()) << blob.error().text();
    EXPECT_EQ(s.open(*blob).value(), "phiên");
    EXPECT_EQ(std::filesystem::file_size(keyFile), 32u);
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The same key on the next start.
    TokenSealer again{keyFile, "machine-a", 1000};
    EXPECT_EQ(again.open(*blob).value(), "phiên");
  }
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(keyFile.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "only the key file";
}

TEST(ProtectData, CurrentUserRoundTripAndEmpty) {
  vln::testing::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(protectData("").value(), "");
  EXPECT_EQ(unprotectData("").value(), "");
  auto blob = protectData("session-token");
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(unprotectData(*blob).value(), "session-token");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "LangVelmora" / "token.key"));
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace vln::platform
