#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>
#include <vector>

#include "base/files.h"
#include "config/buildinfo.h"
#include "testing/tempdir.h"

namespace vln::config {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::unsetenv("VLN_SERVER");
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("VLN_SERVER");
  }
  fs::path settings() const { return dir.path() / "LangVelmora" / "config.json"; }
  std::string fileText() const { return files::readFile(settings()).value(); }

  vln::testing::TempDir dir;
};

TEST_F(ConfigTest, FirstStartWritesOnlyTheInstallId) {
  auto store = Store::LoadFrom(settings());
  std::string id = store->Get().InstallID;
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{24}"))) << id;
  EXPECT_EQ(fileText(), "{\n  \"install_id\": \"" + id + "\"\n}");
  EXPECT_EQ(modeOf(settings()), 0600u);
  EXPECT_EQ(modeOf(settings().parent_path()), 0700u);
  // A second load keeps the id.
  EXPECT_EQ(Store::LoadFrom(settings())->Get().InstallID, id);
  EXPECT_NE(Store::LoadFrom(dir.path() / "other" / "config.json")->Get().InstallID, id);
}

TEST_F(ConfigTest, FileFormKeysInOrderZeroValuesLeftOutMapSorted) {
  auto store = Store::LoadFrom(settings());
  ASSERT_TRUE(store->Update([](Config& c) {
    c.NoPingChat = true;
    c.GameDir = "C:\\Games\\AoE";
    c.Username = "bé Tí";
    c.AppliedManifest = {{"aoe1|Z", 3}, {"aoe1|A", 7}};
    c.InstallID = "00112233445566778899aabb";
  }));
  EXPECT_EQ(fileText(),
            "{\n"
            "  \"username\": \"bé Tí\",\n"
            "  \"game_dir\": \"C:\\\\Games\\\\AoE\",\n"
            "  \"applied_manifest\": {\n"
            "    \"aoe1|A\": 7,\n"
            "    \"aoe1|Z\": 3\n"
            "  },\n"
            "  \"install_id\": \"00112233445566778899aabb\",\n"
            "  \"no_ping_chat\": true\n"
            "}");
  EXPECT_EQ(Store::LoadFrom(settings())->Get(), store->Get());
}

TEST_F(ConfigTest, BrokenFilesStillLoad) {
  struct Case {
    const char* name;
    const char* content;
    const char* keptUser;  // what survives
    bool idKept;
  };
  const Case cases[] = {
      {"truncated", R"({"username": "an", "install_id": "aaaaaaaaaaaaaaaaaaaaaaaa")", "", false},
      {"not json", "hello", "", false},
      {"wrong types", R"({"username": "an", "game_dir": 5, "no_ping_chat": "yes", "install_id": "aaaaaaaaaaaaaaaaaaaaaaaa"})",
       "an", true},
      {"wrong top type", "[1,2]", "", false},
      {"bad map value", R"({"username": "an", "applied_manifest": {"x": "y", "aoe1|D": 2}})", "an", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(files::makeDirs(settings().parent_path()));
    ASSERT_TRUE(files::writeAtomic(settings(), c.content));
    auto store = Store::LoadFrom(settings());
    Config got = store->Get();
    EXPECT_EQ(got.Username, c.keptUser) << c.name;
    EXPECT_EQ(got.GameDir, "") << c.name;
    EXPECT_FALSE(got.NoPingChat) << c.name;
    EXPECT_EQ(got.InstallID.size(), 24u) << c.name;
    EXPECT_EQ(got.InstallID == "aaaaaaaaaaaaaaaaaaaaaaaa", c.idKept) << c.name;
    if (!c.idKept) {
      // Rewritten at once with what could be read and the fresh id.
      EXPECT_EQ(Store::LoadFrom(settings())->Get(), got) << c.name;
    }
  }
  EXPECT_EQ(Store::LoadFrom(settings())->Get().AppliedManifest.at("aoe1|D"), 2);
}

TEST_F(ConfigTest, FailedWriteKeepsChangeInMemory) {
  auto store = Store::LoadFrom(settings());
  // A folder where the temporary file should go makes every write fail.
  fs::create_directories(fs::path(settings().string() + ".tmp") / "x");
  auto st = store->Update([](Config& c) { c.Username = "kept"; });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(store->Get().Username, "kept");
  EXPECT_EQ(Store::LoadFrom(settings())->Get().Username, "");
  fs::remove_all(settings().string() + ".tmp");
  ASSERT_TRUE(store->Update([](Config&) {}));
  EXPECT_EQ(Store::LoadFrom(settings())->Get().Username, "kept");
}

TEST_F(ConfigTest, GetIsADeepCopy) {
  auto store = Store::LoadFrom(settings());
  Config c = store->Get();
  c.AppliedManifest["aoe1|x"] = 9;
  c.Username = "changed";
  EXPECT_TRUE(store->Get().AppliedManifest.empty());
  EXPECT_EQ(store->Get().Username, "");
}

TEST_F(ConfigTest, ConcurrentUpdatesAllReachTheFile) {
  auto store = Store::LoadFrom(settings());
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        (void)store->Update([&](Config& c) { c.AppliedManifest["k" + std::to_string(t) + "-" + std::to_string(i)] = i; });
      }
    });
  }
  for (auto& t : ts) t.join();
  Config onDisk = Store::LoadFrom(settings())->Get();
  EXPECT_EQ(onDisk.AppliedManifest.size(), 200u);
  EXPECT_EQ(onDisk, store->Get());
}

TEST_F(ConfigTest, ServerUrlPrecedence) {
  auto store = Store::LoadFrom(settings());
  EXPECT_EQ(store->ServerURL(), buildinfo::DefaultServer);
  ASSERT_TRUE(store->Update([](Config& c) { c.ServerURL = "https://file.example/"; }));
  EXPECT_EQ(store->ServerURL(), "https://file.example/");
  ::setenv("VLN_SERVER", "http://127.0.0.1:8080", 1);
  EXPECT_EQ(store->ServerURL(), "http://127.0.0.1:8080");
  ::setenv("VLN_SERVER", "", 1);
  EXPECT_EQ(store->ServerURL(), "https://file.example/");
}

TEST_F(ConfigTest, TokenIsStoredProtected) {
  auto store = Store::LoadFrom(settings());
  ASSERT_TRUE(store->SetToken("secret-session-token"));
  EXPECT_EQ(store->Token(), "secret-session-token");
  std::string text = fileText();
  EXPECT_EQ(text.find("secret-session-token"), std::string::npos);
  EXPECT_NE(text.find("\"token_enc\""), std::string::npos);
  EXPECT_EQ(Store::LoadFrom(settings())->Token(), "secret-session-token");

  // A file from another account (another key) keeps its settings but no token.
  ::setenv("XDG_DATA_HOME", (dir.path() / "other-user").c_str(), 1);
  auto foreign = Store::LoadFrom(settings());
  EXPECT_EQ(foreign->Token(), "");
  EXPECT_EQ(foreign->Get().InstallID, store->Get().InstallID);

  ASSERT_TRUE(store->Update([](Config& c) { c.TokenEnc = "not base64!"; }));
  EXPECT_EQ(store->Token(), "");
  ASSERT_TRUE(store->SetToken(""));
  EXPECT_EQ(fileText().find("token_enc"), std::string::npos);
  EXPECT_EQ(store->Token(), "");
}

TEST_F(ConfigTest, ManifestFollowsTheGameFolder) {
  auto store = Store::LoadFrom(settings());
  ASSERT_TRUE(store->Update([](Config& c) { c.GameDir = "/games/a"; }));
  ASSERT_TRUE(store->SetManifest("aoe1", 4));
  EXPECT_EQ(store->ManifestFor("aoe1"), 4);
  ASSERT_TRUE(store->Update([](Config& c) { c.GameDir = "/games/b"; }));
  EXPECT_EQ(store->ManifestFor("aoe1"), 0);
  ASSERT_TRUE(store->SetManifest("aoe1", 5));
  EXPECT_EQ(store->ManifestFor("aoe1"), 5);
  EXPECT_EQ(store->Get().AppliedManifest.at("aoe1|/games/a"), 4);
  EXPECT_NE(fileText().find("\"aoe1|/games/a\": 4"), std::string::npos);
}

TEST(ConfigDir, LegacyMigration) {
  vln::testing::TempDir dir;
  auto base = dir.path();
  // Only the old folder: it is moved with everything in it.
  fs::create_directories(base / "AOE-VLN");
  ASSERT_TRUE(files::writeAtomic(base / "AOE-VLN" / "config.json", "{\"username\":\"old\"}"));
  ASSERT_TRUE(files::writeAtomic(base / "AOE-VLN" / "client.log", "x"));
  EXPECT_EQ(dirUnder(base), base / "LangVelmora");
  EXPECT_FALSE(fs::exists(base / "AOE-VLN"));
  EXPECT_TRUE(fs::exists(base / "LangVelmora" / "client.log"));

  // Both present: nothing moves.
  fs::create_directories(base / "AOE-VLN");
  ASSERT_TRUE(files::writeAtomic(base / "AOE-VLN" / "config.json", "{\"username\":\"older\"}"));
  dirUnder(base);
  EXPECT_TRUE(fs::exists(base / "AOE-VLN" / "config.json"));
  EXPECT_EQ(files::readFile(base / "LangVelmora" / "config.json").value(), "{\"username\":\"old\"}");

  // No configuration folder at all: "." stands in.
  EXPECT_EQ(dirUnder(""), fs::path(".") / "LangVelmora");
}

TEST(ConfigDir, RefusedRenameCopiesTheSettingsFile) {
  vln::testing::TempDir dir;
  auto oldDir = dir.path() / "AOE-VLN", newDir = dir.path() / "LangVelmora";
  fs::create_directories(oldDir);
  ASSERT_TRUE(files::writeAtomic(oldDir / "config.json", "{\"username\":\"copied\"}"));
  ASSERT_TRUE(files::writeAtomic(oldDir / "client.log", "x"));
  int renames = 0;
  migrateLegacy(newDir, oldDir, [&](const fs::path&, const fs::path&) {
    ++renames;
    return false;  // as when another program holds a file of the old folder open
  });
  EXPECT_EQ(renames, 1);
  EXPECT_EQ(files::readFile(newDir / "config.json").value(), "{\"username\":\"copied\"}");
  EXPECT_EQ(modeOf(newDir / "config.json"), 0600u);
  EXPECT_EQ(modeOf(newDir), 0700u);
  EXPECT_FALSE(fs::exists(newDir / "client.log"));
  EXPECT_TRUE(fs::exists(oldDir / "config.json"));
}

}  // namespace
}  // namespace vln::config
