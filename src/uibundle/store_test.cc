#include "uibundle/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "testing/crashsim.h"
#include "testing/fsizelimit.h"
#include "testing/tempdir.h"
#include "uibundle/archive.h"
#include "uibundle/pack.h"
#include "uibundle/signing_key.h"

namespace vln::uibundle {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using State = Manager::State;

// Bundles signed with this build's key, installed into a store folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(kSigningKeyFile).empty()) GTEST_SKIP() << "the build was given its key; no private half here";
    auto pem = files::readFile(kSigningKeyFile);
    ASSERT_TRUE(pem.has_value()) << pem.error().text();
    key = *crypto::ed25519FromPem(*pem);
    ASSERT_EQ(key.publicKey, builtinKey()) << "the private half belongs to the built-in key";
    builtin = std::make_shared<MemFS>(std::map<std::string, std::string_view, std::less<>>{
        {"index.html", "built-in index"}, {"app.js", "built-in app"}, {"fonts/cinzel.woff2", "font"}});
  }

  fs::path store() const { return dir.path() / "ui"; }

  // A signed archive of version v made for minApp, with its index text.
  std::pair<fs::path, std::string> bundle(const std::string& v, const std::string& minApp = "0.1.0") {
    fs::path src = dir.path() / ("src-" + v);
    fs::create_directories(src);
    std::ofstream(src / "index.html") << "index " << v;
    std::ofstream(src / "app.js") << "app " << v;
    fs::path zip = dir.path() / (v + "-download.zip");
    EXPECT_TRUE(Pack(src, zip, {v, minApp, Time{}, key.privateKey}).has_value());
    return {zip, crypto::sha256File(zip).value()};
  }

  // Installs v into the store as the synchronisation does: with the
  // running Manager (a new one prunes what is neither active nor pending).
  void install(Manager& m, const std::string& v, const std::string& minApp = "0.1.0") {
    auto [zip, sha] = bundle(v, minApp);
    auto st = m.Install(zip, v, sha);
    ASSERT_TRUE(st.has_value()) << st.error().text();
  }

  void writeState(const std::string& json) {
    fs::create_directories(store());
    std::ofstream(store() / "state.json") << json;
  }

  std::string serve(Manager& m, const std::string& name) {
    auto r = m.Open(name);
    return r ? *r : "<" + r.error().text() + ">";
  }

  vln::testing::TempDir dir;
  crypto::Ed25519KeyPair key;
  std::shared_ptr<MemFS> builtin;
};

TEST_F(StoreTest, PendingBecomesActiveOnTrial) {
  {
    auto first = Manager::New(builtin, store(), "0.2.1");
    install(*first, "0.2.0", "0.2.0");
    ASSERT_TRUE(first->Stage("0.2.0").has_value());
    EXPECT_EQ(first->state(), (State{"", "0.2.0", {}, "", 0}));
  }
  auto m = Manager::New(builtin, store(), "0.2.1");
  EXPECT_EQ(m->state(), (State{"0.2.0", "", {}, "0.2.0", 1}));
  EXPECT_TRUE(m->OnTrial());
  EXPECT_EQ(serve(*m, "index.html"), "index 0.2.0");
  EXPECT_EQ(serve(*m, "fonts/cinzel.woff2"), "font") << "a file the bundle lacks comes from the built-in page";
  EXPECT_THAT(serve(*m, "missing.js"), HasSubstr("file does not exist"));
  EXPECT_EQ(files::readFile(store() / "state.json").value(),
            "{\n  \"active\": \"0.2.0\",\n  \"trial\": \"0.2.0\",\n  \"tries\": 1\n}");
}

// Three bring-ups without a confirmation are allowed; the fourth start
// marks the bundle bad and serves the built-in page.
TEST_F(StoreTest, UnconfirmedTrialCountsStartsUntilBad) {
  {
    auto m = Manager::New(builtin, store(), "0.1.1");
    install(*m, "0.1.7");
    ASSERT_TRUE(m->Activate("0.1.7").has_value());
    EXPECT_EQ(m->state().Tries, 1);
  }
  for (int64_t tries : {2, 3}) {
    auto m = Manager::New(builtin, store(), "0.1.1");
    EXPECT_EQ(m->state(), (State{"0.1.7", "", {}, "0.1.7", tries}));
    EXPECT_EQ(serve(*m, "index.html"), "index 0.1.7");
  }
  auto m = Manager::New(builtin, store(), "0.1.1");
  EXPECT_EQ(m->state(), (State{"", "", {"0.1.7"}, "", 0}));
  EXPECT_EQ(serve(*m, "index.html"), "built-in index");
  EXPECT_FALSE(fs::exists(store() / "0.1.7")) << "a bad version's files go at the start";
  EXPECT_TRUE(m->IsBad("0.1.7"));
  EXPECT_FALSE(m->Activate("0.1.7").has_value());
}

// Files in the store's folder can be changed by any process of the user.
// What is served is the copy proved at bring-up; a folder that no longer
// proves is never served again and is removed so it is downloaded anew.
TEST_F(StoreTest, ChangedFilesOnDiskAreNeverServed) {
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"file rewritten", [&] { std::ofstream(store() / "0.1.7" / "app.js") << "stealBridge()"; }},
      {"file removed", [&] { fs::remove(store() / "0.1.7" / "app.js"); }},
      {"record without manifest",
       [&] { std::ofstream(store() / "0.1.7.json") << R"({"min_app":"0.1.0","sha256":"x"})"; }},
      {"manifest edited", [&] {
         auto rec = Json::parse(*files::readFile(store() / "0.1.7.json"));
         std::string man = rec["manifest"];
         man.replace(man.find("0.1.7"), 5, "0.1.8");
         rec["manifest"] = man;
         std::ofstream(store() / "0.1.7.json") << rec.dump();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    auto m = Manager::New(builtin, store(), "0.1.1");
    install(*m, "0.1.7");
    ASSERT_TRUE(m->Activate("0.1.7").has_value());
    EXPECT_EQ(serve(*m, "app.js"), "app 0.1.7");
    c.change();
    std::ofstream(store() / "0.1.7" / "extra.js") << "not listed";
    EXPECT_EQ(serve(*m, "app.js"), "app 0.1.7") << "the running window keeps the proved copy";
    EXPECT_THAT(serve(*m, "extra.js"), HasSubstr("file does not exist")) << "only listed files are served";

    auto restarted = Manager::New(builtin, store(), "0.1.1");
    EXPECT_EQ(restarted->Active(), "");
    EXPECT_EQ(serve(*restarted, "app.js"), "built-in app");
    EXPECT_FALSE(fs::exists(store() / "0.1.7"));
    EXPECT_FALSE(restarted->IsBad("0.1.7")) << "not the bundle's fault: it may be downloaded again";
  }
  // Found by the synchronisation's check before a switch, too.
  auto m = Manager::New(builtin, store(), "0.1.1");
  auto [zip, sha] = bundle("0.1.9");
  ASSERT_TRUE(m->Install(zip, "0.1.9", sha).has_value());
  EXPECT_TRUE(m->Installed("0.1.9", sha));
  std::ofstream(store() / "0.1.9" / "index.html") << "changed";
  EXPECT_FALSE(m->Installed("0.1.9", sha));
  EXPECT_FALSE(m->Activate("0.1.9").has_value());
  EXPECT_EQ(serve(*m, "index.html"), "built-in index");
}

TEST_F(StoreTest, ConfirmEndsTheTrialForGood) {
  auto m = Manager::New(builtin, store(), "0.1.1");
  install(*m, "0.1.7");
  ASSERT_TRUE(m->Activate("0.1.7").has_value());
  m->Confirm("0.1.6");
  EXPECT_TRUE(m->OnTrial()) << "another version confirms nothing";
  m->Confirm("0.1.7");
  EXPECT_FALSE(m->OnTrial());
  for (int i = 0; i < 5; ++i) m = Manager::New(builtin, store(), "0.1.1");
  EXPECT_EQ(m->state(), (State{"0.1.7", "", {}, "", 0}));
}

TEST_F(StoreTest, StageAndReturnToBuiltIn) {
  auto m = Manager::New(builtin, store(), "0.1.1");
  install(*m, "0.1.7");
  ASSERT_TRUE(m->Activate("0.1.7").has_value());
  m->Confirm("0.1.7");
  ASSERT_TRUE(m->Stage("0.1.7").has_value());
  EXPECT_EQ(m->Pending(), "") << "staging the active version clears pending";
  ASSERT_TRUE(m->Stage("").has_value());
  EXPECT_EQ(m->Pending(), "-");
  EXPECT_EQ(serve(*m, "index.html"), "index 0.1.7") << "the running window is not switched";
  m = Manager::New(builtin, store(), "0.1.1");
  EXPECT_EQ(m->state(), (State{}));
  EXPECT_EQ(serve(*m, "index.html"), "built-in index");
}

TEST_F(StoreTest, ProgramUpdateToAnotherMinorDropsTheBundle) {
  {
    auto m = Manager::New(builtin, store(), "0.1.1");
    install(*m, "0.1.7");
    ASSERT_TRUE(m->Activate("0.1.7").has_value());
    m->Confirm("0.1.7");
  }
  auto m = Manager::New(builtin, store(), "0.2.0");
  EXPECT_EQ(m->Active(), "");
  EXPECT_EQ(serve(*m, "index.html"), "built-in index");
  struct Case {
    const char* app;
    const char* minApp;
    bool fits;
  } cases[] = {{"0.1.0", "0.1.0", true},  {"0.1.9", "0.1.0", true},   {"0.2.0", "0.1.0", false},
               {"0.1.0", "0.1.3", false}, {"1.1.0", "0.1.0", false},  {"0.1.1", "", false},
               {"x", "0.1.0", false},     {"0.1.1-beta", "0.1.1", true}};
  for (const auto& c : cases) EXPECT_EQ(Fits(c.app, c.minApp), c.fits) << c.app << " / " << c.minApp;
}

TEST_F(StoreTest, PruneKeepsActiveAndPendingOnly) {
  {
    auto m = Manager::New(builtin, store(), "0.1.1");
    install(*m, "0.1.5");
    install(*m, "0.1.6");
  }
  std::ofstream(store() / "0.1.8.zip.part") << "downloading";
  std::ofstream(store() / "0.1.4.zip") << "old archive";
  fs::create_directories(store() / "0.1.9.part");
  writeState(R"({"active":"0.1.6"})");
  auto m = Manager::New(builtin, store(), "0.1.1");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(store())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"0.1.6", "0.1.6.json", "state.json", "0.1.8.zip.part"}));
}

TEST_F(StoreTest, BrokenStateCountsAsEmpty) {
  writeState(R"({"active": 7, "bad": "x", "tries": "many"})");
  auto m = Manager::New(builtin, store(), "0.1.1");
  EXPECT_EQ(m->state(), (State{}));
  writeState("not json");
  EXPECT_EQ(Manager::New(builtin, store(), "0.1.1")->state(), (State{}));
}

TEST_F(StoreTest, InstallWrapsBundleFaultsOnly) {
  auto m = Manager::New(builtin, store(), "0.1.1");
  auto [zip, sha] = bundle("0.1.7");
  struct Case {
    std::string version;
    fs::path zip;
    std::string error;
  } cases[] = {
      {"0.1.8", zip, "gói giao diện không hợp lệ: không đúng phiên bản"},
      {"0.1.7", dir.path() / "nothing.zip", "gói giao diện không hợp lệ: không đọc được gói giao diện: "},
  };
  for (const auto& c : cases) {
    auto st = m->Install(c.zip, c.version, sha);
    ASSERT_FALSE(st.has_value());
    EXPECT_THAT(st.error().text(), StartsWith(c.error));
    EXPECT_TRUE(errors::is(st.error(), ErrInvalidBundle));
  }
  auto [newer, newerSha] = bundle("0.2.3", "0.2.0");
  auto tooNew = m->Install(newer, "0.2.3", newerSha);
  ASSERT_FALSE(tooNew.has_value());
  EXPECT_EQ(tooNew.error().text(), "gói giao diện không hợp lệ: làm cho app 0.2.0");

  // A bundle signed by another key.
  auto stranger = *crypto::ed25519Generate();
  fs::path src = dir.path() / "src-0.1.7";
  fs::path forged = dir.path() / "forged.zip";
  ASSERT_TRUE(Pack(src, forged, {"0.1.7", "0.1.0", Time{}, stranger.privateKey}).has_value());
  auto st = m->Install(forged, "0.1.7", sha);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "gói giao diện không hợp lệ: chữ ký gói giao diện không hợp lệ");

  // A local fault (a full disk) is not the bundle's. (Where the full-disk
  // stand-in is unavailable, the rest of the test runs.)
  if (!vln::testing::FileSizeLimit::unavailable()) {
    Status local;
    {
      vln::testing::FileSizeLimit full(4);
      local = m->Install(zip, "0.1.7", sha);
    }
    ASSERT_FALSE(local.has_value());
    EXPECT_FALSE(errors::is(local.error(), ErrInvalidBundle)) << local.error().text();
    EXPECT_FALSE(m->Installed("0.1.7", sha));
  }

  ASSERT_TRUE(m->Install(zip, "0.1.7", sha).has_value());
  EXPECT_TRUE(m->Installed("0.1.7", sha));
  EXPECT_FALSE(m->Installed("0.1.7", newerSha)) << "another archive of the same version";
  // The record keeps the signed manifest, so the bundle can be proved again
  // at every bring-up.
  auto record = Json::parse(files::readFile(store() / "0.1.7.json").value());
  EXPECT_EQ(record["min_app"], "0.1.0");
  EXPECT_EQ(record["sha256"], sha);
  ASSERT_TRUE(record["manifest"].is_string());
  auto manifest = VerifiedManifest(record["manifest"].get<std::string>(), record["signature"].get<std::string>());
  ASSERT_TRUE(manifest.has_value()) << manifest.error().text();
  EXPECT_EQ(manifest->Version, "0.1.7");
}

// A staged version whose files no longer prove at the start does not take
// the place of the one in use (which would then be pruned, leaving the
// built-in page): the player keeps the bundle they had.
TEST_F(StoreTest, StagedVersionThatDoesNotProveKeepsTheOneInUse) {
  {
    auto m = Manager::New(builtin, store(), "0.1.1");
    install(*m, "0.1.5");
    ASSERT_TRUE(m->Activate("0.1.5").has_value());
    m->Confirm("0.1.5");
    install(*m, "0.1.7");
    ASSERT_TRUE(m->Stage("0.1.7").has_value());
  }
  std::ofstream(store() / "0.1.7" / "app.js", std::ios::trunc);  // emptied, as by a power loss
  auto m = Manager::New(builtin, store(), "0.1.1");
  EXPECT_EQ(m->state(), (State{"0.1.5", "", {}, "", 0}));
  EXPECT_EQ(serve(*m, "index.html"), "index 0.1.5");
  EXPECT_TRUE(fs::exists(store() / "0.1.5" / "index.html"));
  EXPECT_FALSE(fs::exists(store() / "0.1.7")) << "downloaded again at the next synchronisation";
  EXPECT_FALSE(m->Installed("0.1.7", "any"));
}

// A new bundle's install and staging stopped by a crash after every file
// operation, and by a power loss that empties what was never flushed: the
// next start serves the bundle the player had or the new one, whole, and
// never a file that does not prove.
// Forks: kept out of the ThreadSanitizer run by its name.
class StoreCrashTest : public StoreTest {};

TEST_F(StoreCrashTest, InstallLeavesTheOldBundleOrTheNewOneWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "the crash simulation forks a child process, which Windows has no call for";
#else
  auto [zip5, sha5] = bundle("0.1.5");
  auto [zip7, sha7] = bundle("0.1.7");
  auto prepare = [&, zip5 = zip5, sha5 = sha5] {
    auto m = Manager::New(builtin, store(), "0.1.1");
    ASSERT_TRUE(m->Install(zip5, "0.1.5", sha5));
    ASSERT_TRUE(m->Activate("0.1.5"));
    m->Confirm("0.1.5");
  };
  auto scenario = [&, zip7 = zip7, sha7 = sha7] {
    auto m = Manager::New(builtin, store(), "0.1.1");
    if (m->Install(zip7, "0.1.7", sha7)) (void)m->Stage("0.1.7");
  };
  int ops = vln::testing::CrashSim(store(), prepare, scenario).run([&](const vln::testing::CrashPoint& p) {
    auto m = Manager::New(builtin, store(), "0.1.1");
    const std::string active = m->Active();
    EXPECT_TRUE(active == "0.1.5" || active == "0.1.7") << p.describe() << ": active " << active;
    EXPECT_EQ(serve(*m, "index.html"), "index " + active) << p.describe();
    EXPECT_EQ(serve(*m, "app.js"), "app " + active) << p.describe();
    if (p.op == "end" && !p.unflushedLost) {
      EXPECT_EQ(active, "0.1.7");
    }
  });
  EXPECT_GE(ops, 4);
#endif
}

TEST_F(StoreTest, MarkBadServesTheBuiltInAtOnce) {
  auto m = Manager::New(builtin, store(), "0.1.1");
  install(*m, "0.1.7");
  ASSERT_TRUE(m->Activate("0.1.7").has_value());
  ASSERT_TRUE(m->Stage("").has_value());
  m->MarkBad("0.1.7");
  EXPECT_EQ(serve(*m, "index.html"), "built-in index");
  EXPECT_EQ(m->state(), (State{"", "-", {"0.1.7"}, "0.1.7", 1}));
  m->MarkBad("0.1.7");
  m->MarkBad("");
  EXPECT_EQ(m->state().Bad.size(), 1u);
  EXPECT_FALSE(m->Activate("0.1.9").has_value()) << "not installed";
  EXPECT_EQ(m->Activate("0.1.9").error().text(), "gói giao diện không dùng được");
}

TEST(DirFS, RefusesNamesOutsideItsFolder) {
  vln::testing::TempDir dir;
  fs::create_directories(dir.path() / "v");
  std::ofstream(dir.path() / "secret") << "x";
  std::ofstream(dir.path() / "v" / "index.html") << "page";
  DirFS d(dir.path() / "v");
  EXPECT_EQ(d.ReadFile("index.html").value(), "page");
  for (const char* name : {"../secret", "/etc/passwd", "a//b", ""}) {
    auto r = d.ReadFile(name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_FALSE(errors::is(r.error(), kNotExist)) << "the built-in page is not asked either: " << name;
  }
  EXPECT_TRUE(errors::is(d.ReadFile("nope.js").error(), kNotExist));
}

}  // namespace
}  // namespace vln::uibundle
