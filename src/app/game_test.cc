// The game methods of App with real folders, stand-in Windows tools on
// PATH and a community server on the in-process test server.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "app/app.h"
#include "app/app_testing.h"
#include "app/bindings.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/log.h"
#include "game/faketools_testing.h"
#include "platform/platform.h"
#include "testing/env.h"
#include "testing/tempdir.h"
#include "testserver/testserver.h"

namespace vln::app {
namespace {

using namespace std::chrono_literals;
using testing::RecordingShell;
using vln::testing::Request;
using vln::testing::Response;
using vln::testing::TestServer;
namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class GameAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log::openFile(t_.path() / "client.log").has_value());
    game_ = t_.path() / "Trò chơi" / "AOE";
    put(game_ / "Empiresx.exe", "game v1");
    put(game_ / "data" / "a.drs", "archive");
    // Both copies of 64-bit Windows.
    put(t_.path() / "Windows" / "SysWOW64" / "dplaysvr.exe", "dplay32");
    put(t_.path() / "Windows" / "System32" / "dplaysvr.exe", "dplay64");
    systemRoot_.emplace("SystemRoot", (t_.path() / "Windows").string());

    server_.route("POST", "/api/v1/auth/login", [](const Request&) {
      return Response::json(200, R"({"token":"tok","expires_at":"2027-01-01T00:00:00Z","user":{"id":42,"username":"an",)"
                                 R"("display_name":"An","role":"player","created_at":"2026-01-01T00:00:00Z"}})");
    });
    server_.route("GET", "/api/v1/bootstrap", [this](const Request&) {
      Json b = Json::parse(R"({"server_time":"2026-12-15T10:00:00Z","user":{"id":42,"username":"an"},"features":{},
        "channels":[],"update":{"latest_version":"0.1.1","min_version":"0.1.0","mandatory":false,"available":false}})");
      std::lock_guard lock(mu_);
      b["settings"] = settings_;
      return Response::json(200, b.dump());
    });
    server_.route("GET", "/api/v1/client/update", [](const Request&) {
      return Response::json(200, R"({"latest_version":"0.1.1","min_version":"0.1.0","mandatory":false,"available":false})");
    });
    server_.route("GET", "/api/v1/game/manifest", [this](const Request& r) {
      std::lock_guard lock(mu_);
      manifestQueries_.push_back(r.queryParam("game").value_or(""));
      return Response::json(200, manifest_.dump());
    });
    server_.route("GET", "/files/exe2", [](const Request&) { return Response::text(200, "game v2"); });
    server_.route("GET", "/files/liar", [](const Request&) { return Response::text(200, "tampered"); });
    server_.websocket("/api/v1/ws", [](vln::testing::WsSession&) {});
  }
  void TearDown() override {
    app_.reset();
    log::closeFile();
    systemRoot_.reset();
  }

  App& start(game::Tools tools, bool elevated, const std::string& gameDir) {
    auto store = config::Store::LoadFrom(t_.path() / "settings" / "config.json");
    EXPECT_TRUE(store->Update([&](config::Config& c) {
                       c.ServerURL = server_.url();
                       c.GameDir = gameDir;
                     }).has_value());
    Deps deps;
    deps.cfg = std::move(store);
    deps.clock = &clock_;
    updater::System sys = updater::System::real();
    fs::path program = t_.path() / "bin" / "ZeraVelmora";
    put(program, "client");
    sys.reportedPath = [program]() -> Result<fs::path> { return program; };
    sys.resolvedPath = [program]() -> Result<fs::path> { return program; };
    deps.updater = std::make_unique<updater::Updater>(sys);
    deps.elevated = [elevated] { return elevated; };
    deps.gameTools = tools;
    deps.prepareNetwork = [this](const Context&) -> vln::Status {
      if (networkErr_.empty()) return {};
      return fail(networkErr_);
    };
    app_ = std::make_unique<App>(std::move(deps));
    app_->startup(background(), shell_);
    return *app_;
  }

  static std::vector<std::string> ids(const std::vector<game::Check>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.ID);
    return out;
  }
  static const game::Check& row(const std::vector<game::Check>& rows, const std::string& id) {
    for (const auto& r : rows) {
      if (r.ID == id) return r;
    }
    static game::Check none;
    ADD_FAILURE() << "no row " << id;
    return none;
  }

  void setManifest(int64_t version, std::vector<protocol::ManifestFile> files, const std::string& exe = "") {
    protocol::GameManifest m;
    m.Game = "aoe1";
    m.Version = version;
    m.Files = std::move(files);
    m.LaunchExe = exe;
    std::lock_guard lock(mu_);
    manifest_ = protocol::toJson(m);
  }
  protocol::ManifestFile file(const std::string& path, const std::string& content, const std::string& url = "") {
    protocol::ManifestFile f;
    f.Path = path;
    f.SHA256 = crypto::sha256Hex(content);
    if (!url.empty()) f.URL = server_.url() + url;
    return f;
  }
  size_t downloads() {
    size_t n = 0;
    for (const auto& r : server_.requests()) n += r.path.starts_with("/files/");
    return n;
  }

  vln::testing::TempDir t_;
  std::optional<vln::testing::ScopedEnv> systemRoot_;
  game::fakes::FakeTools tools_{t_.path() / "tools"};
  TestServer server_;
  ManualClock clock_;
  RecordingShell shell_;
  std::unique_ptr<App> app_;
  fs::path game_;
  std::string networkErr_;
  std::mutex mu_;
  Json settings_ = Json::object();
  Json manifest_ = Json::object();
  std::vector<std::string> manifestQueries_;
};

TEST_F(GameAppTest, CheckOfAnInvalidFolderHasFourRows) {
  start(game::Tools::Windows, false, (t_.path() / "nowhere").string());
  networkErr_ = "không tìm thấy nebula";
  auto rows = app_->SystemCheck();
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"admin", "gamedir", "directplay", "vpn"}));
  EXPECT_EQ(row(rows, "admin").Detail, "Hãy chuột phải → Run as administrator");
  EXPECT_EQ(row(rows, "gamedir").Detail, "thư mục " + (t_.path() / "nowhere").string() + " không có Empiresx.exe");
  EXPECT_FALSE(row(rows, "directplay").OK);
  EXPECT_EQ(row(rows, "directplay").Detail, "Chưa bật");
  EXPECT_TRUE(row(rows, "directplay").Fixable);
  EXPECT_EQ(row(rows, "vpn").Detail, "không tìm thấy nebula");

  // The page gets them by their keys.
  Bindings b(*app_);
  auto page = b.invoke("SystemCheck", Json::array());
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)[2], Json::parse(R"({"id":"directplay","label":"DirectPlay của Windows","ok":false,)"
                                    R"("detail":"Chưa bật","fixable":true})"));
  EXPECT_FALSE((*page)[0].contains("detail") && (*page)[0]["detail"].get<std::string>().empty());
}

TEST_F(GameAppTest, FixTurnsDirectPlayOnAndAddsRulesThenTheCheckPasses) {
  start(game::Tools::Windows, true, game_.string());
  auto before = app_->SystemCheck();
  EXPECT_EQ(ids(before), (std::vector<std::string>{"admin", "gamedir", "cleangame", "directplay", "firewall", "vpn"}));
  EXPECT_FALSE(row(before, "firewall").OK);
  EXPECT_TRUE(row(before, "firewall").Fixable);
  EXPECT_NE(row(before, "firewall").Detail.find("Chưa có quy tắc cho phép " + game::fromPath(game_ / "Empiresx.exe")),
            std::string::npos)
      << row(before, "firewall").Detail;
  EXPECT_EQ(row(before, "cleangame").Detail, "Bản game gốc");
  EXPECT_EQ(row(before, "vpn").Detail, "Sẵn sàng");

  tools_.setDismExit(3010);  // done, restart needed
  auto fixed = app_->FixSystem();
  ASSERT_TRUE(fixed) << fixed.error().text();
  tools_.setDirectPlay("Enabled");
  // An inbound and an outbound rule for the game, both dplaysvr.exe and the
  // client's own program file (here the test program).
  fs::path self = platform::programPath().value();
  std::multiset<std::string> programs;
  for (auto& r : tools_.rules()) programs.insert(r["dir"] + " " + r["program"]);
  for (const fs::path& p : {game_ / "Empiresx.exe", t_.path() / "Windows" / "SysWOW64" / "dplaysvr.exe",
                            t_.path() / "Windows" / "System32" / "dplaysvr.exe", self}) {
    EXPECT_EQ(programs.count("in " + game::fromPath(p)), 1u) << p;
    EXPECT_EQ(programs.count("out " + game::fromPath(p)), 1u) << p;
  }
  std::vector<std::string> progress;
  for (const auto& e : shell_.events()) {
    if (e.name == "progress") progress.push_back(e.payload.get<std::string>());
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"Đang bật DirectPlay (có thể mất vài phút)…",
                                                "Đang thêm quy tắc tường lửa cho game…", "Đã sửa xong"}));
  auto after = app_->SystemCheck();
  for (const auto& r : after) EXPECT_TRUE(r.OK) << r.ID << ": " << r.Detail;
}

TEST_F(GameAppTest, FixFailsWithoutElevationOrWithDismError) {
  start(game::Tools::Windows, false, game_.string());
  auto st = app_->FixSystem();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "cần chạy Zera Velmora bằng quyền Administrator");
  EXPECT_TRUE(tools_.runs().empty()) << "nothing is changed";
  app_.reset();
  start(game::Tools::Windows, true, game_.string());
  tools_.setDismExit(5);
  st = app_->FixSystem();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("không bật được DirectPlay: dism /online")) << st.error().text();
}

TEST_F(GameAppTest, WineRowsSayWhatWasFound) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: the rows of a game in a Wine prefix";
#endif
  // A prefix with Wine's own DirectPlay stand-in and no override.
  fs::path prefix = t_.path() / "pfx";
  fs::path dir = prefix / "drive_c" / "AOE";
  put(dir / "Empiresx.exe", "game");
  put(prefix / "drive_c" / "windows" / "syswow64" / "dplayx.dll", std::string("MZ Wine placeholder DLL"));
  start(game::Tools::Wine, false, dir.string());
  auto rows = app_->SystemCheck();
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"admin", "gamedir", "cleangame", "directplay", "firewall", "vpn"}));
  const auto& dp = row(rows, "directplay");
  EXPECT_FALSE(dp.OK);
  EXPECT_FALSE(dp.Fixable);
  EXPECT_NE(dp.Detail.find("dplayx.dll là bản của Wine, chưa đặt native"), std::string::npos) << dp.Detail;
  EXPECT_NE(dp.Detail.find("winetricks directplay"), std::string::npos) << dp.Detail;
  EXPECT_TRUE(row(rows, "firewall").OK);
  EXPECT_NE(row(rows, "firewall").Detail.find("Linux không có tường lửa Windows"), std::string::npos);
  EXPECT_TRUE(tools_.runs().empty()) << "no Windows tool runs under Wine";

  // Microsoft's DLL and the native override: the row passes.
  put(prefix / "drive_c" / "windows" / "syswow64" / "dplayx.dll", std::string("MZ\x90\0DirectPlay", 14));
  put(prefix / "user.reg", "WINE REGISTRY Version 2\n\n[Software\\\\Wine\\\\DllOverrides] 1700000000\n\"dplayx\"=\"native,builtin\"\n");
  const auto again = app_->SystemCheck();  // the rows must outlive the look at one of them
  const auto& ok = row(again, "directplay");
  EXPECT_TRUE(ok.OK) << ok.Detail;
}

TEST_F(GameAppTest, ChooseGameDirStoresOnlyAValidFolder) {
  start(game::Tools::Windows, true, (game_ / "gone" / "deeper").string());
  Bindings b(*app_);
  // Cancelled: nothing stored; the dialog opened at the nearest existing folder.
  auto cancelled = b.invoke("ChooseGameDir", Json::array());
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  EXPECT_EQ(shell_.askedTitle, "Chọn thư mục cài Age of Empires (có Empiresx.exe)");
  EXPECT_EQ(shell_.askedStart, game_.string());
  EXPECT_EQ(app_->cfg().Get().GameDir, (game_ / "gone" / "deeper").string());

  shell_.chosen = (t_.path() / "Windows").string();
  auto invalid = app_->ChooseGameDir();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(), "thư mục " + shell_.chosen + " không có Empiresx.exe");
  EXPECT_EQ(app_->cfg().Get().GameDir, (game_ / "gone" / "deeper").string());

  shell_.chosen = game_.string();
  auto chosen = b.invoke("ChooseGameDir", Json::array());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, game_.string());
  EXPECT_EQ(app_->cfg().Get().GameDir, game_.string());

  auto fp = b.invoke("GameFingerprint", Json::array());
  ASSERT_TRUE(fp);
  EXPECT_EQ(*fp, game::Fingerprint(game_.string(), "Empiresx.exe").value());
  EXPECT_EQ(fp->get<std::string>().size(), 16u);
}

#ifndef _WIN32
TEST_F(GameAppTest, LinuxDialogWithoutAFolderStartsInTheWinePrefixElseHome) {
  // Where the dialog opens for a player who has not chosen a folder yet.
  struct Env {
    const char* name;
    std::string old;
    bool had;
    explicit Env(const char* n) : name(n), had(std::getenv(n) != nullptr) {
      if (had) old = std::getenv(n);
    }
    ~Env() { had ? (void)::setenv(name, old.c_str(), 1) : (void)::unsetenv(name); }
  } home("HOME"), prefixVar("WINEPREFIX");
  fs::path userHome = t_.path() / "nhà";
  fs::create_directories(userHome);
  ::setenv("HOME", userHome.c_str(), 1);
  vln::testing::unsetEnv("WINEPREFIX");
  start(game::Tools::Wine, false, "");

  // No prefix yet: the home folder (not a parent of the missing ~/.wine).
  ASSERT_TRUE(app_->ChooseGameDir());
  EXPECT_EQ(shell_.askedStart, userHome.string());
  // The default prefix's drive C, where Wine installs games.
  fs::create_directories(userHome / ".wine" / "drive_c");
  ASSERT_TRUE(app_->ChooseGameDir());
  EXPECT_EQ(shell_.askedStart, (userHome / ".wine" / "drive_c").string());
  // $WINEPREFIX names the prefix; one that does not exist falls back to home.
  vln::testing::setEnv("WINEPREFIX", t_.path() / "không có");
  ASSERT_TRUE(app_->ChooseGameDir());
  EXPECT_EQ(shell_.askedStart, userHome.string());
  fs::create_directories(t_.path() / "pfx" / "drive_c");
  vln::testing::setEnv("WINEPREFIX", t_.path() / "pfx");
  ASSERT_TRUE(app_->ChooseGameDir());
  EXPECT_EQ(shell_.askedStart, (t_.path() / "pfx" / "drive_c").string());
  // A folder once chosen wins.
  ASSERT_TRUE(app_->cfg().Update([&](config::Config& c) { c.GameDir = game_.string(); }));
  ASSERT_TRUE(app_->ChooseGameDir());
  EXPECT_EQ(shell_.askedStart, game_.string());
}
#endif

TEST_F(GameAppTest, FailedFingerprintIsLoggedAndEmpty) {
  start(game::Tools::Windows, true, (t_.path() / "empty").string());
  fs::create_directories(t_.path() / "empty");
  EXPECT_EQ(app_->GameFingerprint(), "");
  EXPECT_NE(read(t_.path() / "client.log").find("game fingerprint: không tìm thấy file game trong"), std::string::npos);
}

TEST_F(GameAppTest, PatchRecordsTheVersionOnlyWhenTheFolderMatches) {
  start(game::Tools::Windows, true, game_.string());
  ASSERT_TRUE(app_->Login("an", "mật khẩu", false));
  EXPECT_EQ(app_->launchExe(), "Empiresx.exe");

  // Everything matches: no download, no progress, version recorded, and the
  // held manifest now names the program file.
  setManifest(4, {file("Empiresx.exe", "game v1"), file("data/a.drs", "archive")}, "EMPIRES.EXE");
  shell_.clear();
  ASSERT_TRUE(app_->syncGamePatch(background()));
  EXPECT_EQ(downloads(), 0u);
  EXPECT_EQ(shell_.count("progress"), 0u);
  EXPECT_EQ(app_->cfg().ManifestFor("aoe1"), 4);
  EXPECT_EQ(app_->launchExe(), "EMPIRES.EXE");
  EXPECT_EQ(manifestQueries_, (std::vector<std::string>{"aoe1"}));

  // A file that arrives altered: the old file stays, the version stays.
  setManifest(5, {file("Empiresx.exe", "game v2", "/files/liar")});
  auto st = app_->syncGamePatch(background());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("cập nhật game thất bại: ")) << st.error().text();
  EXPECT_EQ(read(game_ / "Empiresx.exe"), "game v1");
  EXPECT_EQ(app_->cfg().ManifestFor("aoe1"), 4);

  // The real file: patched with a progress line, backup kept, version 5.
  setManifest(5, {file("Empiresx.exe", "game v2", "/files/exe2")});
  ASSERT_TRUE(app_->syncGamePatch(background()));
  EXPECT_EQ(read(game_ / "Empiresx.exe"), "game v2");
  EXPECT_EQ(read(game_ / ".vln-backup" / "Empiresx.exe"), "game v1");
  EXPECT_EQ(app_->cfg().ManifestFor("aoe1"), 5);
  auto line = shell_.waitFor("progress");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->payload, "Cập nhật game (1/1): Empiresx.exe");
}

TEST_F(GameAppTest, PatchSetsAndRemovesTheCompatLayersThroughWine) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: the Windows client writes the compatibility layers to its own registry "
                  "(game_windows_test.cc), never through Wine's reg";
#endif
  // Wine's reg tool stands in here as a script that records its arguments.
  fs::path wine = t_.path() / "tools" / "bin" / "wine";
  std::ofstream(wine) << "#!/bin/sh\n{ printf '%s' wine; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; echo; } >>\"$STATE/runs.log\"\n";
  fs::permissions(wine, fs::perms(0755));
  fs::path prefix = t_.path() / "pfx";
  fs::path dir = prefix / "drive_c" / "AOE";
  put(dir / "Empiresx.exe", "game v1");
  start(game::Tools::Wine, true, dir.string());
  {
    std::lock_guard lock(mu_);
    settings_["aoe1.compat_layers"] = "WIN98 RUNASADMIN";
  }
  ASSERT_TRUE(app_->Login("an", "mật khẩu", false));
  setManifest(1, {file("Empiresx.exe", "game v1")});
  ASSERT_TRUE(app_->syncGamePatch(background()));
  const std::string key = "HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
  ASSERT_FALSE(tools_.runs().empty());
  EXPECT_EQ(tools_.runs().back(), (std::vector<std::string>{"wine", "reg", "add", key, "/v", "C:\\AOE\\Empiresx.exe",
                                                            "/t", "REG_SZ", "/d", "WIN98 RUNASADMIN", "/f"}));
  {
    std::lock_guard lock(mu_);
    settings_["aoe1.compat_layers"] = "";
  }
  ASSERT_TRUE(app_->Refresh());
  ASSERT_TRUE(app_->syncGamePatch(background()));
  EXPECT_EQ(tools_.runs().back(), (std::vector<std::string>{"wine", "reg", "delete", key, "/v", "C:\\AOE\\Empiresx.exe", "/f"}));
}

}  // namespace
}  // namespace vln::app
