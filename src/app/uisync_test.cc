#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/app_testing.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/log.h"
#include "testing/env.h"
#include "testing/tempdir.h"
#include "testserver/testserver.h"
#include "uibundle/pack.h"
#include "uibundle/signing_key.h"

namespace vln::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::RecordingShell;
using vln::testing::Request;
using vln::testing::Response;
using vln::testing::TestServer;
namespace fs = std::filesystem;

TEST(ValidBundleVersion, Table) {
  struct Case {
    std::string v;
    bool ok;
  } cases[] = {{"0.1.7", true},    {"1.2.3-beta+build.5", true}, {"V2", true},   {"", false},
               {"../x", false},    {"0.2.0/a", false},           {"0..1", false}, {"0.1 .7", false},
               {"0.1.7é", false},  {"0.1.7\\x", false},          {"0:1", false}};
  for (const auto& c : cases) EXPECT_EQ(validBundleVersion(c.v), c.ok) << c.v;
}

// The server names a bundle in "/ui" and serves its archive; the App has a
// real bundle store over a small built-in page.
class UiSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(uibundle::kSigningKeyFile).empty()) GTEST_SKIP() << "the build was given its key";
    key = *crypto::ed25519FromPem(*files::readFile(uibundle::kSigningKeyFile));
    vln::testing::setEnv("XDG_DATA_HOME", dir.path() / "data");
    vln::testing::unsetEnv("VLN_SERVER");
    ASSERT_TRUE(log::openFile(dir.path() / "client.log").has_value());
    builtin = std::make_shared<uibundle::MemFS>(
        std::map<std::string, std::string_view, std::less<>>{{"index.html", "built-in"}, {"app.js", "built-in app"}});
    server.route("GET", "/api/v1/ui", [this](const Request&) {
      std::unique_lock lock(mu);
      ++configRequests;
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return !holdConfig; });
      return Response::json(200, config.dump());
    });
    server.route("GET", "/api/v1/client/update", [](const Request&) {
      return Response::json(200, R"({"latest_version":"0.1.1","min_version":"0.1.0","mandatory":false,"available":false})");
    });
  }

  void TearDown() override {
    {
      std::lock_guard lock(mu);
      holdConfig = false;
    }
    cv.notify_all();
    app.reset();
    log::closeFile();
    vln::testing::unsetEnv("XDG_DATA_HOME");
  }

  // A signed archive of version v, served at /bundles/<name>.
  std::string publish(const std::string& v, const std::string& policy, bool forged = false) {
    fs::path src = dir.path() / ("src-" + v);
    fs::create_directories(src);
    std::ofstream(src / "index.html") << "bundle " << v;
    fs::path zip = dir.path() / (v + (forged ? "-forged" : "") + ".zip");
    auto signer = forged ? crypto::ed25519Generate()->privateKey : key.privateKey;
    EXPECT_TRUE(uibundle::Pack(src, zip, {v, "0.1.0", Time{}, signer}).has_value());
    std::string data = *files::readFile(zip);
    std::string path = "/bundles/" + zip.filename().string();
    server.route("GET", path, [this, data](const Request&) {
      std::lock_guard lock(mu);
      ++downloads;
      return Response::text(200, data);
    });
    std::lock_guard lock(mu);
    config = Json::parse(R"({"version":"c1","ads":[],"config":{}})");
    config["bundle"] = {{"version", v},           {"min_app", "0.1.0"},
                        {"url", server.url() + path}, {"sha256", crypto::sha256Hex(data)},
                        {"size", data.size()},    {"policy", policy}};
    return path;
  }

  App& start() {
    auto store = config::Store::LoadFrom(dir.path() / "settings" / "config.json");
    EXPECT_TRUE(store->Update([&](config::Config& c) { c.ServerURL = server.url(); }).has_value());
    Deps deps;
    deps.cfg = std::move(store);
    deps.clock = &clock;
    deps.ui = uibundle::Manager::New(builtin, dir.path() / "ui", "0.1.1");
    updater::System sys = updater::System::real();
    sys.reportedPath = [this]() -> Result<fs::path> { return dir.path() / "ZeraVelmora"; };
    sys.resolvedPath = sys.reportedPath;
    deps.updater = std::make_unique<updater::Updater>(sys);
    app = std::make_unique<App>(std::move(deps));
    app->startup(background(), shell);
    app->tasks().wait();  // startup's synchronisation pass
    return *app;
  }

  std::string served(const std::string& name = "index.html") {
    auto r = app->ui()->Open(name);
    return r ? *r : r.error().text();
  }
  int count(const int& counter) {
    std::lock_guard lock(mu);
    return counter;
  }

  vln::testing::TempDir dir;
  TestServer server;
  ManualClock clock;
  RecordingShell shell;
  crypto::Ed25519KeyPair key;
  std::shared_ptr<uibundle::MemFS> builtin;
  std::unique_ptr<App> app;

  std::mutex mu;
  std::condition_variable cv;
  Json config = Json::parse(R"({"version":"c0","ads":[],"config":{}})");
  bool holdConfig = false;
  int configRequests = 0;
  int downloads = 0;
};

TEST_F(UiSyncTest, NowWhileIdleSwitchesAtOnceAndWatchesTheStart) {
  publish("0.1.7", "now");
  start();
  EXPECT_EQ(app->UIVersion(), "0.1.7");
  EXPECT_EQ(served(), "bundle 0.1.7");
  EXPECT_EQ(served("app.js"), "built-in app");
  EXPECT_EQ(shell.reloads.load(), 1);
  EXPECT_EQ(shell.count("ui:staged"), 0u);
  EXPECT_THAT(files::readFile(dir.path() / "client.log").value(), HasSubstr("ui bundle 0.1.7 active, reloading"));
  EXPECT_TRUE(app->ui()->OnTrial());

  // The page reports its start: the trial ends and the watch lets it be.
  app->UIReady();
  EXPECT_FALSE(app->ui()->OnTrial());
  clock.advance(45s);
  app->tasks().wait();
  EXPECT_EQ(app->UIVersion(), "0.1.7");
  EXPECT_EQ(shell.reloads.load(), 1);
}

TEST_F(UiSyncTest, PageThatNeverReportsIsDroppedAfter45Seconds) {
  publish("0.1.7", "now");
  start();
  ASSERT_EQ(app->UIVersion(), "0.1.7");
  clock.advance(44s);
  app->tasks().wait();
  EXPECT_EQ(app->UIVersion(), "0.1.7");
  clock.advance(1s);
  app->tasks().wait();
  EXPECT_EQ(app->UIVersion(), "");
  EXPECT_TRUE(app->ui()->IsBad("0.1.7"));
  EXPECT_EQ(served(), "built-in");
  EXPECT_EQ(shell.reloads.load(), 2) << "the built-in page is reloaded";
  EXPECT_THAT(files::readFile(dir.path() / "client.log").value(),
              HasSubstr("ui bundle 0.1.7 did not start, back to the built-in frontend"));
}

TEST_F(UiSyncTest, NowInARoomIsStagedThenSwitchedTwoSecondsAfterLeaving) {
  start();
  protocol::RoomLaunch room;
  room.Room.ID = 7;
  app->setRoom(room);
  publish("0.1.7", "now");
  app->syncUI();
  auto staged = shell.waitFor("ui:staged");
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(staged->payload, "0.1.7");
  EXPECT_EQ(app->UIVersion(), "");
  EXPECT_EQ(app->ui()->Pending(), "0.1.7");
  EXPECT_EQ(shell.reloads.load(), 0);

  ASSERT_TRUE(app->LeaveChannel().has_value());
  EXPECT_FALSE(app->currentRoom().has_value());
  clock.advance(1999ms);
  app->tasks().wait();
  EXPECT_EQ(app->UIVersion(), "");
  clock.advance(1ms);
  app->tasks().wait();
  EXPECT_EQ(app->UIVersion(), "0.1.7");
  EXPECT_EQ(shell.reloads.load(), 1);
  EXPECT_EQ(served(), "bundle 0.1.7");
}

TEST_F(UiSyncTest, ForgedBundleIsMarkedBadAndNeverFetchedAgain) {
  publish("0.1.8", "next", /*forged=*/true);
  start();
  EXPECT_TRUE(app->ui()->IsBad("0.1.8"));
  EXPECT_EQ(count(downloads), 1);
  EXPECT_FALSE(fs::exists(app->ui()->ZipPath("0.1.8"))) << "the archive is removed whatever the result";
  for (int i = 0; i < 3; ++i) app->syncUI();
  EXPECT_EQ(count(downloads), 1);
  EXPECT_EQ(count(configRequests), 4);
}

TEST_F(UiSyncTest, DownloadErrorIsRetriedOnTheNextRun) {
  publish("0.1.9", "next");
  {
    std::lock_guard lock(mu);
    config["bundle"]["url"] = server.url() + "/bundles/missing.zip";
  }
  start();
  EXPECT_FALSE(app->ui()->IsBad("0.1.9"));
  EXPECT_THAT(files::readFile(dir.path() / "client.log").value(), HasSubstr("ui bundle 0.1.9: tải "));
  publish("0.1.9", "next");
  app->syncUI();
  EXPECT_EQ(app->ui()->Pending(), "0.1.9");
  EXPECT_EQ(shell.count("ui:staged"), 1u);
  // Named again: already installed, staged again and told again.
  app->syncUI();
  EXPECT_EQ(count(downloads), 1);
  EXPECT_EQ(shell.count("ui:staged"), 2u);
}

TEST_F(UiSyncTest, RequestsDuringARunFoldIntoOneRerun) {
  start();
  int before = count(configRequests);
  {
    std::lock_guard lock(mu);
    holdConfig = true;
  }
  std::thread first([&] { app->syncUI(); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return configRequests == before + 1; }));
  }
  for (int i = 0; i < 3; ++i) app->syncUI();  // return at once: a run is under way
  {
    std::lock_guard lock(mu);
    holdConfig = false;
  }
  cv.notify_all();
  first.join();
  EXPECT_EQ(count(configRequests), before + 2);
}

// A request that arrives after the running pass has found nothing more to
// do, but before it lets go of its lock, cannot start a pass itself: the
// running one must still see it and run once more.
TEST_F(UiSyncTest, RequestJustBeforeARunEndsIsNotLost) {
  start();
  const int64_t runsBefore = app->uiSyncRuns();
  int hooked = 0;
  app->setUISyncHook([&] {
    if (++hooked != 1) return;
    // Another page event asks for a sync right now, on its own thread; it
    // returns at once because this pass still holds the lock.
    std::thread late([&] { app->syncUI(); });
    late.join();
  });
  app->syncUI();
  app->setUISyncHook({});
  EXPECT_EQ(app->uiSyncRuns(), runsBefore + 2) << "the late request ran";
  EXPECT_EQ(hooked, 2);
}

TEST_F(UiSyncTest, NoBundleNamedReturnsToBuiltInAtTheNextStart) {
  publish("0.1.7", "now");
  start();
  app->UIReady();
  {
    std::lock_guard lock(mu);
    config.erase("bundle");
  }
  app->syncUI();
  EXPECT_EQ(app->ui()->Pending(), "-");
  EXPECT_EQ(served(), "bundle 0.1.7") << "the running window is not switched";
  auto next = uibundle::Manager::New(builtin, dir.path() / "ui", "0.1.1");
  EXPECT_EQ(next->Active(), "");
}

TEST_F(UiSyncTest, BundlesThatDoNotFitOrAreMalformedAreIgnored) {
  start();
  for (const char* bad : {"../x", "0.2.0/a", "", "0.1.7é"}) {
    {
      std::lock_guard lock(mu);
      config["bundle"] = {{"version", bad}, {"min_app", "0.1.0"}, {"url", server.url() + "/x.zip"},
                          {"sha256", std::string(64, 'a')}, {"policy", "now"}};
    }
    app->syncUI();
  }
  {
    std::lock_guard lock(mu);
    config["bundle"]["version"] = "0.2.1";
    config["bundle"]["min_app"] = "0.2.0";
  }
  app->syncUI();
  EXPECT_EQ(count(downloads), 0);
  EXPECT_EQ(app->ui()->state(), uibundle::Manager::State{});
  EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace vln::app
